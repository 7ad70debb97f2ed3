#include "app_updates.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <future>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/http.hpp>
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/apps/orphans.hpp>
#include <vusk_core/apps/updates.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace vusk_desktop_lib::commands::care {

namespace apps_core = vusk_core::apps;

std::vector<std::string> known_bundle_ids() {
    return apps_core::orphans::known_bundle_ids(apps_core::AppRoots::for_current_user());
}

dispatch::Reply files_last_used(App& app, const FilesLastUsedArgs& args) {
    std::vector<std::string> kept(args.paths.begin(),
                                  args.paths.begin() + static_cast<std::ptrdiff_t>(std::min(args.paths.size(), LAST_USED_LIMIT)));
    auto used = VUSK_TRY(dispatch::on_pool(app, {"Spotlight could not be asked (", ")"},
                                       [&] { return apps_core::last_used(kept); }));
    return dispatch::reply(used);
}

namespace {

namespace json = vusk_base::json;
namespace updates = vusk_core::apps::updates;
namespace http = vusk_core::apps::http;

std::string lower(std::string_view s) { return vusk_base::text::ascii_lower(s); }

bool greater(std::string_view a, std::string_view b) {
    return updates::compare_versions(a, b) == std::strong_ordering::greater;
}

// A cask name that is safe inside "brew upgrade --cask NAME".
bool fit_cask_name(std::string_view name) {
    const auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (name.empty() || !ok(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return ok(c) || c == '@' || c == '.' || c == '_' ||
                                                                      c == '+' || c == '-'; });
}

std::optional<AppUpdate> feed_update(const apps_core::AppInfo& app, const std::string& feed) {
    auto response = http::get(feed, {std::chrono::seconds(8), FEED_MAX_BYTES});
    if (!response) return std::nullopt;
    const auto text = http::text_of(*response);
    if (!text) return std::nullopt;
    const auto release = updates::newest_release(*text);
    if (!release || !greater(release->version, app.version)) return std::nullopt;
    return AppUpdate{app.bundle_id, app.name, app.path, app.version, release->version, "sparkle", release->url,
                     release->url && installable_url(*release->url), release->notes};
}

std::vector<AppUpdate> store_updates(const std::vector<const apps_core::AppInfo*>& store_apps) {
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
        if (!r.IsObject() || !r.HasMember("bundleId") || !r["bundleId"].IsString() || !r.HasMember("version") ||
            !r["version"].IsString())
            continue;
        const std::string id(json::text_of(r["bundleId"])), version(json::text_of(r["version"]));
        const auto app = std::find_if(store_apps.begin(), store_apps.end(), [&](const auto* a) { return a->bundle_id == id; });
        if (app == store_apps.end() || !greater(version, (*app)->version)) continue;
        std::optional<std::string> link;
        if (r.HasMember("trackViewUrl") && r["trackViewUrl"].IsString()) {
            std::string text(json::text_of(r["trackViewUrl"]));
            for (std::size_t at; (at = text.find("https://")) != std::string::npos;) text.replace(at, 8, "macappstore://");
            link = std::move(text);
        }
        out.push_back({(*app)->bundle_id, (*app)->name, (*app)->path, (*app)->version, version, "appStore", link, false,
                       std::nullopt});
    }
    return out;
}

bool is_flatpak(const apps_core::AppRoots& roots, const apps_core::AppInfo& app) {
    return std::any_of(roots.flatpak.begin(), roots.flatpak.end(),
                       [&](const std::string& inst) { return app.path.starts_with(inst + "/app/"); });
}

}  // namespace

bool installable_url(std::string_view url) { return updates::installable_url(url); }

std::vector<AppUpdate> parse_casks(std::string_view text) {
    std::vector<AppUpdate> out;
    auto doc = json::parse(text);
    if (!doc || !doc->root().IsObject() || !doc->root().HasMember("casks") || !doc->root()["casks"].IsArray()) return out;
    for (const auto& c : doc->root()["casks"].GetArray()) {
        if (!c.IsObject() || !c.HasMember("name") || !c["name"].IsString() || !c.HasMember("current_version") ||
            !c["current_version"].IsString())
            continue;
        const std::string name(json::text_of(c["name"]));
        if (!fit_cask_name(name)) continue;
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
        struct stat st{};
        if (::stat(vusk_core::platform::tool_path(tool).c_str(), &st) != 0) continue;
        vusk_core::platform::ToolLimits limits;
        limits.env = {{"HOMEBREW_NO_AUTO_UPDATE", "1"}, {"HOMEBREW_NO_ANALYTICS", "1"}};
        limits.max_output = BREW_MAX_BYTES + 1;
        limits.time_limit = std::chrono::minutes(2);
        const std::vector<std::string> args{"outdated", "--cask", "--json=v2"};
        auto ran = vusk_core::platform::run_tool(tool, args, limits, vusk_core::platform::Output::capture,
                                                 vusk_core::platform::Output::discard);
        if (!ran || ran->out.size() > BREW_MAX_BYTES) return {};
        return parse_casks(ran->out);
    }
    return {};
}

std::vector<AppUpdate> parse_flatpak_updates(std::string_view text, const std::vector<apps_core::AppInfo>& apps) {
    std::vector<AppUpdate> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const auto tab = line.find('\t');
        const auto id = line.substr(0, tab);
        const auto version = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        for (const auto& app : apps) {
            if (app.bundle_id != id || app.source != apps_core::AppSource::app_store) continue;
            const std::string latest = version.empty() ? std::string("newer") : std::string(version);
            if (!version.empty() && !greater(version, app.version)) break;
            out.push_back({app.bundle_id, app.name, app.path, app.version, latest, "appStore",
                           "appstream://" + app.bundle_id, false, std::nullopt});
            break;
        }
    }
    return out;
}

std::vector<AppUpdate> discover_updates(const std::vector<apps_core::AppInfo>& apps) {
    const auto roots = apps_core::AppRoots::for_current_user();
    std::vector<AppUpdate> result;
    // Every feed is asked at once; the answers are taken in start order.
    std::vector<std::future<std::optional<AppUpdate>>> feeds;
    for (const auto& app : apps) {
        if (app.system || app.source == apps_core::AppSource::app_store) continue;
        if (auto feed = updates::feed_url(app.path))
            feeds.push_back(std::async(std::launch::async, [app, url = *feed] { return feed_update(app, url); }));
    }
    for (auto& f : feeds) {
        try {
            if (auto u = f.get()) result.push_back(std::move(*u));
        } catch (...) {
            // a failed feed task is passed over
        }
    }
    std::vector<const apps_core::AppInfo*> store_apps;
    bool flatpaks = false;
    for (const auto& app : apps) {
        if (app.source != apps_core::AppSource::app_store) continue;
        if (is_flatpak(roots, app))
            flatpaks = true;
        else
            store_apps.push_back(&app);
    }
    for (auto& u : store_updates(store_apps)) result.push_back(std::move(u));
    if (flatpaks) {
        const std::vector<std::string> args{"remote-ls", "--updates", "--app", "--columns=application,version"};
        vusk_core::platform::ToolLimits limits;
        limits.max_output = BREW_MAX_BYTES;
        limits.time_limit = std::chrono::seconds(30);
        if (auto ran = vusk_core::platform::run_tool("flatpak", args, limits, vusk_core::platform::Output::capture,
                                                     vusk_core::platform::Output::discard);
            ran && ran->status == 0 && !ran->timed_out)
            for (auto& u : parse_flatpak_updates(vusk_base::text::lossy_utf8(ran->out), apps)) result.push_back(std::move(u));
    }
    for (auto& cask : homebrew_outdated()) {
        const auto name = lower(cask.name);
        const bool known = std::any_of(result.begin(), result.end(), [&](const AppUpdate& u) {
            auto n = lower(u.name);
            std::replace(n.begin(), n.end(), ' ', '-');
            return n == name;
        });
        if (!known) result.push_back(std::move(cask));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const AppUpdate& a, const AppUpdate& b) { return lower(a.name) < lower(b.name); });
    return result;
}

dispatch::Reply apps_updates(App& app) {
    auto listed = VUSK_TRY(dispatch::on_pool(app, {"Apps could not be listed. (", ")"}, [] {
        return apps_core::list(apps_core::AppRoots::for_current_user());
    }));
    try {
        return dispatch::reply(discover_updates(listed));
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string("Updates could not be checked. ") + e.what()));
    }
}

dispatch::Reply apps_orphans(App& app) {
    auto found = VUSK_TRY(dispatch::on_pool(app, {"Leftovers could not be read. (", ")"}, [] {
        const auto roots = apps_core::AppRoots::for_current_user();
        return apps_core::orphans::find(apps_core::orphans::orphan_folders(roots), known_bundle_ids(),
                                        static_cast<std::int64_t>(std::time(nullptr)));
    }));
    return dispatch::reply(found);
}

}  // namespace vusk_desktop_lib::commands::care
