/*
 * Finds unit files by reading the unit folders on disk and works out which units are enabled or
 * wanted. unit_folders gives the folders in order of precedence, and the Units constructor lists
 * each of them once and resolves the names found in their ".wants" and ".requires" subfolders.
 * Later questions are answered from those listings, so a Units object is a snapshot: a file added
 * afterwards is not found until a new one is built. The parsing of unit text at the end stands
 * apart and works on any text it is given.
 */
#include <vusk_core/platform/systemd_units.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <vusk_base/text.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>

namespace vusk_core::platform::systemd {

namespace {

// Names with other endings, such as "x.target" or "x.mount", are not loaded through an alias and
// are ignored in ".wants" folders.
constexpr std::string_view TYPES[] = {"service", "timer", "socket", "path"};
// Aliases lead to aliases a few deep at most; a loop of links ends here.
constexpr int MAX_ALIASES = 8;

std::string join(std::string_view a, std::string_view b) {
    std::string out(a);
    if (!out.ends_with('/')) out += '/';
    out += b;
    return out;
}

// Sorted because load and known search these lists with binary_search. A folder that cannot be
// listed gives an empty list.
std::vector<std::string> sorted_names(const std::string& folder) {
    std::vector<std::string> out;
    if (auto listed = list_folder(folder))
        for (auto& e : listed->entries) out.push_back(std::move(e.name));
    std::sort(out.begin(), out.end());
    return out;
}

// "getty@tty1.service" is loaded from "getty@.service" when it has no file of its own.
std::optional<std::string> template_of(std::string_view name) {
    const auto at = name.find('@'), dot = name.rfind('.');
    if (at == std::string_view::npos || dot == std::string_view::npos || dot < at || dot == at + 1) return std::nullopt;
    return std::string(name.substr(0, at + 1)) + std::string(name.substr(dot));
}

std::optional<std::string> link_target(const std::string& path) {
    std::string buffer(4096, '\0');
    const auto n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a completely filled buffer may hold only
    // part of it and counts as a failure.
    if (n < 0 || static_cast<std::size_t>(n) == buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The order is the precedence: load takes the first folder that has the name.
std::vector<UnitFolder> unit_folders(Manager manager, const std::string& home) {
    namespace places = vusk_core::platform::places;
    const auto sys = [](std::string_view p) { return rooted("system", p); };
    std::vector<UnitFolder> all;
    if (manager == Manager::user) {
        all = {{join(places::base_folder(places::Base::config, home), "systemd/user"), true},
               {sys("/etc/systemd/user")},
               {sys("/run/systemd/user")},
               {join(places::base_folder(places::Base::data, home), "systemd/user"), true},
               {sys("/usr/local/lib/systemd/user")},
               {sys("/usr/lib/systemd/user")},
               {sys("/lib/systemd/user")}};
    } else {
        // Links in the last three folders are the vendor's wiring: they make a unit wanted, not
        // enabled.
        all = {{sys("/etc/systemd/system")},
               {sys("/run/systemd/system")},
               {sys("/usr/local/lib/systemd/system"), false, false},
               {sys("/lib/systemd/system"), false, false},
               {sys("/usr/lib/systemd/system"), false, false}};
    }
    std::vector<UnitFolder> out;
    std::set<std::string> seen;
    for (auto& f : all) {
        // Missing folders fail here and drop out. Where /lib is a link to /usr/lib both entries
        // resolve to one folder, and only the first is kept, under its unresolved path.
        char* real = ::realpath(f.path.c_str(), nullptr);
        if (!real) continue;
        const bool fresh = seen.insert(real).second;
        ::free(real);
        if (fresh) out.push_back(std::move(f));
    }
    return out;
}

// Only the last dot counts, so "a.b.timer" passes; ".service", with nothing before the dot, does
// not.
bool starts_something(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return std::find(std::begin(TYPES), std::end(TYPES), name.substr(dot + 1)) != std::end(TYPES);
}

// names_[i] belongs to folders_[i], and all the listings must be in place before the first load
// below, which searches them.
Units::Units(std::vector<UnitFolder> folders) : folders_(std::move(folders)) {
    names_.reserve(folders_.size());
    for (const auto& f : folders_) names_.push_back(sorted_names(f.path));
    std::set<std::string> wanted_names;
    for (std::size_t i = 0; i < folders_.size(); ++i)
        for (const auto& sub : names_[i]) {
            if (!sub.ends_with(".wants") && !sub.ends_with(".requires")) continue;
            for (auto& name : sorted_names(join(folders_[i].path, sub))) {
                if (!starts_something(name)) continue;
                // Copied here first, because the next line moves the name away.
                if (folders_[i].enables) enabled_names_.insert(name);
                wanted_names.insert(std::move(name));
            }
        }
    // Each enabling name loaded once, so asking whether a unit is enabled never loads them again.
    for (const auto& name : wanted_names)
        if (auto unit = load(name)) {
            // The file is stored as well as the name, so a link named "alias.service" also turns
            // on "real.service" when both load the same file.
            if (enabled_names_.contains(name)) enabled_files_.insert(unit->file);
            wanted_files_.insert(unit->file);
        }
}

std::optional<Unit> Units::load(std::string_view name) const { return load(name, 0); }

// An alias is followed by calling load again with the target's name, so the Unit then carries that
// name, not the one asked for. An instance keeps its own name with the template's file.
std::optional<Unit> Units::load(std::string_view name, int depth) const {
    // Refusing a slash keeps the lookup inside the listed folders. Depths 0 to 8 pass, so eight
    // aliases are followed and a ninth ends the search.
    if (depth > MAX_ALIASES || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> tries{std::string(name)};
    if (auto t = template_of(name)) tries.push_back(*t);
    // The exact name is tried in all folders before the template, so an instance's own file wins
    // even from the last folder.
    for (const auto& candidate : tries)
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            if (!std::binary_search(names_[i].begin(), names_[i].end(), candidate)) continue;
            const std::string path = join(folders_[i].path, candidate);
            const auto st = stat_of(path);
            // The file may have gone since the listing; a later folder can still supply the name.
            if (!st) continue;
            if (S_ISREG(st->st_mode)) return Unit{std::string(name), path, i};
            if (!S_ISLNK(st->st_mode)) return std::nullopt;  // a FIFO or a folder is no unit
            const auto target = link_target(path);
            // Returning instead of going on is what makes a mask work: the same name in a later
            // folder must not be used.
            if (!target || *target == "/dev/null") return std::nullopt;  // masked
            // Only the last part of the target matters. The alias is looked up by name from the
            // first folder again, so an override of the real unit applies to its aliases too.
            const std::string real_name(last_component(*target));
            if (real_name == candidate) {
                // A link to the unit file kept elsewhere (systemctl link): the file itself, when it is one.
                if (!starts_something(real_name) || !is_file_following(path)) return std::nullopt;
                // The path reported is that of the link, not of the file it leads to.
                return Unit{std::string(name), path, i};
            }
            if (!starts_something(real_name)) return std::nullopt;
            return load(real_name, depth + 1);
        }
    return std::nullopt;
}

// Asks only whether the name is listed, so a masked unit is known although load gives nothing, and
// an instance without an entry of its own is not.
bool Units::known(std::string_view name) const {
    const std::string n(name);
    for (const auto& names : names_)
        if (std::binary_search(names.begin(), names.end(), n)) return true;
    return false;
}

bool Units::enabled(const Unit& unit) const {
    return enabled_names_.contains(unit.name) || enabled_files_.contains(unit.file);
}

bool Units::wanted(const Unit& unit) const { return enabled(unit) || wanted_files_.contains(unit.file); }

// Gives the values in the order of the text, from all sections of that name. An empty assignment
// is kept as "", so the caller can see it.
std::vector<std::string> unit_values(std::string_view text, std::string_view section, std::string_view key) {
    std::vector<std::string> out;
    bool in = false;
    std::string line;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const auto part = vusk_base::text::trim(raw);
        if (line.empty() && (part.empty() || part.front() == '#' || part.front() == ';')) continue;
        // A final backslash continues the line on the next one (a blank joins them).
        if (part.ends_with('\\')) {
            // "ExecStart=/bin/a \" followed by "  --long" becomes "ExecStart=/bin/a  --long": one
            // blank stood before the backslash, the other is added here.
            line += part.substr(0, part.size() - 1);
            line += ' ';
            // With no text left to join, the line is handled as it stands and its value is not
            // lost.
            if (!text.empty()) continue;
        } else {
            line += part;
        }
        const std::string_view whole = vusk_base::text::trim(line);
        if (whole.starts_with('[') && whole.ends_with(']')) {
            in = whole.substr(1, whole.size() - 2) == section;
        } else if (const auto eq = whole.find('='); in && eq != std::string_view::npos &&
                                                    vusk_base::text::trim(whole.substr(0, eq)) == key) {
            // Split at the first '=', so "Environment=A=1" gives "A=1".
            out.emplace_back(vusk_base::text::trim(whole.substr(eq + 1)));
        }
        line.clear();
    }
    return out;
}

// The last assignment wins. A key set to nothing gives "", a key that never occurs gives nullopt.
std::optional<std::string> unit_value(std::string_view text, std::string_view section, std::string_view key) {
    auto all = unit_values(text, section, key);
    if (all.empty()) return std::nullopt;
    return std::move(all.back());
}

}  // namespace vusk_core::platform::systemd
