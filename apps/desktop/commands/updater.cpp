/*
 * Replaces an installed application with its newer version and answers with the name, both
 * versions and the transaction's id. apps_update_install gathers a Context from the application
 * state and tries the package manager's route first; when that does not apply, install_update
 * prepares the new version and passes it to swap_in, which runs the engine's swap and records it
 * in the transaction store. Both routes run through dispatch::on_pool, and their failures come
 * back as engine errors.
 */
#include "updater.hpp"

#include <vusk_core/apps/prepare.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/platform/places.hpp>

#include "apps.hpp"
#include "cleanup.hpp"
#include "engine.hpp"
#include "../tables/transactions.hpp"

namespace vusk_desktop_lib::commands::updater {

namespace core = vusk_core::engine;
namespace install = vusk_core::apps::install;
namespace swap = vusk_core::engine::swap;

using Failed = std::unexpected<std::string>;

namespace {

// The old version set aside and the new one put in its place, as one run of the engine.
std::expected<UpdateInstalled, std::string> swap_in(const std::string& path, const vusk_core::apps::prepare::Prepared& ready,
                                                    const Context& ctx) {
    // Bundles and running apps are listed here, after the download, and not carried in the
    // Context, so the plan sees what runs now and not what ran when the request came in.
    const auto roots = vusk_core::apps::AppRoots::for_current_user();
    const auto bundles = vusk_core::apps::running_bundles(roots);
    const auto running = vusk_core::apps::running_apps(roots, bundles);
    const core::PlanInputs inputs{ctx.protect, {true, false}, bundles, running,
                                  vusk_core::platform::places::home_text()};
    // The store needs a database; install_update has ruled out null before it calls this.
    tables::Transactions store(*ctx.db);
    const auto& fresh = ready.fresh;
    // Tells whether a bundle is the staged version. An empty version matches nothing, since two
    // unreadable versions would otherwise compare as equal.
    const swap::NewVersion staged{fresh.path, [&](const std::string& bundle) {
                                      return !fresh.version.empty() && install::new_version_of(bundle) == fresh.version;
                                  }};
    auto swapped = swap::swap_in({path, ready.name, ready.from, fresh.version}, inputs, ctx.recovery, store, ctx.tail,
                                 staged, ctx.reached);
    if (!swapped) return Failed(swapped.error());
    return UpdateInstalled{ready.name, ready.from, fresh.version, swapped->id};
}

}  // namespace

std::expected<UpdateInstalled, std::string> install_update(const std::string& path, const Context& ctx) {
    if (!ctx.db) return Failed(std::string(UPDATE_NO_HISTORY));  // before anything is fetched
    auto ready = vusk_core::apps::prepare::prepare_update(path, ctx.data_folder);
    if (!ready) return Failed(ready.error());
    return swap_in(path, *ready, ctx);
}

dispatch::Reply apps_update_install(App& app, const PathArgs& args) {
    Context ctx{app.data_folder, engine::recovery(app), app.state.protect_context(), app.db, cleanup::run_tail(app.state.tree)};
    // An app the package manager installed is updated through it.
    auto packaged = VUSK_TRY(dispatch::on_pool(app, {"The update could not finish (", ")."}, [&] {
        tables::JobStore store(ctx.db);
        return apps::update_packaged(args.path, ctx.protect, ctx.recovery, store.get(), ctx.tail);
    }));
    // Two layers: an empty optional means the app is not packaged and the work goes on below,
    // while a held error is the package route's own failure and ends the request without trying
    // the app's feed.
    if (packaged && !*packaged) return std::unexpected(AppError::engine(packaged->error()));
    if (packaged) return dispatch::reply(UpdateInstalled{(*packaged)->name, (*packaged)->from, (*packaged)->to, (*packaged)->tx_id});
    auto done = VUSK_TRY(dispatch::on_pool(app, {"The update could not finish (", ")."},
                                       [&] { return install_update(args.path, ctx); }));
    if (!done) return std::unexpected(AppError::engine(done.error()));
    return dispatch::reply(*done);
}

}  // namespace vusk_desktop_lib::commands::updater
