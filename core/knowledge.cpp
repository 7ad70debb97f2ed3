/*
 * Decides what a path in the home folder holds and whether it may be cleaned, and finds the cache
 * folders that browser-engine applications keep. judge asks three sources in turn: the fixed
 * table, the shape of a browser cache on disk, and the applications recorded in RunningApps. The
 * first source that knows the path gives the label and the rating; an open owner then raises the
 * rating to protected. RunningApps has to be filled before judge is called. The code only reads
 * the disk and changes nothing there.
 */
#include <vusk_core/knowledge.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/plist.hpp>

#include "query/folded_names.hpp"

namespace vusk_core::knowledge {
namespace {

using S = Safety;
constexpr auto P = Safety::protected_;

// Paths are relative to the home folder and have no slash at either end, because rule_for compares
// them with a trimmed path. The applications of a row are keys for RunningApps::open, tried from
// left to right, so an identifier and a name can both stand there. The table is static since
// rule_for hands out pointers into it.
const std::vector<KnowledgeRule>& rules() {
    static const std::vector<KnowledgeRule> table = {
        {"Library/Caches/com.apple.nsurlsessiond", "Downloads in progress", "macOS's own downloads in progress, including system and app updates.", {}, P},
        {"Library/Caches/com.apple.SoftwareUpdate", "macOS updates", "A macOS update being prepared by its Software Update.", {}, P},
        {"Library/Caches/com.apple.appstoreagent", "App Store downloads", "Apps the Mac App Store was downloading or installing.", {}, P},
        {"Library/Caches/storedownloadd", "App Store downloads", "Apps the Mac App Store was downloading or installing.", {}, P},
        {"Library/Caches/CloudKit", "iCloud sync state", "iCloud's own record of what a Mac synced.", {}, P},
        {"Library/Caches/com.apple.bird", "iCloud Drive sync state", "iCloud Drive's own record of what a Mac synced.", {}, P},
        {"Library/Caches/com.apple.akd", "Apple Account sign-in", "A Mac's sign-in cache for your Apple Account.", {}, P},
        {"Library/Caches/com.apple.appleaccountd", "Apple Account", "A Mac's record of your Apple Account's details.", {}, P},
        {"Library/Caches/com.apple.containermanagerd", "App container records", "macOS's own bookkeeping for app containers.", {}, P},
        {"Library/Caches/com.apple.cache_delete", "Purgeable space records", "macOS's own record of the space it can free by itself.", {}, P},
        {"Library/Caches/TemporaryItems", "Files being written", "Files apps are writing right now.", {}, P},
        {"Library/Caches/com.spotify.client", "Spotify's cache", "Can include songs and podcasts saved for offline listening, which download again.", {"com.spotify.client", "Spotify"}, S::review},
        {"Library/Application Support/Spotify/PersistentCache", "Spotify's saved music", "Songs and podcasts saved for offline listening, and Spotify's streaming cache.", {"com.spotify.client", "Spotify"}, S::review},
        {"Library/Caches/com.apple.Safari", "Safari's cache", "Pages and images Safari downloads again.", {"com.apple.Safari", "Safari"}, S::safe},
        {"Library/Caches/com.apple.Safari.SafeBrowsing", "Safe Browsing list", "Safari fetches its list of dangerous sites again.", {"com.apple.Safari", "Safari"}, S::safe},
        {"Library/Caches/Google/Chrome", "Chrome's cache", "Pages and images Chrome downloads again.", {"com.google.Chrome", "Google Chrome"}, S::safe},
        {"Library/Caches/Microsoft Edge", "Edge's cache", "Pages and images Edge downloads again.", {"com.microsoft.edgemac", "Microsoft Edge"}, S::safe},
        {"Library/Caches/BraveSoftware", "Brave's cache", "Pages and images Brave downloads again.", {"com.brave.Browser", "Brave Browser"}, S::safe},
        {"Library/Caches/Firefox", "Firefox's cache", "Pages and images Firefox downloads again.", {"org.mozilla.firefox", "Firefox"}, S::safe},
        {"Library/Caches/company.thebrowser.Browser", "Arc's cache", "Pages and images Arc downloads again.", {"company.thebrowser.Browser", "Arc"}, S::safe},
        {"Library/Caches/com.operasoftware.Opera", "Opera's cache", "Pages and images Opera downloads again.", {"com.operasoftware.Opera", "Opera"}, S::safe},
        {"Library/Caches/com.vivaldi.Vivaldi", "Vivaldi's cache", "Pages and images Vivaldi downloads again.", {"com.vivaldi.Vivaldi", "Vivaldi"}, S::safe},
        {"Library/Caches/GeoServices", "Map tiles", "Maps downloads its tiles again.", {"com.apple.Maps", "Maps"}, S::safe},
        {"Library/Caches/com.apple.helpd", "Help pages", "macOS's help pages, which it fetches again.", {}, S::safe},
        {"Library/Caches/com.apple.Music", "Music's artwork cache", "Artwork and previews Music downloads again. Your library is elsewhere.", {"com.apple.Music", "Music"}, S::safe},
        {"Library/Caches/com.apple.Photos", "Photos' cache", "Working files Photos rebuilds. Your photos are in the library.", {"com.apple.Photos", "Photos"}, S::safe},
        {"Library/Caches/com.tinyspeck.slackmacgap", "Slack's cache", "Images and files Slack downloads again.", {"com.tinyspeck.slackmacgap", "Slack"}, S::safe},
        {"Library/Caches/us.zoom.xos", "Zoom's cache", "Working files Zoom rebuilds. Recordings are elsewhere.", {"us.zoom.xos", "zoom.us"}, S::safe},
        {"Library/Caches/com.hnc.Discord", "Discord's cache", "Images and media Discord downloads again.", {"com.hnc.Discord", "Discord"}, S::safe},
        {"Library/Caches/com.microsoft.teams2", "Teams' cache", "Working files Teams downloads again.", {"com.microsoft.teams2", "Microsoft Teams"}, S::safe},
        {"Library/Caches/com.figma.Desktop", "Figma's cache", "Files Figma downloads again from your account.", {"com.figma.Desktop", "Figma"}, S::safe},
        {"Library/Application Support/MobileSync/Backup", "Device backup", "A backup of an iPhone or iPad. Only this computer has it; keep the ones you may need to restore.", {}, S::review},
        {"Library/iTunes/iPhone Software Updates", "iPhone software", "iOS installers, downloaded again when a device needs one.", {}, S::safe},
        {"Library/iTunes/iPad Software Updates", "iPad software", "iPadOS installers, downloaded again when a device needs one.", {}, S::safe},
        {"Library/Application Support/Adobe/Common/Media Cache Files", "Adobe media cache", "Audio and preview files Premiere Pro and After Effects rebuild when a project opens.", {"Adobe Premiere Pro", "Adobe After Effects", "Adobe Media Encoder", "Adobe Audition"}, S::safe},
        // Where the same applications keep their caches on Linux.
        {".cache/google-chrome", "Chrome's cache", "Pages and images Chrome downloads again.", {"com.google.Chrome", "Google Chrome"}, S::safe},
        {".cache/mozilla/firefox", "Firefox's cache", "Pages and images Firefox downloads again.", {"org.mozilla.firefox", "Firefox"}, S::safe},
        {".cache/BraveSoftware", "Brave's cache", "Pages and images Brave downloads again.", {"com.brave.Browser", "Brave Browser"}, S::safe},
        {".cache/microsoft-edge", "Edge's cache", "Pages and images Edge downloads again.", {"com.microsoft.edgemac", "Microsoft Edge"}, S::safe},
        {".cache/vivaldi", "Vivaldi's cache", "Pages and images Vivaldi downloads again.", {"com.vivaldi.Vivaldi", "Vivaldi"}, S::safe},
        {".cache/opera", "Opera's cache", "Pages and images Opera downloads again.", {"com.operasoftware.Opera", "Opera"}, S::safe},
        {".cache/spotify", "Spotify's cache", "Can include songs and podcasts saved for offline listening, which download again.", {"com.spotify.client", "Spotify"}, S::review},
    };
    return table;
}

// One folder name under which a profile keeps a cache. The pattern has no leading slash, as
// ends_with_step asks for that slash itself, and it may span two folders, as "Service
// Worker/CacheStorage" does.
struct CacheKind {
    std::string_view pattern;
    Safety safety;
    std::string_view why;
};

// No pattern here is the tail of another at a folder boundary, so the order of the rows decides
// nothing. A row for "CacheStorage" alone would change that: it also matches the end of "Service
// Worker/CacheStorage", and the earlier of the two rows would win.
constexpr CacheKind CACHE_KINDS[] = {
    {"Cache", S::safe, "Pages and files the app downloads again."},
    {"Code Cache", S::safe, "Compiled scripts the app rebuilds."},
    {"GPUCache", S::safe, "Graphics shaders the app rebuilds."},
    {"DawnCache", S::safe, "Graphics shaders the app rebuilds."},
    {"DawnGraphiteCache", S::safe, "Graphics shaders the app rebuilds."},
    {"DawnWebGPUCache", S::safe, "Graphics shaders the app rebuilds."},
    {"GrShaderCache", S::safe, "Graphics shaders the app rebuilds."},
    {"ShaderCache", S::safe, "Graphics shaders the app rebuilds."},
    {"CachedData", S::safe, "Compiled scripts the app rebuilds."},
    {"Service Worker/CacheStorage", S::review, "Offline copies of web apps and sites. They download again, but work offline only after that."},
    {"Service Worker/ScriptCache", S::safe, "Scripts web apps download again."},
};

// Full Unicode lower-casing, as application names are compared.
std::string lower(std::string_view s) { return query::detail::fold_full(s); }

using vusk_base::path::trim_slashes;

// Gives none for the home folder itself and for anything outside it. With home "/h",
// "/h/Library/Caches" gives "Library/Caches", while "/h2/x" gives none because '2' follows "/h".
// The size test comes first to keep path[home.size()] in bounds. The result is a view into `path`.
std::optional<std::string_view> home_relative(std::string_view path, std::string_view home) {
    home = trim_slashes(home);
    if (path.size() <= home.size() + 1 || !path.starts_with(home) || path[home.size()] != '/') return std::nullopt;
    return trim_slashes(path.substr(home.size() + 1));
}

bool is_file(const std::string& p) { return platform::is_file_following(p); }
bool is_dir(const std::string& p) { return platform::is_folder_following(p); }

bool is_link(const std::string& p) {
    const auto st = platform::stat_of(p);
    return st && S_ISLNK(st->st_mode);
}
// A folder (links followed) that is not itself a link.
bool is_real_dir(const std::string& p) { return is_dir(p) && !is_link(p); }

// The components of `path` below `base` (both absolute texts), when `path` is `base` or lies below it.
std::optional<std::vector<std::string_view>> below(std::string_view path, std::string_view base) {
    // The character after the base must be a slash: "/h/.cachet" starts with "/h/.cache" but is
    // not below it. An equal path passes and yields an empty list, which callers have to tell
    // apart from none.
    base = trim_slashes(base);
    if (path.size() < base.size() || !path.starts_with(base) || (path.size() > base.size() && path[base.size()] != '/'))
        return std::nullopt;
    // The parts are views into `path`, not into `base`, so a caller may pass a temporary as the
    // base but must keep the path alive.
    std::vector<std::string_view> parts;
    auto rest = path.substr(base.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        // Empty components are dropped: in "/chromium//Default" the slash at 0 is skipped,
        // "chromium" is added, the second slash is skipped and "Default" is added.
        if (slash != 0) parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

// The folders where applications keep their own data: Application Support, and its Linux counterpart.
std::vector<std::string> support_folders(std::string_view home) {
    return {std::string(trim_slashes(home)) + "/Library/Application Support", config_folder(home)};
}

// A file named "Local State" is proof enough. "Preferences" is a common name, so it counts only
// together with one of four folders that a browser engine creates.
bool is_browser_data(const std::string& folder) {
    if (is_file(folder + "/Local State")) return true;
    if (!is_file(folder + "/Preferences")) return false;
    for (const char* sub : {"/Code Cache", "/GPUCache", "/Local Storage", "/Session Storage"})
        if (is_dir(folder + sub)) return true;
    return false;
}

std::optional<std::string> cache_bundle_id(std::string_view rel) {
    constexpr std::string_view prefix = "Library/Caches/";
    if (rel.size() < prefix.size() || !rel.starts_with(prefix)) return std::nullopt;
    auto rest = rel.substr(prefix.size());
    rest = rest.substr(0, rest.find('/'));
    if (rest.find('.') == std::string_view::npos) return std::nullopt;
    return std::string(rest);
}

// The first folder below the XDG cache folder on the way to `path`: applications name their folder there after
// themselves ("chromium" of ~/.cache/chromium/Default), as they name theirs in Library/Caches by identifier.
std::optional<std::string> xdg_cache_owner(std::string_view path, std::string_view home) {
    const auto parts = below(path, xdg_folder(platform::places::Base::cache, home));
    if (!parts || parts->empty()) return std::nullopt;
    return std::string(parts->front());
}

struct CacheOwner {
    std::string owner;
    Safety safety;
    std::string_view why;
};


// True when `path` ends with "/" and `tail`.
bool ends_with_step(std::string_view path, std::string_view tail) {
    // The size test is strict so that a character before the tail exists. That character keeps
    // "Code Cache" from matching the kind "Cache": a space stands there, not a slash.
    return path.size() > tail.size() && path.ends_with(tail) && path[path.size() - tail.size() - 1] == '/';
}

std::optional<CacheOwner> cache_kind_of(std::string_view path, std::string_view home) {
    // The first kind whose name ends the path decides; most paths end with none, and the place test below
    // reads the environment.
    const auto kind = std::find_if(std::begin(CACHE_KINDS), std::end(CACHE_KINDS),
                                   [&](const CacheKind& k) { return ends_with_step(path, k.pattern); });
    if (kind == std::end(CACHE_KINDS)) return std::nullopt;
    const auto config = config_folder(home);
    const auto in_config = below(path, config);
    if (path.find("/Library/Application Support/") == std::string_view::npos && (!in_config || in_config->empty()))
        return std::nullopt;
    // Cuts off the pattern and the slash before it, which leaves the folder that may be the
    // profile: ".../Vendor/Browser/Default/Code Cache" becomes ".../Vendor/Browser/Default", and
    // `up` is ".../Vendor/Browser".
    const std::string dir(path.substr(0, path.size() - kind->pattern.size() - 1));
    const std::string up(vusk_base::path::parent_of(dir));
    // The parent is tried first. A profile with Preferences and a Code Cache passes
    // is_browser_data on its own, so the other order would make "Default" the owner, name the
    // cache after it and look for the lock in the wrong folder.
    if (is_file(dir + "/Preferences") && is_dir(up) && is_browser_data(up)) return CacheOwner{up, kind->safety, kind->why};
    if (is_browser_data(dir)) return CacheOwner{dir, kind->safety, kind->why};
    return std::nullopt;
}

// Derives a readable name from the place of the data folder. Below a support folder, a single part
// is kept with its hyphens, "Vendor/My-App" gives "My App", and three or more parts give the
// first. The support folder itself has no parts and gives "The app".
std::string owner_name(std::string_view owner, std::string_view home) {
    std::vector<std::string> parts;
    std::optional<std::vector<std::string_view>> rel;
    for (const auto& base : support_folders(home))
        if (!rel) rel = below(owner, base);
    if (rel) {
        for (const auto part : *rel) parts.emplace_back(part);
    } else {
        // Outside Application Support: the owner folder's own name.
        const auto slash = owner.rfind('/');
        parts.emplace_back(owner.substr(slash == std::string_view::npos ? 0 : slash + 1));
    }
    if (parts.empty()) return "The app";
    if (parts.size() == 1) return parts[0];
    if (parts.size() == 2) {
        if (parts[0] == "Google" && parts[1] == "Chrome") return "Google Chrome";
        std::string name = parts[1];
        std::replace(name.begin(), name.end(), '-', ' ');
        return name;
    }
    return parts[0];
}

// The SingletonLock link of a running browser points to text like "host-1234" and not to a file;
// the number after the last hyphen is the process. Splitting at the last one copes with a host
// name that has hyphens, as in "my-mac-1234".
bool lock_says_running(const std::string& owner) {
    char buf[4096];
    const auto n = ::readlink((owner + "/SingletonLock").c_str(), buf, sizeof buf - 1);
    if (n < 0) return false;
    const std::string_view target(buf, static_cast<std::size_t>(n));
    const auto dash = target.rfind('-');
    std::string_view tail = dash == std::string_view::npos ? target : target.substr(dash + 1);
    // from_chars accepts no plus sign, so "host-+1234" needs it removed first.
    if (!tail.empty() && tail.front() == '+') tail.remove_prefix(1);
    std::int32_t pid = 0;
    const auto r = std::from_chars(tail.data(), tail.data() + tail.size(), pid);
    // When the text names no usable process the answer is yes, so that the cache is held back and
    // not offered. That covers an empty number, trailing characters and a value beyond 32 bits.
    // Zero must not reach kill, where it means the caller's whole process group.
    if (r.ec != std::errc{} || r.ptr != tail.data() + tail.size() || pid <= 0) return true;
    // Signal 0 delivers nothing and only tests that the process exists. EPERM proves existence as
    // well: the process is there but may not be signalled.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Sorts paths component by component, as a folder listing reads.
bool component_less(const std::string& a, const std::string& b) {
    // Plain text order would put "/a/Foo Bar" before "/a/Foo/x", since a space sorts below a
    // slash. By components "Foo" comes first, being a prefix of "Foo Bar", so the contents of one
    // folder stay together.
    const auto pa = below(a, ""), pb = below(b, "");
    if (!pa || !pb) return a < b;  // a relative home: plain text order
    return std::lexicographical_compare(pa->begin(), pa->end(), pb->begin(), pb->end());
}

}  // namespace

std::string xdg_folder(platform::places::Base base, std::string_view home) {
    return std::string(trim_slashes(platform::places::base_folder(base, trim_slashes(home))));
}

std::string config_folder(std::string_view home) { return xdg_folder(platform::places::Base::config, home); }

// Looks for owners one or two levels below the support folders. Kinds rated for review are listed
// too, and whether the owner is open is not asked; judge answers that.
std::vector<std::string> app_caches(std::string_view home) {
    std::vector<std::string> owners;
    const auto entries = [](const std::string& folder) {
        std::vector<std::string> out;
        const auto listed = platform::list_folder(folder);
        if (!listed) return out;
        for (const auto& e : listed->entries) out.push_back(folder + "/" + e.name);
        return out;
    };
    for (const auto& base : support_folders(home))
        for (const auto& entry : entries(base)) {
            if (!is_real_dir(entry)) continue;
            // An owner is not searched for further owners. Its profiles can pass is_browser_data
            // themselves and would be taken for applications.
            if (is_browser_data(entry)) {
                owners.push_back(entry);
                continue;
            }
            for (const auto& inner : entries(entry))
                if (is_real_dir(inner) && is_browser_data(inner)) owners.push_back(inner);
        }
    std::vector<std::string> out;
    for (const auto& owner : owners) {
        // The owner counts as a profile too, because some applications keep their caches directly
        // in it ("Slack/Cache") and others one level down ("Google/Chrome/Default/Code Cache").
        std::vector<std::string> profiles{owner};
        for (const auto& entry : entries(owner))
            if (is_real_dir(entry) && is_file(entry + "/Preferences")) profiles.push_back(entry);
        for (const auto& profile : profiles)
            for (const auto& kind : CACHE_KINDS) {
                auto path = profile + "/" + std::string(kind.pattern);
                if (is_real_dir(path)) out.push_back(std::move(path));
            }
    }
    // Sorting must come before unique, which removes only neighbours. Duplicates arise when both
    // support folders are the same place or one lies within the other's reach.
    std::sort(out.begin(), out.end(), component_less);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

RunningApps RunningApps::from_bundles(const std::vector<std::string>& bundles) {
    RunningApps apps;
    for (const auto& bundle : bundles) {
        const auto trimmed = trim_slashes(bundle);
        const auto slash = trimmed.rfind('/');
        std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
        if (last == "." || last == "..") last = {};
        const auto dot = last.rfind('.');
        // Drops the last extension only, so "/Apps/My.Tool.app" gives "My.Tool". A name whose only
        // dot is at the front is kept whole.
        const std::string stem = vusk_base::text::lossy_utf8(dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot));
        std::optional<std::string> id, name, display;
        if (auto info = plist::read_file(std::string(bundle) + "/Contents/Info.plist"); info && info->is_dict()) {
            const auto text = [&](std::string_view key) -> std::optional<std::string> {
                const auto* v = info->get(key);
                return v && v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
            };
            id = text("CFBundleIdentifier");
            name = text("CFBundleName");
            display = text("CFBundleDisplayName");
        }
        // The display name is preferred for showing but is no key itself: lookups work by
        // identifier, file name and CFBundleName.
        apps.add(id, {stem, name}, display ? *display : name ? *name : stem);
    }
    return apps;
}

// Identifiers are kept as written and names in folded form, and each key also goes into entries_
// with its display text. Keys may repeat; open returns the text of the entry added first. Empty
// names are skipped, or open("") would succeed.
void RunningApps::add(const std::optional<std::string>& id, const std::vector<std::optional<std::string>>& names,
                      const std::string& display) {
    if (id) {
        ids_.insert(*id);
        entries_.emplace_back(*id, display);
    }
    for (const auto& name : names) {
        if (!name || name->empty()) continue;
        auto key = lower(*name);
        names_.insert(key);
        entries_.emplace_back(std::move(key), display);
    }
}

std::optional<std::string> RunningApps::open(std::string_view key) const {
    const auto lowered = lower(key);
    if (!ids_.contains(key) && !names_.contains(lowered)) return std::nullopt;
    for (const auto& [k, display] : entries_)
        if (k == key || k == lowered) return display;
    return std::string(key);
}

// Finds the longest table path that equals the given path or contains it. The slash test keeps the
// row "com.apple.Safari" from matching "com.apple.Safari.SafeBrowsing", where a dot follows. Null
// means that no row fits or that the path is outside the home folder.
const KnowledgeRule* rule_for(std::string_view path, std::string_view home) {
    const auto rel = home_relative(path, home);
    if (!rel) return nullptr;
    const KnowledgeRule* best = nullptr;
    for (const auto& rule : rules()) {
        const bool match = *rel == rule.path || (rel->size() > rule.path.size() && rel->starts_with(rule.path) &&
                                                 (*rel)[rule.path.size()] == '/');
        if (match && (!best || rule.path.size() >= best->path.size())) best = &rule;
    }
    return best;
}

// Returns none when nothing is known, which is not a permission to clean. A path outside `home`
// gets no judgement, even if an XDG folder was placed there.
std::optional<Judgement> judge(std::string_view path, std::string_view home, const RunningApps& running) {
    const auto rel = home_relative(path, home);
    if (!rel) return std::nullopt;
    Judgement base;
    std::vector<std::string> apps;
    if (const auto* rule = rule_for(path, home)) {
        base = {std::string(rule->label), std::string(rule->why), std::nullopt, rule->safety};
        apps.assign(rule->apps.begin(), rule->apps.end());
    } else if (auto kind = cache_kind_of(path, home)) {
        const auto name = owner_name(kind->owner, home);
        base = {name + "'s cache", std::string(kind->why), std::nullopt, kind->safety};
        apps.push_back(name);
    } else {
        // With no table row and no cache shape, the folder's own name is the only hint left, and
        // it counts just when that application is open. For a closed one the result is none, so an
        // unknown cache is never rated on its name alone.
        auto id = cache_bundle_id(*rel);
        if (!id) id = xdg_cache_owner(path, home);
        if (!id) return std::nullopt;
        const auto display = running.open(*id);
        if (!display) return std::nullopt;
        return Judgement{*display + "'s cache", *display + " is open. Quit it, then clean this.", *display, P};
    }
    // Data protected by the table keeps its own explanation; quitting an application would not
    // make it cleanable.
    if (base.safety == P) return base;
    // Looks for an open owner in four steps: the names from the rule or the owner folder, the
    // identifier in Library/Caches, the XDG cache folder, and last the lock on disk. The lock
    // reveals a browser that is missing from `running`. The first hit ends the search.
    std::optional<std::string> found;
    for (const auto& app : apps)
        if ((found = running.open(app))) break;
    if (!found)
        if (const auto id = cache_bundle_id(*rel)) found = running.open(*id);
    if (!found)
        if (const auto id = xdg_cache_owner(path, home)) found = running.open(*id);
    if (!found)
        if (auto kind = cache_kind_of(path, home); kind && lock_says_running(kind->owner))
            found = owner_name(kind->owner, home);
    if (!found) return base;
    base.why = *found + " is open. Quit it, then clean this.";
    base.open = *found;
    base.safety = P;
    return base;
}

}  // namespace vusk_core::knowledge
