/*
 * Finds what removed applications left behind in the user's folders, in two separate ways, and
 * reports it with sizes; nothing is deleted here. One way reads dotted identifiers out of entry
 * names and drops those tied to a known application, with known_bundle_ids supplying the ids that
 * find compares against. The other handles plain folder names and runs folder_names, named_apps
 * and find_named in that order, each step needing the result of the one before. Both apply the
 * same age limit and ordering, and merged joins their lists. State passes only through arguments
 * and return values.
 */
#include <vusk_core/apps/orphans.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_base/path.hpp>
#include <vusk_core/apps/apt.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/plist.hpp>

#include "entries.hpp"

namespace vusk_core::apps::orphans {

using detail::join;

namespace {

// Counted among the known ids, so neither this id nor another one of the same vendor is reported
// as an orphan.
constexpr std::string_view OUR_ID = "com.quenmarrow.quindle";
// Compared with lower-cased pieces, so new words must be written in lower case or they never
// match.
constexpr std::string_view GENERIC[] = {"app",     "mac",      "osx",         "macos",      "client",
                                        "desktop", "electron", "desktop-app", "application"};

std::string lower(std::string_view s) { return vusk_base::text::ascii_lower(s); }

// Splits at each dot and keeps empty pieces: "a..b" gives "a", "" and "b", and an empty text gives
// one empty piece, so back() on the result is valid. The pieces are views into the argument, which
// must outlive them.
std::vector<std::string_view> pieces(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto dot = s.find('.');
        out.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

// The length limit keeps the bare ending to short names: "mycli" counts as a command line tool,
// while "supercli" with its eight characters does not.
bool is_cli(std::string_view last) {
    return last == "cli" || last.ends_with("-cli") || (last.ends_with("cli") && last.size() <= 6);
}

// Matches an equal id, or one that extends the other at a dot, in either direction. With
// "com.foo.app" known, "com.foo.app.helper" matches but "com.foo.apple" does not, because the
// character after the shared part is no dot. Both sides must already be lower-cased.
bool known_match(std::string_view i, const std::unordered_set<std::string>& known) {
    if (known.contains(std::string(i))) return true;
    for (const auto& k : known) {
        if (i.size() > k.size() && i.starts_with(k) && i[k.size()] == '.') return true;
        if (k.size() > i.size() && std::string_view(k).starts_with(i) && k[i.size()] == '.') return true;
    }
    return false;
}

// The bundle identifier of an application bundle's Info.plist, if it is a string.
std::optional<std::string> id_of_bundle(const std::string& bundle) {
    auto info = plist::read_file(bundle + "/Contents/Info.plist");
    if (!info || !info->is_dict()) return std::nullopt;
    const auto* v = info->get("CFBundleIdentifier");
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

}  // namespace

namespace {

// The places' own folders, never an application's.
constexpr std::string_view STANDARD[] = {"applications", "autostart", "icons", "fonts", "themes", "mime", "sounds",
                                         "menus", "trash", "keyrings", "systemd", "desktop-directories",
                                         "recently-used.xbel", "thumbnails", "user-dirs.dirs", "flatpak"};
// Sections of libraries, fonts and documentation: a folder named like one of those packages is no app's.
constexpr std::string_view NOT_APPS[] = {"libs", "oldlibs", "libdevel", "introspection", "fonts", "kernel",
                                         "metapackages", "doc", "localization", "debug"};

// An ordered list in a single pass: each orphan's leftovers largest first (stable), its bytes their sum, no
// empty orphan, the largest orphan first (stable).
void settle(std::vector<Orphan>& result) {
    for (auto& o : result) {
        std::stable_sort(o.leftovers.begin(), o.leftovers.end(),
                         [](const Leftover& a, const Leftover& b) { return a.bytes > b.bytes; });
        o.bytes = 0;
        for (const auto& l : o.leftovers) o.bytes += l.bytes;
    }
    // Must follow the summing above, since it judges by the total: an orphan whose leftovers all
    // measure zero bytes disappears.
    std::erase_if(result, [](const Orphan& o) { return o.bytes == 0; });
    std::stable_sort(result.begin(), result.end(), [](const Orphan& a, const Orphan& b) { return a.bytes > b.bytes; });
}

// Whether an entry is old enough to be left by an application: no link, untouched for the age limit.
bool settled(const std::string& path, std::int64_t cutoff) {
    // An entry that can't be examined counts as not settled and is left out. The limit is
    // inclusive: a modification time equal to the cutoff passes, one second later does not.
    const auto st = platform::stat_of(path);
    return st && !S_ISLNK(st->st_mode) && st->st_mtime <= cutoff;
}

}  // namespace

// Reads an identifier out of a file or folder name, or gives nothing if the name doesn't have that
// shape. "com.foo.Bar.plist" yields "com.foo.Bar"; the case is kept, so callers lower it before
// comparing.
std::optional<std::string> bundle_id_of(std::string_view entry) {
    // The last two are this system's: launcher entries and user services named by the identifier.
    for (const std::string_view suffix : {".plist", ".savedState", ".binarycookies", ".desktop", ".service"})
        if (entry.ends_with(suffix)) {
            entry.remove_suffix(suffix.size());
            // At most one suffix is removed; a second one stays part of the identifier.
            break;
        }
    const auto parts = pieces(entry);
    // Counted after the suffix is gone, so "com.foo.plist" has only two pieces left and is
    // refused. The first piece must be two to six lower-case letters.
    if (parts.size() < 3 || parts[0].size() < 2 || parts[0].size() > 6) return std::nullopt;
    if (!std::all_of(parts[0].begin(), parts[0].end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    for (const auto p : parts) {
        if (p.empty()) return std::nullopt;
        for (const char c : p)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                return std::nullopt;
    }
    return std::string(entry);
}

// The first two pieces in lower case: "com.Foo.Bar" gives "com.foo". An id without a dot is its
// own vendor.
std::string vendor_of(std::string_view id) {
    const auto parts = pieces(id);
    return lower(parts.size() < 2 ? id : std::string(parts[0]) + "." + std::string(parts[1]));
}

// Takes the last piece that isn't a generic word and capitalises it: "com.foo.desktop" passes over
// "desktop" and becomes "Foo".
std::string display_name(std::string_view id) {
    const auto parts = pieces(id);
    std::optional<std::string_view> taken;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const auto l = lower(*it);
        if (std::find(std::begin(GENERIC), std::end(GENERIC), l) == std::end(GENERIC)) {
            taken = *it;
            break;
        }
    }
    // If the search got back to the leading piece, that piece says nothing about the application,
    // so the whole id is used: "com.app.client" becomes "Com.app.client".
    std::string text(!taken || (parts.size() > 2 && *taken == parts[0]) ? id : *taken);
    if (text.empty()) return text;
    // Identifiers are ASCII (bundle_id_of), so the first character is one byte.
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::vector<LibraryFolder> orphan_folders(const AppRoots& roots) {
    std::vector<LibraryFolder> out;
    for (const std::string_view name : {"Application Support", "Caches", "Preferences", "Containers", "HTTPStorages",
                                        "Logs", "Saved Application State", "WebKit", "Cookies", "LaunchAgents"})
        out.push_back({join(roots.user_library, name), name, false});
    // Folders under the user library are skipped here because the list above already chose which
    // of them to search; those that need administrator rights are left out altogether.
    for (auto& f : footprint_folders(roots))
        if (!f.needs_admin && !f.path.starts_with(join(roots.user_library, ""))) out.push_back(std::move(f));
    return out;
}

// Gathers ids from several sources, since an id missing here can make a present application's
// files look orphaned. The result is sorted, without duplicates, and keeps the case of each
// source.
std::vector<std::string> known_bundle_ids(const AppRoots& roots) {
    std::vector<std::string> ids;
    for (const auto& app : list(roots)) ids.push_back(app.bundle_id);
    std::vector<std::string> bundles;
    const std::vector<std::string> query{"kMDItemContentType == 'com.apple.application-bundle'"};
    // If the tool can't be run, its part is skipped and the other sources still fill the list.
    if (auto ran = platform::run_tool("mdfind", query)) {
        std::string_view out = ran->out;
        while (!out.empty()) {
            const auto nl = out.find('\n');
            auto line = out.substr(0, nl);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!line.empty()) bundles.emplace_back(line);
            // The last line may lack a newline; it has been stored by now, and there is nothing
            // left to cut off.
            if (nl == std::string_view::npos) break;
            out.remove_prefix(nl + 1);
        }
    }
    for (const auto& folder : {platform::rooted("system", "/System/Library/CoreServices"),
                               join(roots.system_library, "Application Support")})
        for (const auto& e : detail::list_folder(folder)) {
            const auto dot = e.name.rfind('.');
            if (dot != std::string::npos && e.name.substr(dot + 1) == "app") bundles.push_back(join(folder, e.name));
        }
    for (const auto& b : bundles)
        if (auto id = id_of_bundle(b)) ids.push_back(std::move(*id));
    for (const auto& entry : detail::read_entries(roots)) ids.push_back(entry.id);
    ids.emplace_back(OUR_ID);
    std::sort(ids.begin(), ids.end());
    // unique only drops neighbouring duplicates, so the sort has to come first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Groups old entries by identifier, ignoring case; the first spelling met supplies the id and
// display name. Folder order therefore decides which spelling is shown.
std::vector<Orphan> find(const std::vector<LibraryFolder>& folders, const std::vector<std::string>& known_ids,
                         std::int64_t now) {
    std::unordered_set<std::string> known, vendors;
    for (const auto& id : known_ids) {
        auto l = lower(id);
        // One known id shields its whole vendor: with "com.foo.bar" present, leftovers of
        // "com.foo.baz" are not reported. The com.apple ids need no vendor entry, because the loop
        // below skips that prefix outright.
        if (!l.starts_with("com.apple.")) vendors.insert(vendor_of(l));
        known.insert(std::move(l));
    }
    const std::int64_t cutoff = now - AGE_LIMIT;
    std::vector<Orphan> result;
    for (const auto& folder : folders) {
        for (const auto& entry : detail::list_folder(folder.path)) {
            const auto name = vusk_base::text::lossy_utf8(entry.name);
            const auto id = bundle_id_of(name);
            if (!id) continue;
            const auto i = lower(*id);
            if (i.starts_with("com.apple.") || vendors.contains(vendor_of(i)) || known_match(i, known)) continue;
            if (is_cli(pieces(i).back())) continue;
            const auto path = join(folder.path, entry.name);
            // Checked before measure, so entries that are too recent are never measured.
            if (!settled(path, cutoff)) continue;
            auto measured = measure(path);
            Leftover leftover{vusk_base::text::lossy_utf8(path), measured.bytes, std::string(folder.location),
                              LeftoverMatch::bundle_id, false, recommend::assess_app_component(folder.location),
                              std::move(measured.identity)};
            auto owner = std::find_if(result.begin(), result.end(),
                                      [&](const Orphan& o) { return lower(o.bundle_id) == i; });
            if (owner == result.end()) {
                result.push_back({*id, display_name(*id), 0, {}});
                // push_back may move the elements, so the iterator is taken afresh.
                owner = result.end() - 1;
            }
            owner->leftovers.push_back(std::move(leftover));
        }
    }
    settle(result);
    return result;
}

// Each folder carries the location label that the assessment of its leftovers later goes by;
// configuration, data and state share one.
std::vector<LibraryFolder> named_folders(const AppRoots& roots) {
    return {{roots.config, "Application Support"}, {roots.data, "Application Support"},
            {roots.state, "Application Support"}, {roots.cache, "Caches"}};
}

// Collects candidate names in lower case, so "Gimp" and "gimp" become one. Folders named by an
// identifier are left to find.
std::set<std::string, std::less<>> folder_names(const std::vector<LibraryFolder>& folders) {
    std::set<std::string, std::less<>> out;
    for (const auto& folder : folders)
        for (const auto& entry : detail::list_folder(folder.path)) {
            if (!entry.is_dir || entry.name.starts_with(".") || bundle_id_of(entry.name)) continue;
            auto name = lower(vusk_base::text::lossy_utf8(entry.name));
            if (std::find(std::begin(STANDARD), std::end(STANDARD), name) == std::end(STANDARD))
                out.insert(std::move(name));
        }
    return out;
}

// Sorts the candidates into names in use and names the package source offers but nothing here
// uses. A name found in neither set stays unreported, since nothing shows that it belongs to an
// application.
NamedApps named_apps(const AppRoots& roots, const std::set<std::string, std::less<>>& names) {
    NamedApps known;
    for (const auto& package : platform::dpkg::installed()) known.installed.insert(lower(package.name));
    known.installed.insert(lower(platform::places::IDENTITY));
    known.installed.insert("quindle");
    // Reads known.installed anew at each call, so the second call leaves out the names added from
    // the application list.
    const auto unknown = [&] {
        std::set<std::string, std::less<>> out;
        for (const auto& name : names)
            if (!known.installed.contains(name)) out.insert(name);
        return out;
    };
    if (unknown().empty()) return known;  // the applications are listed only when a name is still open
    for (const auto& app : list(roots))
        for (const auto& name : {app.name, app.bundle_id, app.package, file_stem(app.path),
                                 std::string(vusk_base::path::last_component(app.use_path))})
            if (!name.empty()) known.installed.insert(lower(name));
    const auto asked = unknown();
    // Only names still unexplained are looked up. A folder "gimp" with no installed match and a
    // section such as "graphics" ends up in offered; one in "libs" does not.
    for (auto& [package, section] : apt::sections(asked))
        if (std::find(std::begin(NOT_APPS), std::end(NOT_APPS), section) == std::end(NOT_APPS))
            known.offered.insert(package);
    return known;
}

// Expects both sets in lower case, as named_apps builds them. The lower-cased name serves as the
// orphan's id, while the first folder's own spelling is shown.
std::vector<Orphan> find_named(const std::vector<LibraryFolder>& folders, const NamedApps& known, std::int64_t now) {
    const std::int64_t cutoff = now - AGE_LIMIT;
    std::vector<Orphan> result;
    for (const auto& folder : folders)
        for (const auto& entry : detail::list_folder(folder.path)) {
            if (!entry.is_dir || entry.name.starts_with(".")) continue;
            const auto name = vusk_base::text::lossy_utf8(entry.name);
            const auto package = lower(name);
            if (!known.offered.contains(package) || known.installed.contains(package)) continue;
            // Built from the raw name, because the repaired text may no longer name the real file.
            const auto path = join(folder.path, entry.name);
            if (!settled(path, cutoff)) continue;
            auto owner = std::find_if(result.begin(), result.end(),
                                      [&](const Orphan& o) { return o.bundle_id == package; });
            if (owner == result.end()) {
                result.push_back({package, name, 0, {}});
                owner = result.end() - 1;
            }
            auto measured = measure(path);
            owner->leftovers.push_back({vusk_base::text::lossy_utf8(path), measured.bytes,
                                        std::string(folder.location), LeftoverMatch::name, false,
                                        recommend::assess_app_component(folder.location),
                                        std::move(measured.identity)});
        }
    settle(result);
    return result;
}

// Expects lists that are already settled and only orders them again; orphans are not combined
// across the two. On equal sizes those found by identifier come first.
std::vector<Orphan> merged(std::vector<Orphan> by_id, std::vector<Orphan> by_name) {
    by_id.insert(by_id.end(), std::make_move_iterator(by_name.begin()), std::make_move_iterator(by_name.end()));
    std::stable_sort(by_id.begin(), by_id.end(), [](const Orphan& a, const Orphan& b) { return a.bytes > b.bytes; });
    return by_id;
}

}  // namespace vusk_core::apps::orphans
