/*
 * Answers requests to judge paths, plan a clean, run it and cancel it, by gathering what the core
 * engine needs and turning its results into replies. A run first copies the shared state into a
 * RunContext; run_work then executes on the pool with hooks that store the record, log, update the
 * tree and send progress. Cancelling goes through a flag in the app state, so it can arrive while
 * the run is still working.
 */
#include "cleanup.hpp"

#include <cstdlib>
#include <exception>

#include <vusk_base/text.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/quickscan.hpp>

#include "../log.hpp"
#include "../tables/transactions.hpp"
#include "engine.hpp"

namespace vusk_desktop_lib::commands::cleanup {

using dispatch::Reply;
namespace knowledge = vusk_core::knowledge;
namespace protect = vusk_core::protect;

namespace {

// The running applications, read once per request.
struct Running {
    // The order of these members matters: they initialise top to bottom, and bundles reads roots
    // while apps reads both.
    vusk_core::apps::AppRoots roots = vusk_core::apps::AppRoots::for_current_user();
    std::vector<std::string> bundles = vusk_core::apps::running_bundles(roots);
    knowledge::RunningApps apps = vusk_core::apps::running_apps(roots, bundles);
};

// Takes the item's node out of the current tree.
void take_out_of_tree(state::TreeSlot& slot, const std::string& path) {
    (void)slot.update([&](vusk_core::tree::Tree& tree) {
        // Looked up inside the update, so the id belongs to the very tree it is removed from; a
        // path with no node changes nothing.
        const auto id = engine::node_at(tree, path);
        if (!id) return false;
        (void)tree.remove_subtree(*id);
        return true;
    });
}

}  // namespace

protect::Facts facts_for(std::string_view path, const std::vector<std::string>& bundles,
                         const knowledge::RunningApps& running) {
    // HOME is read on every call here, while check_paths takes one HOME for a whole list. The view
    // passed on points into this local string, which lives until the return.
    const auto home = vusk_core::platform::places::home_text();
    return core::facts_for(path, bundles, running, home ? std::optional<std::string_view>(*home) : std::nullopt);
}

void log_line(std::string_view path, std::uint64_t bytes_done, std::string_view outcome) {
    core::log_line(core::logs_folder(), path, bytes_done, outcome);
}

core::RunHooks run_tail(const std::shared_ptr<state::TreeSlot>& tree) {
    core::RunHooks hooks;
    hooks.logs_folder = core::logs_folder();
    if (tree) {
        // Both hooks copy the shared pointer, so the tree stays alive as long as they do.
        hooks.taken_out = [tree](const std::string& path) { take_out_of_tree(*tree, path); };
        hooks.revision = [tree]() -> std::optional<std::uint64_t> { return tree->revision(); };
    }
    return hooks;
}

AppResult<core::Transaction> run_work(const core::RunRequest& request, const RunContext& context) {
    const Running running;
    const core::PlanInputs inputs{context.protect, request.options, running.bundles, running.apps, vusk_core::platform::places::home_text()};
    tables::JobStore table(context.db);
    core::RunHooks hooks = run_tail(context.tree);
    hooks.send = context.send;
    hooks.store = table.get();
    hooks.cancel = context.cancel.get();
    // Declared outside the hook so that the lock, taken once the core announces the transaction's
    // id, lasts until run_work returns, past the check that the final record was saved.
    std::optional<core::TxLock> hold;
    hooks.begun = [&hold](const std::string& id) {
        hold.emplace(id);
        hold->mark_running();
    };
    // An entry of the freedesktop Trash goes with its .trashinfo record, in the same clean.
    auto paired = request;
    paired.items = vusk_core::quickscan::with_trash_pairs(std::move(paired.items));
    auto ran = core::run_cleanup(paired, inputs, context.recovery, hooks);
    // The run's refusals are whole sentences for the user.
    if (!ran) return std::unexpected(AppError::engine(ran.error().text()));
    // What the history holds then is the record as it was before: never answered as done.
    if (!ran->recorded) {
        log::warn(engine::LOG_TARGET, "the final record of " + ran->tx.id + " could not be saved");
        return std::unexpected(AppError::engine(std::string(FINAL_RECORD_UNSAVED)));
    }
    return std::move(ran->tx);
}

std::vector<CheckRow> check_paths(const protect::Context& context, const std::vector<std::string>& paths,
                                  const std::vector<std::string>& bundles, const knowledge::RunningApps& running,
                                  std::optional<std::string_view> home) {
    const protect::Checker check(context);
    std::vector<CheckRow> rows;
    rows.reserve(paths.size());
    for (const auto& path : paths) {
        // The verdict and the identity token use the raw path; only the text in the row is made
        // valid UTF-8, so the two can differ for odd file names.
        const auto verdict = check(path, core::facts_for(path, bundles, running, home));
        // The path as the rest of the wire writes paths: bytes that are not UTF-8 become U+FFFD.
        CheckRow row{vusk_base::text::lossy_utf8(path), std::string(protect::word_of(verdict.kind)), std::nullopt,
                     vusk_core::platform::identity_token_of(path)};
        if (verdict.reason) row.reason = std::string(*verdict.reason);
        rows.push_back(std::move(row));
    }
    return rows;
}

Reply protect_check(App& app, const ProtectCheckArgs& args) {
    const Running running;
    // Read once for the whole list: a selection can hold tens of thousands of paths.
    const auto home = vusk_core::platform::places::home_text();
    return dispatch::reply(check_paths(app.state.protect_context(), args.paths, running.bundles, running.apps,
                                       home ? std::optional<std::string_view>(*home) : std::nullopt));
}

Reply cleanup_plan(App& app, const PlanArgs& args) {
    const auto context = app.state.protect_context();
    const auto planned = VUSK_TRY(dispatch::on_pool(app, {"The plan could not be made (", ")."}, [&] {
        // Gathered on the pool together with the planning, while the protection context was taken
        // from the state beforehand.
        const Running running;
        return core::plan(args.items, {context, args.options, running.bundles, running.apps, vusk_core::platform::places::home_text()});
    }));
    return dispatch::Json{core::items_json(planned)};
}

Reply cleanup_run(App& app, const RunArgs& args) {
    RunContext context;
    context.protect = app.state.protect_context();
    context.cancel = app.state.begin_cleanup();
    context.recovery = engine::recovery(app);
    context.db = app.db;
    context.tree = app.state.tree;
    decode::EventChannel channel = args.on_event;
    // A failed send is ignored: the clean goes on even when its progress is not received.
    context.send = [channel](const std::string& message) mutable { (void)channel.send(message); };
    const core::RunRequest request{args.module, args.label, args.items, args.options};
    auto ran = VUSK_TRY(
        dispatch::on_pool(app, {"The clean could not finish (", ")."}, [&] { return run_work(request, context); }));
    // There are two layers of failure: the first VUSK_TRY returns the pool's own, this one the
    // refusal or unsaved record reported by run_work.
    const auto tx = VUSK_TRY(std::move(ran));
    return dispatch::Json{tx.to_json()};
}

Reply cleanup_cancel(App& app) {
    // Only raises the flag and answers without waiting for the run, which still sends its own
    // reply. When the flag is up before the first item, that item stays pending and its planned
    // bytes count as failed.
    app.state.cleanup_flag.cancel();
    return dispatch::null_reply();
}

}  // namespace vusk_desktop_lib::commands::cleanup
