/*
 * Carries out a user's security actions by running the platform's own tools: resetting a
 * permission, removing a login item and stopping a startup agent. Each action checks its arguments
 * first, then picks the tool by what is installed, so the macOS and Linux roads share one entry
 * point. The three actions return nothing on success and otherwise a message to show. Arguments
 * are passed as a list, and names are checked or escaped according to what the receiving tool
 * would read into them.
 */
#include <vusk_core/security/actions.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <vector>

#include <vusk_base/fd.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/security/privacy.hpp>

#include "common.hpp"
#include "persistence_linux.hpp"

namespace vusk_core::security::actions {

namespace {

namespace platform = vusk_core::platform;

bool plain_name(std::string_view text) {
    if (text.empty()) return false;
    const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // A leading letter or digit: nothing reaches the tool as an option.
    if (!alnum(text.front())) return false;
    for (char c : text)
        if (!alnum(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

// Empty parts and "." are dropped but ".." is kept, so "/a//./b/" gives "a" and "b". The parts are
// views into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // The bound includes the size itself, so that a trailing slash leads to one last empty part,
    // which is dropped, and then to the break.
    while (i <= path.size()) {
        const auto slash = path.find('/', i);
        const auto part = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (!part.empty() && part != ".") out.push_back(part);
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return out;
}

// A unit name as systemctl takes it literally: none of its pattern characters, nothing it reads as an option.
bool plain_unit_name(std::string_view name) {
    // An empty name is refused here, before `front()` is called on it.
    if (name.empty() || name.find_first_of("*?[") != std::string_view::npos) return false;
    const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front())) return false;
    for (char c : name)
        if (!alnum(c) && std::string_view("-._@:\\").find(c) == std::string_view::npos) return false;
    return true;
}

// The unit file itself, in its folder, without following it: a file or the link `systemctl --user link` leaves.
std::optional<std::string> unit_file_missing(std::string_view plist) {
    // The result is the reason for failure; no value means that the file is there.
    const std::string folder(vusk_base::path::parent_of(plist)), name(detail::file_name(plist));
    // A folder that is itself a link is refused; links higher up in the path are still followed.
    const vusk_base::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    // When the open fails, fstatat is not reached, so errno belongs to whichever of the two calls
    // failed.
    if (!dir || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return std::strerror(ENOTSUP);
    return std::nullopt;
}

std::string start_failure(std::string_view opening, const platform::CallError& e) {
    return std::string(opening) + std::strerror(e.code);
}

// A tool that is not on this system runs nothing here.
bool present(std::string_view tool) { return ::access(platform::tool_path(tool).c_str(), F_OK) == 0; }

}  // namespace

std::string not_own_refusal() { return std::string(present("launchctl") ? NOT_OWN_AGENT : NOT_OWN_ITEM); }

std::optional<std::string> reset_service(std::string_view service, std::string_view client) {
    // The prefix is 11 characters long: "kTCCServiceCamera" becomes "Camera", and the prefix alone
    // becomes empty and is refused below.
    if (service.starts_with("kTCCService")) service.remove_prefix(11);
    if (!plain_name(service) || !plain_name(client)) return std::nullopt;
    return std::string(service);
}

// The name lands inside a quoted AppleScript string, so a quote or backslash in it must not end or
// alter that string: a"b is written as a\"b.
std::string login_item_script(std::string_view name) {
    std::string escaped;
    for (char c : name) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '"') escaped += "\\\"";
        else escaped += c;
    }
    return "tell application \"System Events\" to delete (every login item whose name is \"" + escaped + "\")";
}

namespace {

// Whether `path`'s parent is `folder`, compared component by component as written (nothing resolved).
bool in_folder(std::string_view path, std::string_view folder) {
    auto parts = components(path);
    // A path with no components has no parent, and `pop_back` must not run on an empty vector. A
    // relative path never matches an absolute folder.
    if (parts.empty() || path.starts_with('/') != folder.starts_with('/')) return false;
    parts.pop_back();
    return components(folder) == parts;
}

}  // namespace

// Only direct children of the three folders count. As ".." is compared literally, a path that
// climbs back into one of them does not match.
bool is_own_agent(std::string_view plist) {
    const std::string home = detail::home_folder();
    const auto raw_home = platform::places::home_variable();
    const std::string config = platform::places::base_folder(platform::places::Base::config, home);
    const std::string launch_agents = raw_home ? detail::join(*raw_home, "Library/LaunchAgents") : "Library/LaunchAgents";
    for (const std::string& folder : {launch_agents, detail::join(config, "autostart"), detail::join(config, "systemd/user")})
        if (in_folder(plist, folder)) return true;
    return false;
}

std::optional<std::string> permission_reset(std::string_view service, std::string_view client) {
    const auto name = reset_service(service, client);
    if (!name) return std::string(CANNOT_RESET);
    if (!present("tccutil")) {
        // Here a permission is an entry of Flatpak's store: the portal's table, its object, the app.
        auto portal = privacy::portal_of_service(service);
        // The service may come in its short form, so the lookup is repeated with the prefix:
        // "Camera" is tried as "kTCCServiceCamera".
        if (!portal) portal = privacy::portal_of_service("kTCCService" + *name);
        if (!portal) return std::string(CANNOT_RESET);
        // After "--" nothing is read as an option.
        const std::vector<std::string> args{"permission-remove", "--", std::string(portal->table),
                                            std::string(portal->object), std::string(client)};
        auto ran = platform::run_tool("flatpak", args);
        // A tool that could not be started is told apart from one that ran and ended with a
        // failing status.
        if (!ran) return start_failure("It could not be reset. ", ran.error());
        if (ran->status != 0) {
            std::string cause(detail::trim(vusk_base::text::lossy_utf8(ran->err)));
            return std::string(FLATPAK_REFUSED) + (cause.empty() ? "" : " (" + cause + ")");
        }
        return std::nullopt;
    }
    const std::vector<std::string> args{"reset", *name, std::string(client)};
    auto ran = platform::run_tool("tccutil", args);
    if (!ran) return start_failure("It could not be reset. ", ran.error());
    if (ran->status != 0) return std::string(RESET_REFUSED);
    return std::nullopt;
}

std::optional<std::string> login_item_remove(std::string_view name) {
    if (!present("osascript")) {
        // Here login items are autostart entries: each of that name is switched off in the user's own folder.
        const std::string home = detail::home_folder();
        // The first failure ends the loop, and entries already switched off stay off. If no entry
        // has this name, the result is success.
        for (const auto& file : detail::autostart_files_named(home, name))
            if (auto failure = detail::set_autostart(home, file, false)) return "It could not be removed. " + *failure;
        return std::nullopt;
    }
    const std::vector<std::string> args{"-e", login_item_script(name)};
    auto ran = platform::run_tool("osascript", args);
    if (!ran) return start_failure("It could not be removed. ", ran.error());
    if (ran->status != 0) return std::string(REMOVE_REFUSED);
    return std::nullopt;
}

std::optional<std::string> startup_unload(std::string_view plist) {
    if (!is_own_agent(plist)) return not_own_refusal();
    const std::string_view ext = detail::extension_of(detail::file_name(plist));
    std::string tool;
    std::vector<std::string> args;
    int not_loaded = -1;
    if (ext == "service") {
        const auto home = detail::home_folder();
        const auto units = detail::join(platform::places::base_folder(platform::places::Base::config, home), "systemd/user");
        // The earlier check also accepts the autostart and LaunchAgents folders, but a unit
        // belongs in the systemd one alone.
        if (!in_folder(plist, units) || !plain_unit_name(detail::file_name(plist))) return not_own_refusal();
        // Must come before the tool runs: status 5 counts as success below, so a unit file that
        // does not exist would otherwise pass for a stopped one.
        if (auto missing = unit_file_missing(plist)) return std::string(AGENT_NOT_STOPPED) + " (" + *missing + ")";
        tool = "systemctl";
        args = {"--user", "stop", "--", std::string(detail::file_name(plist))};
        not_loaded = 5;
    } else if (ext == "plist") {
        tool = "launchctl";
        // The user id of this process, not the owner of whatever HOME names.
        args = {"bootout", "gui/" + std::to_string(::getuid()), std::string(plist)};
        not_loaded = 3;  // "No such process": the agent is not loaded
    } else {
        return std::nullopt;  // an autostart entry starts nothing until the next login
    }
    // Without the tool there is nothing here that could have loaded the agent, so this counts as
    // success.
    if (!present(tool)) return std::nullopt;
    auto ran = platform::run_tool(tool, args);
    if (!ran) return std::string(AGENT_NOT_STOPPED) + " (" + ran.error().describe() + ")";
    // An agent that was not loaded is already in the wanted state, so that status is no failure.
    if (ran->status != 0 && ran->status != not_loaded) {
        std::string cause(detail::trim(vusk_base::text::lossy_utf8(ran->err)));
        // With nothing on the error output the status stands in, as in "systemctl ended with
        // status 1".
        if (cause.empty()) cause = tool + " ended with status " + std::to_string(ran->status);
        return std::string(AGENT_NOT_STOPPED) + " (" + cause + ")";
    }
    return std::nullopt;
}

}  // namespace vusk_core::security::actions
