// The one reader of systemd's unit folders, as systemd itself finds units: its folders in order of precedence
// (below the "system" root), a unit loaded from the first folder that holds its name (a link there is an alias,
// or a mask when it leads to /dev/null; an instance falls back to its template), and enabled by links in the
// .wants and .requires folders. Also the keys of a unit file's text. Reads only; a `Units` reads each folder's
// names once, so asking about every unit costs one pass over the folders.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::platform::systemd {

enum class Manager { system, user };

struct UnitFolder {
    std::string path;
    bool users = false;    // one of the user's own folders (below home)
    bool enables = true;   // its .wants links are the administrator's or the user's (not the vendor's own wiring)
};
// The manager's folders that exist, most important first; a folder reached twice (/lib is /usr/lib on a merged
// system) counts once. `home` is used for the user manager only.
[[nodiscard]] std::vector<UnitFolder> unit_folders(Manager manager, const std::string& home);

// Whether a name is of a unit type that starts something by itself: service, timer, socket or path.
[[nodiscard]] bool starts_something(std::string_view name);

struct Unit {
    std::string name;  // the real unit's name, aliases followed
    std::string file;
    std::size_t folder = 0;  // index into the folders it was loaded from
};

// One reading of a manager's folders.
class Units {
public:
    explicit Units(std::vector<UnitFolder> folders);
    [[nodiscard]] const std::vector<UnitFolder>& folders() const { return folders_; }
    // The names in one of the folders, sorted.
    [[nodiscard]] const std::vector<std::string>& names_in(std::size_t folder) const { return names_[folder]; }
    // The unit a name loads; none when there is none, it is masked, or the link leads to no unit.
    [[nodiscard]] std::optional<Unit> load(std::string_view name) const;
    // Whether a unit of that name has a file in some folder, masked or not (systemd knows the unit).
    [[nodiscard]] bool known(std::string_view name) const;
    // The names the enabling folders' .wants and .requires folders link, of types that start something.
    [[nodiscard]] const std::set<std::string>& enabled_names() const { return enabled_names_; }
    // Enabled by its own name, by an alias that leads to it, or (a template) by an instance of it.
    [[nodiscard]] bool enabled(const Unit& unit) const;
    // Wanted at start by any folder's links, the vendor's own included (a timer the package wires in itself).
    [[nodiscard]] bool wanted(const Unit& unit) const;

private:
    std::optional<Unit> load(std::string_view name, int depth) const;
    std::vector<UnitFolder> folders_;
    std::vector<std::vector<std::string>> names_;
    std::set<std::string> enabled_names_, enabled_files_, wanted_files_;
};

// The values of `key` in `section` ("Service" for [Service]) of a unit file's text, in order, with a line
// continued by a final backslash joined; comments (# and ;) skipped.
[[nodiscard]] std::vector<std::string> unit_values(std::string_view text, std::string_view section, std::string_view key);
// The last of them, as systemd takes a key given twice; none when absent.
[[nodiscard]] std::optional<std::string> unit_value(std::string_view text, std::string_view section, std::string_view key);

}  // namespace vusk_core::platform::systemd
