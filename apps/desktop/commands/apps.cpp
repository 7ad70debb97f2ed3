#include "apps.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <vusk_core/apps/icons.hpp>
#include <vusk_core/apps/running.hpp>

namespace vusk_desktop_lib::commands::apps {

namespace core = vusk_core::apps;

namespace {

// The process-wide icon cache: path text as asked -> data URL, or none when no picture could be made. Never
// evicted; the lock is held for one lookup or one store, never while drawing.
struct IconCache {
    std::mutex lock;
    std::map<std::string, std::optional<std::string>, std::less<>> icons;
};
IconCache& icon_cache() {
    static IconCache cache;
    return cache;
}

dispatch::Json optional_text(const std::optional<std::string>& text) { return dispatch::reply(text); }

}  // namespace

core::Footprint footprint_of(const core::AppInfo& app) {
    auto fp = core::footprint(core::AppRoots::for_current_user(), app);
    if (fp.source == core::AppSource::unknown)
        if (auto team = core::signing_team(app.path)) {
            fp.team_id = std::move(team);
            fp.source = core::AppSource::developer_id;
        }
    return fp;
}

std::vector<core::AppInfo> installed_with_last_use() {
    auto list = core::list(core::AppRoots::for_current_user());
    std::vector<std::string> paths;
    paths.reserve(list.size());
    for (const auto& a : list) paths.push_back(a.use_path.empty() ? a.path : a.use_path);
    const auto used = core::last_used(paths);
    for (std::size_t i = 0; i < list.size(); ++i) list[i].last_used = used[i];
    return list;
}

std::optional<std::string> app_path_for_bundle(std::string_view bundle_id) {
    return core::app_path_for_bundle(core::AppRoots::for_current_user(), bundle_id);
}

dispatch::Reply apps_list(App& app) {
    auto list = VUSK_TRY(dispatch::on_pool(app, {"The application list could not be built: "}, installed_with_last_use));
    return dispatch::reply(list);
}

dispatch::Reply app_footprint(App& app, const FootprintArgs& args) {
    auto fp = VUSK_TRY(dispatch::on_pool(app, {"That app's footprint could not be measured: "},
                               [&] { return footprint_of(args.app); }));
    return dispatch::reply(fp);
}

dispatch::Reply app_icon(App& app, const PathArgs& args) {
    auto& cache = icon_cache();
    {
        std::lock_guard hold(cache.lock);
        if (auto it = cache.icons.find(args.path); it != cache.icons.end()) return optional_text(it->second);
    }
    auto url = VUSK_TRY(dispatch::on_pool(app, {"That app's icon could not be drawn: "}, [&]() -> std::optional<std::string> {
        auto png = core::icon_png(core::AppRoots::for_current_user(), args.path);
        if (!png) return std::nullopt;
        return core::data_url(*png);
    }));
    {
        std::lock_guard hold(cache.lock);
        cache.icons.insert_or_assign(args.path, url);
    }
    return optional_text(url);
}

dispatch::Reply app_is_running(App&, const PathArgs& args) {
    const auto bundles = core::running_bundles();
    return dispatch::reply(std::find(bundles.begin(), bundles.end(), args.path) != bundles.end());
}

}  // namespace vusk_desktop_lib::commands::apps
