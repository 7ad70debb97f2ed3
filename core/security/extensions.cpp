/*
 * Builds the list of browser extensions found for the user and rates each one. list() gathers
 * entries from three readers: Chromium profile folders, Firefox's extensions.json and the text
 * that pluginkit prints. The first two take permissions and host patterns from JSON, word them
 * through powers_for() and let advise() set the level and summary, while the Safari reader fills
 * in fixed values. list() then joins entries with the same browser and id and sorts the result by
 * level and name. Input that cannot be read or parsed is skipped, so it shows up as missing
 * entries.
 */
#include <vusk_core/security/extensions.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>

#include <rapidjson/pointer.h>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/reader.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/browsers.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/security/tool.hpp>

#include "common.hpp"

namespace vusk_core::security::extensions {

namespace {

// A manifest is a few kilobytes; Firefox's list of every add-on and Chromium's Local State a few megabytes.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{16} << 20;

namespace fs = std::filesystem;
using vusk_base::json::Document;
using vusk_base::json::Value;

// One permission and the words shown for it. The sensitive flag does not change what powers_for()
// returns; advise() alone reads it, to choose the stronger summary.
struct Power {
    std::string_view permission;
    std::string_view power;
    bool sensitive;
};
// Row order is output order: powers_for() walks this table, and advise() may use the first
// resulting power as the whole summary. A row moved up can therefore change what the user reads
// first.
constexpr Power POWERS[] = {{"debugger", "Control pages as a debugger", true},
                            {"proxy", "Send your traffic through a proxy", true},
                            {"nativeMessaging", "Talk to apps on this computer", true},
                            {"cookies", "Read and change cookies", true},
                            {"webRequestBlocking", "Change web traffic", true},
                            {"webRequest", "See web traffic", true},
                            {"history", "Read your browsing history", true},
                            {"clipboardRead", "Read the clipboard", true},
                            {"management", "Manage other extensions", true},
                            {"desktopCapture", "Capture the screen", false},
                            {"tabCapture", "Capture tabs", false},
                            {"downloads", "Manage downloads", false},
                            {"geolocation", "Know your location", false},
                            {"tabs", "See your open tabs", false},
                            {"bookmarks", "Read and change bookmarks", false}};

// Matched as substrings of a manifest's update_url, so the scheme in front and whatever follows do
// not matter.
constexpr std::string_view STORES[] = {"clients2.google.com/service/update2/crx",
                                       "edge.microsoft.com/extensionwebstorebase", "extension-updates.opera.com"};

bool holds(std::span<const std::string> list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Gives nothing when the file cannot be read within the size limit or does not parse; callers
// treat both alike. Invalid UTF-8 is replaced before parsing, so one bad byte in a name need not
// cost the whole document.
std::optional<Document> read_json(const std::string& path) {
    auto bytes = vusk_base::fs::read_regular_file(path, MAX_MANIFEST_BYTES);
    if (!bytes) return std::nullopt;
    std::string text = vusk_base::text::lossy_utf8(*bytes);
    // A byte order mark is not JSON and would make the parse fail, so leading ones are dropped,
    // even when repeated.
    std::string_view rest = text;
    while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    auto doc = vusk_base::json::parse(rest);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// Null for a value that is not an object as well as for a missing key. The type check has to come
// first, because RapidJSON's FindMember requires an object. The pointer refers into the document,
// which must outlive it.
const Value* member(const Value& v, const char* key) {
    if (!v.IsObject()) return nullptr;
    const auto it = v.FindMember(key);
    return it == v.MemberEnd() ? nullptr : &it->value;
}

// Accepts null, so it can wrap member() or at_pointer() directly; a value of another type counts
// as absent.
std::optional<std::string> text(const Value* v) {
    if (!v || !v->IsString()) return std::nullopt;
    return std::string(vusk_base::json::text_of(*v));
}

// Elements that are not strings are skipped and the rest kept; an absent or non-array value gives
// an empty list.
std::vector<std::string> string_list(const Value* v) {
    std::vector<std::string> out;
    if (!v || !v->IsArray()) return out;
    for (const auto& e : v->GetArray())
        if (e.IsString()) out.emplace_back(vusk_base::json::text_of(e));
    return out;
}

// Follows a path such as "/userPermissions/origins" and gives null as soon as a step is missing,
// so nested values need no check at each level.
const Value* at_pointer(const Value& root, const char* pointer) {
    return rapidjson::Pointer(pointer).Get(root);
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// does not.
bool is_folder(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_regular(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A missing or unreadable folder gives an empty list, and an error midway ends the walk with what
// was gathered so far. The order is whatever the file system returns, so callers must not rely on
// it.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

// Filters out other folders lying beside the extensions: the name must be exactly 32 characters,
// all from a to z.
bool is_extension_id(std::string_view name) {
    return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Folds A to Z only and compares other bytes exactly, so the result does not depend on the locale.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return l(x) == l(y);
           });
}

// Resolves a "__MSG_key__" name through the extension's locale files, trying default_locale first
// and then the English ones. A blank name, or a key with no usable message in them, gives the
// fixed placeholder text.
std::string chromium_name(const Value& manifest, const fs::path& version_folder) {
    const std::string n = text(member(manifest, "name")).value_or(std::string());
    // The length check guards the subtraction below: "__MSG__" has 7 characters and passes both
    // affix tests because they overlap, and 7 - 8 would wrap around. For "__MSG_appName__", 15
    // characters, the key is the 7 from position 6, "appName".
    if (n.size() >= 8 && n.starts_with("__MSG_") && n.ends_with("__")) {
        const std::string_view key = std::string_view(n).substr(6, n.size() - 8);
        std::vector<std::string> locales;
        if (auto d = text(member(manifest, "default_locale"))) locales.push_back(*d);
        for (const char* l : {"en", "en_US", "en_GB"}) locales.emplace_back(l);
        for (const auto& locale : locales) {
            auto messages = read_json((version_folder / "_locales" / locale / "messages.json").string());
            if (!messages || !messages->root().IsObject()) continue;
            for (const auto& m : messages->root().GetObject()) {
                // Message keys match whatever their case, so "appName" finds "APPNAME".
                if (!ascii_equal_nocase(vusk_base::json::text_of(m.name), key)) continue;
                if (auto message = text(member(m.value, "message"))) {
                    const auto trimmed = detail::trim(*message);
                    if (!trimmed.empty()) return std::string(trimmed);
                }
                // The first matching key settles this locale; if its message is missing or blank,
                // the next locale is tried.
                break;
            }
        }
        return "An unnamed extension";
    }
    const auto trimmed = detail::trim(n);
    return trimmed.empty() ? std::string("An unnamed extension") : std::string(trimmed);
}

// Appends one entry for each extension in each profile under data, so an extension in two profiles
// appears twice until list() joins them. Local State only supplies display names: without it,
// profiles are still found and go by their folder names.
void chromium(std::string_view browser, const fs::path& data, std::vector<Extension>& out) {
    std::map<std::string, std::string> labels;
    if (auto state = read_json((data / "Local State").string()))
        if (const auto* cache = at_pointer(state->root(), "/profile/info_cache"); cache && cache->IsObject())
            for (const auto& m : cache->GetObject())
                if (auto name = text(member(m.value, "name")))
                    labels.emplace(std::string(vusk_base::json::text_of(m.name)), *name);
    for (const auto& profile : entries(data)) {
        // Having an Extensions folder is what makes an entry a profile here; other files and
        // folders in the data folder drop out.
        if (!is_folder(profile / "Extensions")) continue;
        const std::string folder = profile.filename().string();
        const auto label_it = labels.find(folder);
        const std::string label = vusk_base::text::lossy_utf8(label_it == labels.end() ? folder : label_it->second);
        for (const auto& id_folder : entries(profile / "Extensions")) {
            const std::string id = id_folder.filename().string();
            if (!is_extension_id(id)) continue;
            std::optional<fs::path> chosen;
            std::vector<std::uint64_t> best;
            // An id folder can hold several version folders. The highest version_key() wins, and
            // folders without a manifest do not compete, even with a higher number. On equal keys
            // the later one read replaces the earlier.
            for (const auto& candidate : entries(id_folder)) {
                if (!is_regular(candidate / "manifest.json")) continue;
                auto key = version_key(candidate.filename().string());
                if (!chosen || !(key < best)) chosen = candidate, best = std::move(key);
            }
            if (!chosen) continue;
            auto manifest = read_json((*chosen / "manifest.json").string());
            // Themes are manifests with a "theme" member and are left out, whatever else they
            // contain.
            if (!manifest || !manifest->root().IsObject() || member(manifest->root(), "theme")) continue;
            const Value& m = manifest->root();
            const auto permissions = string_list(member(m, "permissions"));
            auto hosts = string_list(member(m, "host_permissions"));
            // Host patterns can also sit among the plain permissions, as in older manifests, so
            // those are picked out and added to the hosts.
            for (const auto& p : permissions)
                if (detail::contains(p, "://") || p == "<all_urls>") hosts.push_back(p);
            if (const auto* scripts = member(m, "content_scripts"); scripts && scripts->IsArray())
                for (const auto& script : scripts->GetArray())
                    for (auto& pattern : string_list(member(script, "matches"))) hosts.push_back(std::move(pattern));
            Extension e;
            e.browser = std::string(browser);
            e.profiles = {label};
            e.id = id;
            e.name = chromium_name(m, *chosen);
            e.version = text(member(m, "version"));
            e.all_sites = std::any_of(hosts.begin(), hosts.end(), [](const auto& h) { return covers_every_site(h); });
            const auto update = text(member(m, "update_url"));
            // A manifest without an update_url counts as coming from outside a store.
            e.from_store = update && std::any_of(std::begin(STORES), std::end(STORES),
                                                 [&](auto s) { return detail::contains(*update, s); });
            e.powers = powers_for(permissions, e.all_sites);
            e.path = vusk_base::text::lossy_utf8(chosen->string());
            // Has to come after from_store, all_sites and powers are set, since advise() reads all
            // three.
            advise(e, permissions);
            out.push_back(std::move(e));
        }
    }
}

// Appends one entry per extension in each profile that has a readable extensions.json; other
// entries of the folder fail that read and are skipped.
void firefox(const fs::path& profiles, std::vector<Extension>& out) {
    for (const auto& profile : entries(profiles)) {
        auto doc = read_json((profile / "extensions.json").string());
        if (!doc) continue;
        const std::string folder = vusk_base::text::lossy_utf8(profile.filename().string());
        // The label is what follows the first dot: "abc.default-release" becomes
        // "default-release". A folder without a dot keeps its full name.
        const auto dot = folder.find('.');
        const std::string label = dot == std::string::npos ? folder : folder.substr(dot + 1);
        const auto* addons = member(doc->root(), "addons");
        if (!addons || !addons->IsArray()) continue;
        for (const auto& a : addons->GetArray()) {
            // A missing type compares unequal to "extension", so such add-ons are skipped along
            // with themes.
            if (!a.IsObject() || text(member(a, "type")) != "extension") continue;
            const auto location = text(member(a, "location"));
            // Add-ons in these locations belong to the browser itself and are not listed. One with
            // no location is kept.
            if (location == "app-builtin" || location == "app-system-addons" || location == "app-system-defaults")
                continue;
            const auto permissions = string_list(at_pointer(a, "/userPermissions/permissions"));
            const auto origins = string_list(at_pointer(a, "/userPermissions/origins"));
            Extension e;
            e.browser = "Firefox";
            e.profiles = {label};
            e.id = text(member(a, "id")).value_or(std::string());
            e.name = text(at_pointer(a, "/defaultLocale/name")).value_or(e.id);
            e.version = text(member(a, "version"));
            e.path = text(member(a, "path")).value_or(std::string());
            e.all_sites = std::any_of(origins.begin(), origins.end(), [](const auto& o) { return covers_every_site(o); });
            const auto* signed_state = member(a, "signedState");
            // A missing state, one that is not an integer, or one below 2 counts as outside the
            // store.
            e.from_store = signed_state && signed_state->IsInt64() && signed_state->GetInt64() >= 2;
            e.powers = powers_for(permissions, e.all_sites);
            advise(e, permissions);
            out.push_back(std::move(e));
        }
    }
}

}  // namespace

bool covers_every_site(std::string_view pattern) {
    if (pattern == "<all_urls>") return true;
    const auto scheme = pattern.find("://");
    if (scheme == std::string_view::npos) return false;
    const auto rest = pattern.substr(scheme + 3);
    return rest.substr(0, rest.find('/')) == "*";
}

// Site access comes first, then the table's order, whatever order the manifest used. Permissions
// the table does not know add nothing.
std::vector<std::string> powers_for(std::span<const std::string> permissions, bool all_sites) {
    std::vector<std::string> out;
    if (all_sites) out.emplace_back("Read and change every site you visit");
    for (const auto& row : POWERS) {
        if (!holds(permissions, row.permission)) continue;
        // Changing traffic covers seeing it, so with both permissions only the stronger line is
        // shown.
        if (row.permission == "webRequest" && holds(permissions, "webRequestBlocking")) continue;
        out.emplace_back(row.power);
    }
    return out;
}

// Sets level and summary from from_store, all_sites and powers, which must already be filled in.
// The raw permissions are passed as well because powers holds only display text, without the
// sensitive flag.
void advise(Extension& e, std::span<const std::string> permissions) {
    const bool sensitive = std::any_of(std::begin(POWERS), std::end(POWERS),
                                       [&](const Power& p) { return p.sensitive && holds(permissions, p.permission); });
    if (e.from_store && e.all_sites) {
        e.level = Level::review;
        e.summary = sensitive ? "Can read and change every site you visit, and more besides. Keep it only if you use it."
                              : "Can read and change every site you visit. Fine for a tool you trust.";
    } else if (e.from_store) {
        // A sensitive permission does not raise the level in this branch: a store extension with
        // only "cookies" is info, with the summary "Read and change cookies.".
        e.level = e.powers.empty() ? Level::good : Level::info;
        e.summary = e.powers.empty() ? "Asks for little, and cannot read the sites you visit." : e.powers.front() + ".";
    } else if (e.all_sites) {
        e.level = Level::risk;
        e.summary = "Installed from outside a web store, and can read and change every site you visit.";
    } else {
        e.level = Level::review;
        e.summary = "Installed from outside a web store.";
    }
}

// Splits at "." and "_" into numbers that compare left to right, so "1.10.0_0" gives {1, 10, 0, 0}
// and ranks above "1.9.3_0", which plain text order would reverse. When one key is a prefix of
// another the shorter is smaller, so "2.0" comes before "2.0.0". An empty name gives an empty key,
// lower than any other.
std::vector<std::uint64_t> version_key(std::string_view name) {
    std::vector<std::uint64_t> key;
    if (name.empty()) return key;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed like the others; "1." therefore
    // gives {1, 0}.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.' && name[i] != '_') continue;
        std::string_view piece = name.substr(start, i - start);
        // from_chars does not accept a leading plus sign.
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        // A piece that is empty, not wholly digits or too large for 64 bits counts as 0 but keeps
        // its place, so later pieces stay aligned.
        key.push_back(piece.empty() || ec != std::errc{} || end != piece.data() + piece.size() ? 0 : n);
        start = i + 1;
    }
    return key;
}

// Reads pluginkit's listing: a line "id(version)" opens an item, and the "key = value" lines after
// it fill in that item. Other lines are ignored.
std::vector<Extension> read_pluginkit(std::string_view text) {
    struct Found {
        std::string id, version, path, display;
    };
    std::vector<Found> found;
    for (auto raw : detail::lines_of(text)) {
        auto line = detail::trim(raw);
        if (const auto eq = line.find(" = "); eq != std::string_view::npos) {
            // Attributes before the first item have nothing to belong to.
            if (found.empty()) continue;
            const auto key = detail::trim(line.substr(0, eq));
            const auto value = detail::trim(line.substr(eq + 3));
            if (key == "Path") found.back().path = std::string(value);
            else if (key == "Display Name") found.back().display = std::string(value);
            continue;
        }
        // Removes the status sign in front of the id and the blanks after it.
        while (!line.empty() && std::string_view(" !+-=?").find(line.front()) != std::string_view::npos)
            line.remove_prefix(1);
        const auto open = line.find('(');
        // The line must end with the closing bracket and have an id before the first opening one.
        // In "com.example.Bare()" the brackets are empty, so the version stays unset.
        if (line.empty() || !line.ends_with(")") || open == std::string_view::npos || open == 0) continue;
        found.push_back({std::string(detail::trim(line.substr(0, open))),
                         std::string(line.substr(open + 1, line.size() - open - 2)), {}, {}});
    }
    std::vector<Extension> out;
    for (auto& f : found) {
        Extension e;
        e.browser = "Safari";
        // Copies the id where there is no display name, so this must stay ahead of the move on the
        // next line.
        e.name = f.display.empty() ? f.id : f.display;
        e.id = std::move(f.id);
        if (!f.version.empty()) e.version = std::move(f.version);
        e.from_store = true;
        e.path = std::move(f.path);
        e.level = Level::info;
        e.summary = "Safari asks before it lets this read a site.";
        out.push_back(std::move(e));
    }
    return out;
}

// Browsers that are not installed contribute nothing, and a pluginkit that gives no output is read
// as empty text.
std::vector<Extension> list() {
    const std::string home = detail::home_folder();
    const fs::path config = platform::places::base_folder(platform::places::Base::config, home);
    std::vector<Extension> all;
    for (const auto& b : browsers::CHROMIUM_FAMILY) chromium(b.name, config / b.folder, all);
    firefox(fs::path(detail::join(home, ".mozilla/firefox")), all);
    const std::vector<std::string> args{"-mAvvv", "-p", "com.apple.Safari.web-extension"};
    for (auto& e : read_pluginkit(tool("pluginkit", args).value_or(std::string()))) all.push_back(std::move(e));

    std::vector<Extension> merged;
    for (auto& e : all) {
        // The first entry met for a browser and id keeps its name, version and advice; later ones
        // add only profile labels it does not have yet. The same id in another browser stays a
        // separate entry.
        auto kept = std::find_if(merged.begin(), merged.end(),
                                 [&](const Extension& m) { return m.browser == e.browser && m.id == e.id; });
        if (kept == merged.end()) {
            merged.push_back(std::move(e));
            continue;
        }
        for (auto& p : e.profiles)
            if (!holds(kept->profiles, p)) kept->profiles.push_back(std::move(p));
    }
    // Names are folded once, and positions are sorted instead of the entries, so keys[i] still
    // belongs to merged[i] during the sort. Entries equal in level and name keep the order they
    // were found in.
    std::vector<std::string> keys;
    for (const auto& e : merged) keys.push_back(detail::lower(e.name));
    std::vector<std::size_t> order(merged.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int ra = rank_of(merged[a].level), rb = rank_of(merged[b].level);
        return ra != rb ? ra < rb : keys[a] < keys[b];
    });
    std::vector<Extension> out;
    for (auto i : order) out.push_back(std::move(merged[i]));
    return out;
}

}  // namespace vusk_core::security::extensions
