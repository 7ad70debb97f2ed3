// Which applications run: the bundle of every running process, read from /proc (the "proc" root), and the
// bundle an executable belongs to. Reads only; a process that goes away while it is read is skipped.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/apps/installed.hpp>
#include <vusk_core/knowledge.hpp>

namespace vusk_core::apps {

// The bundle paths of running processes, sorted byte-wise without duplicates: for each /proc/PID/exe the bundle
// `bundle_of` finds (a ".app" whose first ".app/" is followed by "Contents/MacOS/", an AppImage, an /opt
// folder; never a simulator runtime's), and the installed Flatpak app a process's .flatpak-info names.
[[nodiscard]] std::vector<std::string> running_bundles();
[[nodiscard]] std::vector<std::string> running_bundles(const AppRoots& roots);

// The outermost bundle of an executable: the text through the first ".app" followed by "/", an AppImage file
// itself, or the /opt folder it lies in; none otherwise.
[[nodiscard]] std::optional<std::string> bundle_of(std::string_view exe);
[[nodiscard]] std::optional<std::string> bundle_of(const AppRoots& roots, std::string_view exe);

// Which installed application each running process belongs to, for the activity rows and for quitting. The
// installed forms (desktop entries by their program, AppImages and /opt folders by their entry, Flatpak apps) are
// read once, when it is made; each process is then placed by reading only its own /proc folder.
class ProcessApps {
public:
    explicit ProcessApps(const AppRoots& roots);

    // The application of process `pid` under `proc_root` whose executable is `exe` (none: it could not be read):
    // `bundle_of` its executable; else the AppImage a program unpacked from one runs for (its APPIMAGE); else the
    // installed Flatpak app its sandbox names; else the desktop entry (its file) whose program it runs.
    [[nodiscard]] std::optional<std::string> of(std::string_view proc_root, std::int32_t pid,
                                                const std::optional<std::string>& exe) const;
    // The identifier the applications list gives that application (its bundleId): a bundle's
    // CFBundleIdentifier, a desktop entry's ID, an AppImage's entry ID or file stem, an /opt folder's entry ID, a
    // Flatpak app's id. None when the list would not show it.
    [[nodiscard]] std::optional<std::string> identifier(const std::string& app) const;

private:
    AppRoots roots_;
    std::map<std::string, std::string, std::less<>> programs_;  // a shown entry's program (as written and resolved) -> its file
    std::map<std::string, std::string, std::less<>> ids_;       // an application's path -> its identifier
    std::map<std::string, std::string, std::less<>> flatpaks_;  // a Flatpak app's id -> its folder
};

// The running applications of `bundles`, with this system's forms known by their installed identity (an
// AppImage or /opt folder by its desktop entry, a Flatpak app by its id) and .app bundles as the knowledge reads
// them.
[[nodiscard]] knowledge::RunningApps running_apps(const AppRoots& roots, const std::vector<std::string>& bundles);

}  // namespace vusk_core::apps
