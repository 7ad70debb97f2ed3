// What starts by itself on Linux: XDG autostart entries as the freedesktop Autostart specification reads them,
// and systemd units as systemd finds them (its folders in order, enabled by .wants/.requires links, aliases
// followed). Reads only, each file of bounded size.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/security/persistence.hpp>

namespace vusk_core::security::detail {

using persistence::Kind;
using persistence::LaunchPlist;
using persistence::Scope;


// One found item before its register merge: what it runs, its kind and scope, its package.
struct Found {
    LaunchPlist plist;
    Kind kind;
    Scope scope;
    std::optional<std::string> developer;
    bool unfound = false;  // its program is a bare name its launcher's search path does not hold
};

// An autostart entry's keys of the [Desktop Entry] group.
struct AutostartEntry {
    std::optional<std::string> name;
    std::vector<std::string> exec;
    bool hidden = false;
    bool gnome_off = false;
    std::vector<std::string> only_show_in;
    std::vector<std::string> not_show_in;
    std::optional<std::string> try_exec;
};
// None when the text has no [Desktop Entry] group.
[[nodiscard]] std::optional<AutostartEntry> parse_autostart(std::string_view text);
// Whether an entry starts on a desktop of these names (OnlyShowIn and NotShowIn).
[[nodiscard]] bool shows_in(const AutostartEntry& entry, const std::vector<std::string>& desktops);

// The autostart folders, most important first: the user's, then each of XDG_CONFIG_DIRS (below the "system" root).
struct AutostartFolder {
    std::string path;
    Scope scope;
};
[[nodiscard]] std::vector<AutostartFolder> autostart_folders(const std::string& home);
// Whether every autostart folder could be read (a folder that is not there holds no entries, and counts as read).
[[nodiscard]] bool autostart_readable(const std::string& home);
// One item per entry file name: the most important entry decides whether it is on; the first with an Exec says
// what it runs. Entries for other desktops and those whose TryExec is not installed start nothing and are left out.
[[nodiscard]] std::vector<Found> autostart_items(const std::string& home);
// The unit items of the system's and the user's managers: every enabled service, timer, socket and path unit,
// and those placed in /etc or the user's own folders.
[[nodiscard]] std::vector<Found> unit_items(const std::string& home);

// The autostart entry files named `name` (its Name, else its file name without ".desktop"): their file names.
[[nodiscard]] std::vector<std::string> autostart_files_named(const std::string& home, std::string_view name);
// Switches one autostart entry off (the user's entry of that file name says Hidden=true: a copy of the system's
// entry when the user has none) or on again (that copy removed, or the user's own entry's switches taken out).
// Never writes outside the user's autostart folder. None on success, else the cause.
[[nodiscard]] std::optional<std::string> set_autostart(const std::string& home, std::string_view file_name, bool on);

}  // namespace vusk_core::security::detail
