/*
 * These commands answer the desktop front end about installed applications: when files were last
 * used, which updates exist, and what removed applications left behind. The searching is done by
 * vusk_core; the code here picks the roots of the current user, words the failures and turns
 * results into replies. Both update commands share the discovery template and differ only in the
 * part of the Discovery they pass on. The orphan search also takes its list of known identifiers
 * from known_bundle_ids.
 */
#include "app_updates.hpp"

#include <algorithm>
#include <ctime>
#include <exception>

#include <vusk_core/apps/installed.hpp>
#include <vusk_core/apps/orphans.hpp>
#include <vusk_core/apps/updates.hpp>
#include <vusk_core/error.hpp>

namespace vusk_desktop_lib::commands::care {

namespace apps_core = vusk_core::apps;

std::vector<std::string> known_bundle_ids() {
    return apps_core::orphans::known_bundle_ids(apps_core::AppRoots::for_current_user());
}

dispatch::Reply files_last_used(App& app, const FilesLastUsedArgs& args) {
    // std::min keeps the end iterator inside the vector: 700 paths give the first 500, 3 paths
    // give all 3.
    std::vector<std::string> kept(args.paths.begin(),
                                  args.paths.begin() + static_cast<std::ptrdiff_t>(std::min(args.paths.size(), LAST_USED_LIMIT)));
    auto used = VUSK_TRY(dispatch::on_pool(app, {"Quindle could not read when the files were last used (", ")"},
                                       [&] { return apps_core::last_used(kept); }));
    return dispatch::reply(used);
}

bool installable_url(std::string_view url) { return vusk_core::apps::updates::installable_url(url); }

std::vector<AppUpdate> homebrew_outdated() { return vusk_core::apps::updates::homebrew_outdated(); }

namespace {

// The discovery over the installed apps, answered as `answer` makes it of the core's Discovery.
template <class Answer>
dispatch::Reply discovery(App& app, Answer answer) {
    auto listed = VUSK_TRY(dispatch::on_pool(app, {"Apps could not be listed. (", ")"}, [] {
        return apps_core::list(apps_core::AppRoots::for_current_user());
    }));
    try {
        // This call runs after on_pool has returned, so the failure text given above does not
        // cover it; the catch turns its exceptions into an engine error of its own.
        return dispatch::reply(answer(vusk_core::apps::updates::discover_reporting(listed)));
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string("Updates could not be checked. ") + e.what()));
    }
}

}  // namespace

dispatch::Reply apps_updates(App& app) {
    // Only the updates leave here and the rest of the Discovery is dropped. The parameter is taken
    // by value, so its list can be moved out.
    return discovery(app, [](vusk_core::apps::updates::Discovery found) { return std::move(found.updates); });
}

dispatch::Reply apps_updates_checked(App& app) {
    return discovery(app, [](vusk_core::apps::updates::Discovery found) { return found; });
}

dispatch::Reply apps_orphans(App& app) {
    auto found = VUSK_TRY(dispatch::on_pool(app, {"Leftovers could not be read. (", ")"}, [] {
        namespace orphans = apps_core::orphans;
        const auto roots = apps_core::AppRoots::for_current_user();
        // One reading of the clock serves both searches, so they judge against the same moment.
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        const auto named = orphans::named_folders(roots);
        // Two searches are joined: folders held against the known identifiers, and folders matched
        // by name. The named folders are read once, and their names also limit which applications
        // named_apps is asked for.
        return orphans::merged(orphans::find(orphans::orphan_folders(roots), known_bundle_ids(), now),
                               orphans::find_named(named, orphans::named_apps(roots, orphans::folder_names(named)), now));
    }));
    return dispatch::reply(found);
}

}  // namespace vusk_desktop_lib::commands::care
