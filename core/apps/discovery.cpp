// The whole update discovery: the apps' own feeds, the store lookup, apt's lists, the Flatpak remotes and
// Homebrew, one after the other; every source that fails adds nothing.
#include <sys/stat.h>

#include <algorithm>
#include <future>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/apt.hpp>
#include <vusk_core/apps/http.hpp>
#include <vusk_core/apps/updates.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace vusk_core::apps::updates {

namespace {

namespace json = vusk_base::json;

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// through as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// For feed, store and Flatpak versions. Debian's rules aren't used here; apt_updates calls
// apt::compare_versions by its full name.
bool greater(std::string_view a, std::string_view b) { return compare_versions(a, b) == std::strong_ordering::greater; }

// A cask name that is safe inside "brew upgrade --cask NAME".
bool fit_cask_name(std::string_view name) {
    const auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The first character must be a lowercase letter or a digit, so a name can't start with a
    // hyphen and be taken for an option.
    if (name.empty() || !ok(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return ok(c) || c == '@' || c == '.' || c == '_' ||
                                                                      c == '+' || c == '-'; });
}

// A package or Flatpak id that is safe inside the command shown to copy: Debian's package-name characters, and
// the dots, hyphens and underscores of an application id.
bool fit_command_word(std::string_view name) {
    const auto ok = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
               c == '-' || c == '_';
    };
    // A leading hyphen is refused, as the command would read the word as an option.
    return !name.empty() && name.front() != '-' && std::all_of(name.begin(), name.end(), ok);
}

// Gives an update only if the feed answers, its text can be read and its newest release is greater
// than the installed version. Each other outcome is an empty result, so the caller can't tell a
// failed feed from an app that is up to date.
std::optional<AppUpdate> feed_update(const AppInfo& app, const std::string& feed) {
    auto response = http::get(feed, {std::chrono::seconds(8), FEED_MAX_BYTES});
    if (!response) return std::nullopt;
    const auto text = http::text_of(*response);
    if (!text) return std::nullopt;
    const auto release = newest_release(*text);
    if (!release || !greater(release->version, app.version)) return std::nullopt;
    return AppUpdate{app.bundle_id, app.name, app.path, app.version, release->version, "sparkle", release->url,
                     release->url && installable_url(*release->url), release->notes};
}

// Asks for all apps in one request, with their ids joined by commas. The answers are matched back
// by bundle id, so their order doesn't matter and an app without an answer is simply not listed.
std::vector<AppUpdate> store_updates(const std::vector<const AppInfo*>& store_apps) {
    std::vector<AppUpdate> out;
    const auto base = http::store_base();
    if (store_apps.empty() || base.empty()) return out;
    std::string ids;
    for (const auto* a : store_apps) ids += (ids.empty() ? "" : ",") + a->bundle_id;
    const auto url = http::lookup_url(base, ids);
    if (!url) return out;
    auto response = http::get(*url, {std::chrono::seconds(8), FEED_MAX_BYTES});
    if (!response) return out;
    auto doc = json::parse(response->body);
    if (!doc || !doc->root().IsObject() || !doc->root().HasMember("results") || !doc->root()["results"].IsArray())
        return out;
    for (const auto& r : doc->root()["results"].GetArray()) {
        // Presence and type are checked before a member is read. A malformed entry is skipped
        // alone, and the rest of the answer still counts.
        if (!r.IsObject() || !r.HasMember("bundleId") || !r["bundleId"].IsString() || !r.HasMember("version") ||
            !r["version"].IsString())
            continue;
        const std::string id(json::text_of(r["bundleId"])), version(json::text_of(r["version"]));
        const auto app = std::find_if(store_apps.begin(), store_apps.end(), [&](const auto* a) { return a->bundle_id == id; });
        if (app == store_apps.end() || !greater(version, (*app)->version)) continue;
        std::optional<std::string> link;
        if (r.HasMember("trackViewUrl") && r["trackViewUrl"].IsString()) {
            std::string text(json::text_of(r["trackViewUrl"]));
            // Swaps the scheme so that the link opens in the App Store. The new scheme doesn't
            // contain the searched text, so the loop comes to an end.
            for (std::size_t at; (at = text.find("https://")) != std::string::npos;) text.replace(at, 8, "macappstore://");
            link = std::move(text);
        }
        out.push_back({(*app)->bundle_id, (*app)->name, (*app)->path, (*app)->version, version, "appStore", link, false,
                       std::nullopt});
    }
    return out;
}

bool is_flatpak(const AppRoots& roots, const AppInfo& app) {
    // The closing slash matters: without it, a sibling folder whose name merely begins with "app"
    // would match too.
    return std::any_of(roots.flatpak.begin(), roots.flatpak.end(),
                       [&](const std::string& inst) { return app.path.starts_with(inst + "/app/"); });
}

// Flatpak's updates; a Flatpak that is there but hangs or refuses says so in `problems`, one that cannot be
// started (not installed) adds nothing.
std::vector<AppUpdate> flatpak_updates(const std::vector<AppInfo>& apps, std::vector<std::string>& problems) {
    // parse_flatpak_updates relies on this column order: the id, a tab, then the version.
    const std::vector<std::string> args{"remote-ls", "--updates", "--app", "--columns=application,version"};
    platform::ToolLimits limits;
    limits.max_output = TOOL_MAX_BYTES;
    limits.time_limit = std::chrono::seconds(30);
    auto ran = platform::run_tool("flatpak", args, limits, platform::Output::capture, platform::Output::discard);
    if (!ran) return {};
    if (ran->timed_out || ran->status != 0) {
        problems.emplace_back(ran->timed_out ? FLATPAK_SILENT : FLATPAK_FAILED);
        return {};
    }
    return parse_flatpak_updates(vusk_base::text::lossy_utf8(ran->out), apps);
}

}  // namespace

// Reads the "casks" array of brew's JSON. Text that doesn't parse or has another shape gives an
// empty list, and a malformed entry is skipped alone.
std::vector<AppUpdate> parse_casks(std::string_view text) {
    std::vector<AppUpdate> out;
    auto doc = json::parse(text);
    if (!doc || !doc->root().IsObject() || !doc->root().HasMember("casks") || !doc->root()["casks"].IsArray()) return out;
    for (const auto& c : doc->root()["casks"].GetArray()) {
        if (!c.IsObject() || !c.HasMember("name") || !c["name"].IsString() || !c.HasMember("current_version") ||
            !c["current_version"].IsString())
            continue;
        const std::string name(json::text_of(c["name"]));
        // The name ends up in the command at the end of the entry, so one that doesn't fit is
        // dropped, not escaped.
        if (!fit_cask_name(name)) continue;
        // Stays empty if no installed version is given; of several, the first is taken.
        std::string current;
        if (c.HasMember("installed_versions") && c["installed_versions"].IsArray() &&
            !c["installed_versions"].Empty() && c["installed_versions"][0].IsString())
            current = std::string(json::text_of(c["installed_versions"][0]));
        out.push_back({"homebrew:" + name, name, "", current, std::string(json::text_of(c["current_version"])),
                       "homebrew", std::nullopt, false, "brew upgrade --cask " + name});
    }
    return out;
}

std::vector<AppUpdate> homebrew_outdated() {
    // The first brew that exists: Apple silicon's, Intel's, then Linux's own place.
    for (const std::string_view tool : {"brew", "brew-usr-local", "linuxbrew"}) {
        // Only a missing brew moves the search on. The first one found decides, and if it fails
        // the result is empty without trying the next.
        if (!platform::stat_of(platform::tool_path(tool), platform::FinalLinkStat::follow)) continue;
        platform::ToolLimits limits;
        // Keeps brew from updating itself first, which could use up the time limit.
        limits.env = {{"HOMEBREW_NO_AUTO_UPDATE", "1"}, {"HOMEBREW_NO_ANALYTICS", "1"}};
        // One byte above the accepted size, so output that is too long can be told from output
        // that just fits. Cut JSON wouldn't parse anyway.
        limits.max_output = TOOL_MAX_BYTES + 1;
        limits.time_limit = std::chrono::minutes(2);
        const std::vector<std::string> args{"outdated", "--cask", "--json=v2"};
        auto ran = platform::run_tool(tool, args, limits, platform::Output::capture, platform::Output::discard);
        if (!ran || ran->out.size() > TOOL_MAX_BYTES) return {};
        return parse_casks(ran->out);
    }
    return {};
}

// Takes one update per line, matched to the installed apps by id. A line whose id is unfit or
// belongs to no app is passed over.
std::vector<AppUpdate> parse_flatpak_updates(std::string_view text, const std::vector<AppInfo>& apps) {
    std::vector<AppUpdate> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        // The last line may lack a newline; the rest then becomes empty and the loop ends.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto tab = line.find('\t');
        // Without a tab the whole line is the id and the version stays empty.
        const auto id = line.substr(0, tab);
        const auto version = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        if (!fit_command_word(id)) continue;
        for (const auto& app : apps) {
            if (app.bundle_id != id || app.source != AppSource::app_store) continue;
            // A listed app without a version is still an update, as the tool was asked for updates
            // only; it is shown as "newer". With a version, it must be greater than the installed
            // one.
            if (!version.empty() && !greater(version, app.version)) break;
            // The same id can be listed more than once; the first line accepted stands.
            if (std::any_of(out.begin(), out.end(), [&](const AppUpdate& u) { return u.bundle_id == id; })) break;
            const std::string latest = version.empty() ? std::string("newer") : std::string(version);
            out.push_back({app.bundle_id, app.name, app.path, app.version, latest, "flatpak",
                           "appstream://" + app.bundle_id, false, "flatpak update " + app.bundle_id});
            break;
        }
    }
    return out;
}

// Gives at most one update per package, even if the package brings several app entries. The
// versions in newest are compared by Debian's rules.
std::vector<AppUpdate> apt_updates(const std::vector<AppInfo>& apps, const std::map<std::string, std::string>& newest) {
    // A package with several entries is shown by the one named after it (debian-xterm for xterm, not
    // debian-uxterm), else by its first.
    const auto named_after = [](const AppInfo& app) {
        const auto& id = app.bundle_id;
        const auto& p = app.package;
        // The id must be strictly longer than the package name, or the index of the character
        // before it would fall below zero. In "debian-xterm" that is index 12 - 5 - 1 = 6, the
        // hyphen; in "debian-uxterm" it is a 'u', so the id doesn't match.
        return id == p || (id.size() > p.size() && id.ends_with(p) &&
                           (id[id.size() - p.size() - 1] == '-' || id[id.size() - p.size() - 1] == '.'));
    };
    std::vector<AppUpdate> out;
    // Holds views into the strings of apps, which stay unchanged during the call.
    std::vector<std::string_view> seen;
    for (const auto& app : apps) {
        if (app.package.empty() || !fit_command_word(app.package)) continue;
        if (std::find(seen.begin(), seen.end(), app.package) != seen.end()) continue;
        const auto found = newest.find(app.package);
        if (found == newest.end() || apt::compare_versions(found->second, app.version) != std::strong_ordering::greater)
            continue;
        // Noted only once an update is found, so an entry that is up to date doesn't keep a later
        // entry of the same package from being checked.
        seen.push_back(app.package);
        const auto* shown = &app;
        // Searches the whole list, as the entry named after the package may come later than the
        // one that led here. If there is none, the current entry is shown.
        if (!named_after(app))
            for (const auto& other : apps)
                if (other.package == app.package && named_after(other)) {
                    shown = &other;
                    break;
                }
        out.push_back({shown->bundle_id, shown->name, shown->path, shown->version, found->second, "apt", std::nullopt,
                       false, "sudo apt install --only-upgrade " + app.package});
    }
    return out;
}

// For callers that need only the updates; the problems are dropped.
std::vector<AppUpdate> discover(const std::vector<AppInfo>& apps) { return discover_reporting(apps).updates; }

// Collects in a fixed order: feeds, store, apt, Flatpak, then Homebrew. The order matters twice:
// casks are checked against what the others found, and the final sort keeps it among entries of
// the same name.
Discovery discover_reporting(const std::vector<AppInfo>& apps) {
    const auto roots = AppRoots::for_current_user();
    Discovery found;
    auto& result = found.updates;
    // Every feed is asked at once; the answers are taken in start order.
    std::vector<std::future<std::optional<AppUpdate>>> feeds;
    for (const auto& app : apps) {
        // System apps and store apps are never asked for a feed of their own.
        if (app.system || app.source == AppSource::app_store) continue;
        // The task gets its own copies of the app and the address, so it doesn't depend on the
        // loop variables, which are gone by the time it runs on.
        if (auto feed = feed_url(app.path))
            feeds.push_back(std::async(std::launch::async, [app, url = *feed] { return feed_update(app, url); }));
    }
    for (auto& f : feeds) {
        // get waits for the task and rethrows what it threw. Catching inside the loop keeps one
        // failed feed from losing the answers of the others.
        try {
            if (auto u = f.get()) result.push_back(std::move(*u));
        } catch (...) {
            // a failed feed task is passed over
        }
    }
    // Points into apps, which must not change while these are in use.
    std::vector<const AppInfo*> store_apps;
    bool flatpaks = false;
    apt::Wanted packages;
    for (const auto& app : apps) {
        // Stands before the source check, so an entry with a package is looked up in apt's lists
        // whatever its source.
        if (!app.package.empty()) packages.emplace(app.package, app.architecture);
        if (app.source != AppSource::app_store) continue;
        // Flatpaks and store apps share one source value, and only the install path tells them
        // apart. A Flatpak id must not go into the store lookup.
        if (is_flatpak(roots, app))
            flatpaks = true;
        else
            store_apps.push_back(&app);
    }
    for (auto& u : store_updates(store_apps)) result.push_back(std::move(u));
    for (auto& u : apt_updates(apps, apt::newest_versions(packages))) result.push_back(std::move(u));
    // Without an installed Flatpak the tool isn't started, which spares a wait of up to 30
    // seconds.
    if (flatpaks)
        for (auto& u : flatpak_updates(apps, found.problems)) result.push_back(std::move(u));
    for (auto& cask : homebrew_outdated()) {
        // An app found by another source is not repeated as a cask. App names are brought to the
        // form of cask names: "Some App" becomes "some-app". The check also sees casks added
        // earlier in this loop.
        const auto name = lower(cask.name);
        const bool known = std::any_of(result.begin(), result.end(), [&](const AppUpdate& u) {
            auto n = lower(u.name);
            std::replace(n.begin(), n.end(), ' ', '-');
            return n == name;
        });
        if (!known) result.push_back(std::move(cask));
    }
    mark_installable(result);
    // Sorts by name without regard to ASCII case. Being stable, it leaves entries of the same name
    // in the order their sources were asked.
    std::stable_sort(result.begin(), result.end(),
                     [](const AppUpdate& a, const AppUpdate& b) { return lower(a.name) < lower(b.name); });
    return found;
}

}  // namespace vusk_core::apps::updates
