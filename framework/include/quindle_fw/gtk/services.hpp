// The plug-in services the page reaches through "{base}/plugin/{service}/{op}", each installed on the GtkHost by
// one call, in the order the program registers them. Handlers run on the main thread; network work goes to the
// runtime. Every call has passed the capability check (authority_check) before it gets here.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quindle_fw/authority.hpp>
#include <quindle_fw/gtk/host.hpp>
#include <quindle_fw/gtk/log_file.hpp>
#include <quindle_fw/host.hpp>
#include <quindle_fw/runtime.hpp>

namespace quindle_fw::gtk {

void install_dialogs(GtkHost& host);
// Opening addresses with the default application (http, https, mailto) and revealing a path in the file
// manager (org.freedesktop.FileManager1, else its folder). Links the web views refused go here too, scoped.
void install_opener(GtkHost& host, std::shared_ptr<const Authority> authority);
void install_clipboard(GtkHost& host);
void install_notifications(GtkHost& host, const std::string& app_name);
// `folder`: where the store files live (the application data folder); none: every call is refused plainly.
void install_store(GtkHost& host, std::optional<std::string> folder);
void install_process(GtkHost& host);

// Keeps each tracked window's size, position, maximised, decorated and full-screen state in `path`; windows
// in `excluded` are never kept. Lives as long as the process.
class WindowStateKeeper {
public:
    virtual ~WindowStateKeeper() = default;
    virtual void track(GtkHost& host, const std::string& label) = 0;  // restores what was saved, then follows
    virtual void save() = 0;
};
[[nodiscard]] WindowStateKeeper& install_window_state(GtkHost& host, std::string path,
                                                      std::vector<std::string> excluded);

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // "{{target}}", "{{arch}}", "{{current_version}}" filled in
    std::string public_key;              // Base64 minisign public-key text; empty: updates are off
    std::string current_version;
};
void install_updater(GtkHost& host, UpdaterSettings settings, Runtime& runtime);

void install_log(GtkHost& host, LogFile& log);
// The page's window operations (background colour, dragging) and its paths (the home folder).
void install_window_ops(GtkHost& host);

}  // namespace quindle_fw::gtk
