/*
 * Answers the page's questions about the host and does its small desktop jobs: home and log
 * folders, opening a file or its folder, the login entry, the machine's model. Commands that take
 * a node id turn it into a path through path_for, then start a desktop tool with that path. The
 * login entry is a desktop file in the autostart folder, and its presence is the whole setting:
 * one command looks for it, the other writes or removes it. The folder for the model lookup is
 * shared state behind a mutex, changed by set_dmi_root and read by mac_model.
 */
#include "system.hpp"

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/access.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "../decode.hpp"

namespace vusk_desktop_lib::commands::system {

namespace json = vusk_base::json;
namespace platform = vusk_core::platform;
using dispatch::Json;
using dispatch::Reply;

namespace {

// Reads the code as an errno number, so 2 gives "No such file or directory".
std::string cause_of(const platform::CallError& e) { return std::error_code(e.code, std::generic_category()).message(); }

// The result is a view into s, so the string must outlive it. Text of spaces alone returns early,
// since the length sum below needs both positions.
std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

std::mutex dmi_lock;
std::string dmi_root_value = "/sys/class/dmi/id";

// "/a/b" gives "/a", "/a" gives "/" and a bare name gives ".".
std::string parent_folder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void set_dmi_root(std::string root) {
    std::lock_guard lock(dmi_lock);
    dmi_root_value = std::move(root);
}

AppResult<std::string> path_for(state::TreeSlot& slot, std::uint32_t id) {
    // The read lock is held to the end, so the id is checked and resolved in the same tree.
    auto tree = VUSK_TRY(slot.read());
    if (!tree->contains(id)) return std::unexpected(AppError::unknown_node());
    return tree->raw_path(id);
}

// Each level is checked before it is used, and a mismatch gives nullopt:
// {"SPHardwareDataType":[{"machine_name":"X"}]} gives "X". Only the first array element is looked
// at.
std::optional<std::string> parse_hardware_report(std::string_view output) {
    if (!vusk_base::text::is_utf8(output)) return std::nullopt;
    const auto text = trim(output);
    if (text.empty()) return std::nullopt;
    auto doc = json::parse(text);
    if (!doc || !doc->root().IsObject()) return std::nullopt;
    const json::Value* list = decode::find_key(doc->root(), "SPHardwareDataType");
    if (!list || !list->IsArray() || list->Empty() || !(*list)[0].IsObject()) return std::nullopt;
    const json::Value* name = decode::find_key((*list)[0], "machine_name");
    if (!name || !name->IsString()) return std::nullopt;
    return std::string(json::text_of(*name));
}

std::optional<std::string> read_dmi_model(const std::string& dmi_root) {
    auto text = vusk_base::fs::read_file(dmi_root + "/product_name");
    if (!text) return std::nullopt;
    const std::string whole = vusk_base::text::lossy_utf8(*text);
    const auto name = trim(whole);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::string file_uri(std::string_view path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "file://";
    // unsigned char keeps bytes from 0x80 up positive, so c >> 4 stays within HEX. A space (0x20)
    // becomes %20; the byte 0xC3 becomes %C3.
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// Both login commands take the path from here, so they look at the same file. Empty when no config
// folder is known.
std::optional<std::string> autostart_entry_path() {
    const auto config = platform::places::base_folder(platform::places::Base::config);
    if (!config) return std::nullopt;
    return *config + "/autostart/" + std::string(platform::places::IDENTITY) + ".desktop";
}

std::string autostart_entry(std::string_view exe) {
    // Exec quoting of the desktop-entry format: the program in double quotes with ", `, $ and \ escaped, and %
    // doubled (field codes); a path can then hold any character but a line break. The string value's own
    // escaping doubles every backslash once more, so a backslash of the path is written as four.
    std::string quoted = "\"";
    // Line breaks are dropped because they would end the line and let the rest be read as a new
    // key. A name a$b is written as a\\$b, and 50% as 50%%.
    for (char c : exe) {
        if (c == '\n' || c == '\r') continue;
        if (c == '\\') quoted += "\\\\\\";
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // TryExec: once the program is gone (the package removed), the desktop skips the entry. A plain string
    // value, so only its backslashes are escaped.
    std::string path;
    for (char c : exe) {
        if (c == '\n' || c == '\r') continue;
        if (c == '\\') path += '\\';
        path += c;
    }
    return "[Desktop Entry]\nType=Application\nName=Quindle\nTryExec=" + path + "\nExec=" + quoted +
           " --at-login\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
}

// Turns the running program's path into the one worth storing. With bindir "/usr/bin",
// "/usr/bin/app (deleted)" loses the suffix, its folder matches, and "/usr/bin/app" is returned.
// For a program in neither folder, exe is returned as it came.
std::string login_program(std::string_view exe, std::string_view bindir, std::string_view real_bindir) {
    // A program replaced on disk while it runs (a package upgrade) reads as "<path> (deleted)".
    std::string_view path = exe;
    if (constexpr std::string_view gone = " (deleted)"; path.ends_with(gone)) path.remove_suffix(gone.size());
    namespace vp = vusk_base::path;
    const std::string_view folder = vp::trim_slashes(vp::parent_of(path));
    // An empty bindir never counts as installed. The resolved folder is compared too, since
    // /proc/self/exe gives a path with links resolved while bindir may go through a link.
    const bool installed = !vp::trim_slashes(bindir).empty() &&
                           (folder == vp::trim_slashes(bindir) || folder == vp::trim_slashes(real_bindir));
    if (!installed) return std::string(exe);
    return vp::join(vp::trim_slashes(bindir), vp::last_component(path));
}

Reply home_dir(App&) {
    const auto home = platform::places::home_variable();
    return dispatch::reply(home ? vusk_base::text::lossy_utf8(*home) : std::string());
}

std::optional<std::string> logs_folder_shown() {
    // As written, HOME and the XDG variable unresolved, as every path shown is; the home folder as "~".
    const auto state = platform::places::base_folder(platform::places::Base::state);
    if (!state) return std::nullopt;
    std::string folder = vusk_base::path::join(*state, std::string(platform::places::IDENTITY) + "/logs");
    if (const auto home = platform::places::home_text(); home && vusk_base::path::is_under(folder, *home)) {
        // With home /home/me, a folder /home/me/x is shown as ~/x. The slashes of home are trimmed
        // first so that the rest keeps its leading one.
        const auto rest = std::string_view(folder).substr(vusk_base::path::trim_slashes(*home).size());
        folder = "~" + std::string(rest);
    }
    return vusk_base::text::lossy_utf8(folder);
}

Reply logs_folder(App&) {
    const auto folder = logs_folder_shown();
    return folder ? dispatch::reply(*folder) : dispatch::null_reply();
}

Reply fda_status(App&) {
    return dispatch::reply(platform::full_disk_access(platform::places::home_variable().value_or("")));
}

Reply fda_open_settings(App&) {
    // Linux has no Full Disk Access pane to open; say so instead of answering success for nothing.
    return std::unexpected(
        AppError::io("Quindle could not open the Full Disk Access settings. This system has none."));
}

Reply reveal_in_finder(App& app, const NodeArgs& args) {
    const std::string path = VUSK_TRY(path_for(*app.state.tree, args.id));
    // The desktop's file manager selects the item; without one, open the folder that holds it.
    const std::vector<std::string> call{"call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                                        "--object-path", "/org/freedesktop/FileManager1", "--method",
                                        "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(path) + "']", ""};
    // The URI sits inside single quotes in the gdbus argument; file_uri writes ' as %27, so a path
    // cannot end the string early. The pool job refers to locals by reference, which holds because
    // this call waits for its result.
    auto shown = app.runtime.block_on_pool([&] { return platform::run_tool("gdbus", call, platform::Output::discard,
                                                                            platform::Output::discard); });
    // A gdbus that cannot start and a failed call are treated alike: both fall through to opening
    // the folder.
    if (shown && shown->status == 0) return dispatch::null_reply();
    const std::vector<std::string> open{parent_folder(path)};
    if (auto r = platform::spawn_tool("xdg-open", open, platform::Output::discard); !r)
        return std::unexpected(AppError::io("Quindle could not open the file manager. " + cause_of(r.error())));
    return dispatch::null_reply();
}

Reply quick_look(App& app, const NodeArgs& args) {
    const std::string path = VUSK_TRY(path_for(*app.state.tree, args.id));
    const std::vector<std::string> open{path};
    if (auto r = platform::spawn_tool("xdg-open", open, platform::Output::discard); !r)
        return std::unexpected(AppError::io("Quindle could not open the file. " + cause_of(r.error())));
    return dispatch::null_reply();
}

Reply remove_unavailable_simulators(App&) {
    const std::vector<std::string> args{"simctl", "delete", "unavailable"};
    // A tool that cannot start and one that ends with an error are told apart: the first gets the
    // system's cause, the second the tool's own error text.
    auto r = platform::run_tool("xcrun", args);
    if (!r) return std::unexpected(AppError::io("Quindle could not run Xcode's tools. " + cause_of(r.error())));
    if (r->status != 0)
        return std::unexpected(AppError::io(std::string(trim(vusk_base::text::lossy_utf8(r->err)))));
    const std::string whole = vusk_base::text::lossy_utf8(r->out);
    const auto out = trim(whole);
    return dispatch::reply(out.empty() ? std::string("No unavailable simulators were found.") : std::string(out));
}

Reply login_item_get(App&) {
    auto entry = autostart_entry_path();
    if (!entry)
        return std::unexpected(
            AppError::io("Quindle could not read its autostart entry: no home folder could be found"));
    std::error_code ec;
    const bool present = std::filesystem::is_regular_file(*entry, ec);
    // A missing file may also set ec, but that just means the item is off.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected(AppError::io("Quindle could not read its autostart entry: " + ec.message()));
    return dispatch::reply(present);
}

Reply login_item_set(App&, const EnabledArgs& args) {
    auto entry = autostart_entry_path();
    if (!entry) return std::unexpected(AppError::io("Quindle could not change its autostart entry: no home folder could be found"));
    std::error_code ec;
    if (!args.enabled) {
        // Removing a file that is not there sets no error, so switching off twice succeeds.
        std::filesystem::remove(*entry, ec);
        if (ec) return std::unexpected(AppError::io("Quindle could not change its autostart entry: " + ec.message()));
        return dispatch::null_reply();
    }
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(AppError::io("Quindle could not change its autostart entry: " + ec.message()));
    // Installed, the entry names the program where the package put it, a path that outlives upgrades.
    const std::string bindir = QUINDLE_INSTALL_BINDIR;
    std::error_code real_ec;
    const std::string real_bindir = std::filesystem::weakly_canonical(bindir, real_ec).string();
    // If the folder cannot be resolved, bindir stands in for its real path and only the written
    // form is matched.
    const std::string program = login_program(exe.string(), bindir, real_ec ? bindir : real_bindir);
    std::filesystem::create_directories(parent_folder(*entry), ec);
    // The text goes to a .tmp file beside the entry that then takes its place, so a desktop does
    // not find half an entry.
    if (auto r = vusk_base::fs::write_atomic(*entry, *entry + ".tmp", autostart_entry(program),
                                             vusk_base::fs::Durability::rename_only, 0644);
        !r)
        return std::unexpected(AppError::io("Quindle could not change its autostart entry: " + r.error().message()));
    return dispatch::null_reply();
}

Reply mac_model(App& app) {
    std::string root;
    {
        // Copied under the lock so that the lock is free again before the file is read on the
        // pool.
        std::lock_guard lock(dmi_lock);
        root = dmi_root_value;
    }
    auto model = app.runtime.block_on_pool([&] { return read_dmi_model(root); });
    return dispatch::reply(model);
}

}  // namespace vusk_desktop_lib::commands::system
