/*
 * Lists, measures, uninstalls and updates applications and draws their icons. The commands at the
 * end run the functions above them on the blocking pool and encode the results. Uninstalling and
 * updating follow one path: find the package manager that owns the application, refuse while it is
 * open, then hand the work to the engine with the recovery, the transaction store and the hooks.
 * Expected refusals come back as finished sentences, while exceptions are turned into errors by
 * the pool wrapper. Icons are remembered for the life of the process.
 */
#include "apps.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <vusk_core/apps/icons.hpp>
#include <vusk_core/apps/apt.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/apps/updates.hpp>
#include <vusk_core/engine/packages.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "../log.hpp"
#include "../tables/transactions.hpp"
#include "cleanup.hpp"
#include "engine.hpp"

namespace vusk_desktop_lib::commands::apps {

namespace core = vusk_core::apps;

namespace {

// The process-wide icon cache: path text as asked -> data URL, or none when no picture could be made. Never
// evicted; the lock is held for one lookup or one store, never while drawing.
struct IconCache {
    std::mutex lock;
    std::map<std::string, std::optional<std::string>, std::less<>> icons;
};
// The static is built on the first call, and the language guarantees that concurrent first calls
// build it once.
IconCache& icon_cache() {
    static IconCache cache;
    return cache;
}

dispatch::Json optional_text(const std::optional<std::string>& text) { return dispatch::reply(text); }

}  // namespace

// The signature is looked up only when the footprint names no source. A team found there settles
// the source as developer_id; without one it stays unknown.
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
    // One path per application, in list order and with none skipped, because the result is matched
    // by index below: used[3] belongs to list[3]. `use_path` stands in for the path where it is
    // set.
    for (const auto& a : list) paths.push_back(a.use_path.empty() ? a.path : a.use_path);
    const auto used = core::last_used(paths);
    for (std::size_t i = 0; i < list.size(); ++i) list[i].last_used = used[i];
    return list;
}

std::optional<std::string> app_path_for_bundle(std::string_view bundle_id) {
    return core::app_path_for_bundle(core::AppRoots::for_current_user(), bundle_id);
}

namespace road = vusk_core::apps::package_road;
namespace packages = vusk_core::engine::packages;

namespace {

void note_admin(const std::string& line) { log::info("apps", line); }

// Compares the path text exactly, so `path` must be spelled as the running list spells it.
bool is_running(const core::AppRoots& roots, std::string_view path) {
    const auto bundles = core::running_bundles(roots);
    return std::find(bundles.begin(), bundles.end(), path) != bundles.end();
}

// Flatpak's newest version of an app from its remotes' lists, else "newer".
std::string flatpak_latest(const core::AppInfo& app) {
    const std::vector<std::string> args{"remote-ls", "--updates", "--app", "--columns=application,version"};
    // Listing updates asks the remotes, so both the output size and the waiting time are bounded.
    vusk_core::platform::ToolLimits limits;
    limits.max_output = core::updates::TOOL_MAX_BYTES;
    limits.time_limit = std::chrono::seconds(120);
    const auto ran = vusk_core::platform::run_tool("flatpak", args, limits);
    // The parser gets this one application, so the first entry is the answer. A run that fails,
    // exits with another status or lists nothing ends in "newer".
    if (ran && ran->status == 0)
        for (const auto& u : core::updates::parse_flatpak_updates(ran->out, {app})) return u.latest;
    return "newer";
}

}  // namespace

road::UninstallPlan uninstall_plan(const core::AppInfo& app) {
    return road::plan_uninstall(core::AppRoots::for_current_user(), app);
}

std::expected<vusk_core::engine::Transaction, std::string> uninstall_packaged(
    const core::AppInfo& app, const vusk_core::protect::Context& context, const vusk_core::engine::Recovery& recovery,
    vusk_core::engine::TxStore* store, vusk_core::engine::RunHooks tail) {
    const auto roots = core::AppRoots::for_current_user();
    // The printable form is for the messages here; the engine calls below get app.name unchanged.
    const auto name = vusk_base::text::printable(app.name);
    const auto found = road::package_of_app(roots, app.path);
    if (!found.apt && !found.flatpak)
        return std::unexpected("No package manager lists " + name + " as installed, so nothing was removed.");
    if (is_running(roots, app.path)) return std::unexpected(name + " is open. Quit it, then uninstall it.");
    // `tail` is this function's own copy, so setting the store leaves the caller's hooks as they
    // were.
    tail.store = store;
    // A placeholder, as the result needs a value before the branches: each branch assigns it or
    // returns first.
    vusk_core::error::Result<vusk_core::engine::Transaction> ran = std::unexpected(vusk_core::error::Error::cancelled());
    // Flatpak goes first if both package managers claim the path.
    if (found.flatpak) {
        ran = packages::uninstall_flatpak(app.name, *found.flatpak, context, recovery, std::move(tail));
    } else {
        // The package is named with its architecture, such as "gimp:amd64". The set can refuse the
        // removal, and this must be checked before its packages are used.
        const auto set = road::removal_set(app.name, found.apt->name + ":" + found.apt->arch);
        if (set.refusal) return std::unexpected(*set.refusal);
        ran = packages::uninstall(app.name, set.packages, context, recovery, std::move(tail), note_admin);
    }
    if (!ran) return std::unexpected(ran.error().text());
    return std::move(*ran);
}

// Three outcomes: none when no package manager owns the path, so the caller can tell "not ours"
// from a failure; an error sentence when the update was refused or failed; otherwise the versions
// and the transaction's id.
std::optional<std::expected<PackageUpdate, std::string>> update_packaged(
    const std::string& path, const vusk_core::protect::Context& context, const vusk_core::engine::Recovery& recovery,
    vusk_core::engine::TxStore* store, vusk_core::engine::RunHooks tail) {
    const auto roots = core::AppRoots::for_current_user();
    const auto found = road::package_of_app(roots, path);
    if (!found.apt && !found.flatpak) return std::nullopt;
    const auto list = core::list(roots);
    // The path may belong to a package and still not be in the list. The name then comes from the
    // file name, and a Flatpak update reports an empty old version and "newer" as the new one.
    const auto app = std::find_if(list.begin(), list.end(), [&](const core::AppInfo& a) { return a.path == path; });
    const std::string name = vusk_base::text::printable(app != list.end() ? app->name : core::file_stem(path));
    if (is_running(roots, path)) return std::unexpected(name + " is open. Quit it, then update it.");
    tail.store = store;
    if (found.flatpak) {
        const std::string from = app != list.end() ? app->version : "";
        const std::string to = app != list.end() ? flatpak_latest(*app) : "newer";
        auto ran = packages::update_flatpak(name, *found.flatpak, from, to, context, recovery, std::move(tail));
        if (!ran) return std::unexpected(ran.error().text());
        return PackageUpdate{name, from, to, ran->id};
    }
    const auto& p = *found.apt;
    const auto newest = core::apt::newest_versions({{p.name, p.arch}});
    const auto to = newest.find(p.name);
    // Only a strictly greater version goes on. With 1.2-3 installed and 1.2-3 offered, or no
    // version found at all, the update ends here.
    if (to == newest.end() || core::apt::compare_versions(to->second, p.version) != std::strong_ordering::greater)
        return std::unexpected(name + " is already up to date.");
    auto ran = packages::update(name, {p.name, p.version, p.arch}, to->second, context, recovery, std::move(tail),
                                note_admin);
    if (!ran) return std::unexpected(ran.error().text());
    return PackageUpdate{name, p.version, to->second, ran->id};
}

dispatch::Reply app_uninstall_plan(App& app, const FootprintArgs& args) {
    auto plan = VUSK_TRY(dispatch::on_pool(app, {"What uninstalling it takes could not be read: "},
                                           [&] { return uninstall_plan(args.app); }));
    return dispatch::reply(plan);
}

dispatch::Reply app_uninstall(App& app, const FootprintArgs& args) {
    // Context, recovery and hooks are prepared before the job starts; the job then uses these
    // locals, which stay alive because on_pool waits for it.
    const auto context = app.state.protect_context();
    const auto rec = engine::recovery(app);
    const auto tail = cleanup::run_tail(app.state.tree);
    // Two layers of failure: VUSK_TRY returns early for an exception, whose text goes between the
    // brackets, as in "The app could not be uninstalled (disk full)." A refusal is still inside
    // `ran` and is handled after it.
    auto ran = VUSK_TRY(dispatch::on_pool(app, {"The app could not be uninstalled (", ")."}, [&] {
        // The store lives on the job's stack, so its pointer must not be kept beyond this call.
        tables::JobStore store(app.db);
        return uninstall_packaged(args.app, context, rec, store.get(), tail);
    }));
    if (!ran) return std::unexpected(AppError::engine(ran.error()));
    // The transaction writes its own JSON, so it is wrapped as it is and not encoded a second
    // time.
    return dispatch::Json{ran->to_json()};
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
        // A path found with no value is an answer too: no picture could be made, and it is not
        // tried again.
        if (auto it = cache.icons.find(args.path); it != cache.icons.end()) return optional_text(it->second);
    }
    // The return type is spelled out because the two returns differ in type and could not be
    // deduced.
    auto url = VUSK_TRY(dispatch::on_pool(app, {"That app's icon could not be drawn: "}, [&]() -> std::optional<std::string> {
        auto png = core::icon_png(core::AppRoots::for_current_user(), args.path);
        if (!png) return std::nullopt;
        return core::data_url(*png);
    }));
    {
        std::lock_guard hold(cache.lock);
        // Another call may have stored the same path while the lock was free; its entry is then
        // overwritten.
        cache.icons.insert_or_assign(args.path, url);
    }
    return optional_text(url);
}

// An exact match of path text, so another spelling of the same place answers false.
dispatch::Reply app_is_running(App&, const PathArgs& args) {
    const auto bundles = core::running_bundles();
    return dispatch::reply(std::find(bundles.begin(), bundles.end(), args.path) != bundles.end());
}

}  // namespace vusk_desktop_lib::commands::apps
