/*
 * Finds the files an application leaves outside its own bundle and adds up their size. footprint
 * goes through the folders from footprint_folders, match_folder compares each item with the
 * application's identifier and name, and the matches are sorted and summed. In folders of
 * launchers, an item whose name says nothing is also opened to see which program it starts.
 * Nothing is changed on disk; the result is a list with sizes and identities.
 */
#include <vusk_core/apps/footprint.hpp>

#include <algorithm>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>

#include "entries.hpp"

namespace vusk_core::apps {

using detail::join;

// The second field is the location reported with each leftover, and it also goes into its
// assessment. The third says whether administrator rights are needed, and the fourth turns on the
// reading of launcher entries.
std::vector<LibraryFolder> footprint_folders(const AppRoots& roots) {
    std::vector<LibraryFolder> out;
    for (const std::string_view name : {"Application Support", "Caches", "Preferences", "Containers", "Group Containers",
                                        "HTTPStorages", "Logs", "Saved Application State", "WebKit", "Cookies",
                                        "LaunchAgents"})
        out.push_back({join(roots.user_library, name), name, false});
    // This system's own places for the same kinds of data.
    out.push_back({roots.config, "Application Support", false});
    out.push_back({roots.data, "Application Support", false});
    out.push_back({roots.state, "Application Support", false});
    out.push_back({roots.cache, "Caches", false});
    out.push_back({join(roots.data, "applications"), "Applications", false, true});  // the app's launchers
    out.push_back({join(roots.home, ".var/app"), "Containers", false});
    out.push_back({join(roots.config, "autostart"), "LaunchAgents", false, true});
    out.push_back({join(roots.config, "systemd/user"), "LaunchAgents", false});
    // Only these system-wide folders are marked as needing administrator rights.
    for (const std::string_view name : {"Application Support", "Caches", "Preferences", "LaunchAgents", "LaunchDaemons",
                                        "PrivilegedHelperTools"})
        out.push_back({join(roots.system_library, name), name, true});
    return out;
}

// Takes the item's name n, the bundle identifier b and the app name a, strongest evidence first.
// For b "org.example.Foo", the name "org.example.Foo.plist" matches, but "org.example.Foobar" does
// not, since the character after the identifier must be a dot.
std::optional<LeftoverMatch> match_name(std::string_view n, std::string_view b, std::string_view a) {
    const auto id_or_child = [&](std::string_view s) {
        return s == b || (s.size() > b.size() && s.starts_with(b) && s[b.size()] == '.');
    };
    // An empty identifier or name matches nothing: it would take every dotted name.
    if (!b.empty() && id_or_child(n)) return LeftoverMatch::bundle_id;
    // The app name has to match whole and in the same case, as a partial match on a short name
    // would catch unrelated items.
    if (!a.empty() && n == a) return LeftoverMatch::name;
    // Accepts a ten-character prefix of capitals and digits before the identifier: in
    // "ABCDE12345.org.example.Foo" the first dot is at index 10 and the identifier starts at 11.
    if (!b.empty() && n.size() > 11 && n.find('.') == 10 &&
        std::all_of(n.begin(), n.begin() + 10, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }) &&
        id_or_child(n.substr(11)))
        return LeftoverMatch::team_id;
    return std::nullopt;
}

namespace {

// The program an app's own desktop entry runs, when its path is one and the program is no launcher.
std::string program_of_app(const AppInfo& app) {
    if (!app.path.ends_with(".desktop")) return {};
    // Launchers are excluded because two unrelated scripts both run by python3 would otherwise
    // count as the same app. The ID is left empty since only the program is used.
    const auto entry = detail::read_entry(app.path, "");
    return entry && !detail::is_launcher(entry->program) ? entry->program : std::string();
}

// Whether the entry file at `path` starts the app: the same program, one inside the app's folder or file, or the
// app's Flatpak id.
bool runs_app(const std::string& path, const AppInfo& app, const std::string& app_program) {
    if (!path.ends_with(".desktop")) return false;
    const auto entry = detail::read_entry(path, "");
    if (!entry) return false;
    // For a Flatpak entry the id alone decides; its program is the flatpak command, which says
    // nothing about the app.
    if (!entry->flatpak.empty()) return entry->flatpak == app.bundle_id;
    if (entry->program.empty() || detail::is_launcher(entry->program)) return false;
    if (!app_program.empty() && entry->program == app_program) return true;
    // This applies to apps that are a folder or an image. An app path of "/" is refused because it
    // would contain every program.
    return !app.path.ends_with(".desktop") && app.path.starts_with("/") && app.path != "/" &&
           vusk_base::path::is_under(entry->program, app.path);
}

}  // namespace

// Matches by name alone, without opening launcher entries.
void match_folder(const std::string& folder, std::string_view location, const AppInfo& app, bool needs_admin,
                  std::vector<Leftover>& out) {
    match_folder(folder, location, app, needs_admin, false, out);
}

void match_folder(const std::string& folder, std::string_view location, const AppInfo& app, bool needs_admin,
                  bool entries, std::vector<Leftover>& out) {
    // Read once before the loop, as it is the same for each item in the folder.
    const auto app_program = entries ? program_of_app(app) : std::string();
    for (const auto& entry : detail::list_folder(folder)) {
        const auto path = join(folder, entry.name);
        if (path == app.path) continue;  // the app itself
        auto matched = match_name(vusk_base::text::lossy_utf8(entry.name), app.bundle_id, app.name);
        // Names are tried first, so a file is opened only when its name did not match. A hit found
        // this way is reported as a name match.
        if (!matched && entries && !entry.is_dir && runs_app(path, app, app_program)) matched = LeftoverMatch::name;
        if (!matched) continue;
        // Only matched items are measured, which spares the work for the rest of the folder.
        auto measured = measure(path);
        out.push_back({vusk_base::text::lossy_utf8(path), measured.bytes, std::string(location), *matched, needs_admin,
                       recommend::assess_app_component(location), std::move(measured.identity)});
    }
}

// Largest first; items of equal size are ordered by path, so the list comes out the same on each
// run.
void sort_leftovers(std::vector<Leftover>& leftovers) {
    std::stable_sort(leftovers.begin(), leftovers.end(), [](const Leftover& x, const Leftover& y) {
        return x.bytes != y.bytes ? x.bytes > y.bytes : x.path < y.path;
    });
}

Footprint footprint(const AppRoots& roots, const AppInfo& app) {
    Footprint fp;
    for (const auto& folder : footprint_folders(roots))
        match_folder(folder.path, folder.location, app, folder.needs_admin, folder.entries, fp.leftovers);
    sort_leftovers(fp.leftovers);
    for (const auto& l : fp.leftovers) fp.leftover_bytes += l.bytes;
    // The bundle's size is taken from the record as listed and not measured again. A bundle of 300
    // bytes with leftovers of 50 and 20 gives leftover_bytes 70 and a total of 370.
    fp.bundle_bytes = app.bundle_bytes;
    fp.total = fp.bundle_bytes + fp.leftover_bytes;
    fp.source = app.source;
    return fp;
}

}  // namespace vusk_core::apps
