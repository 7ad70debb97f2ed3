#include "cleanup.hpp"

#include <cstdlib>
#include <exception>

#include <vusk_core/apps/running.hpp>
#include <vusk_core/error.hpp>

#include "engine.hpp"

namespace vusk_desktop_lib::commands::cleanup {

using dispatch::Reply;
namespace knowledge = vusk_core::knowledge;
namespace protect = vusk_core::protect;

namespace {

// HOME as read, when it is set and valid text.
std::optional<std::string> home_env() {
    const char* home = std::getenv("HOME");
    if (!home || vusk_core::error::lossy_utf8(home) != home) return std::nullopt;
    return std::string(home);
}

// The running applications, read once per request.
struct Running {
    vusk_core::apps::AppRoots roots = vusk_core::apps::AppRoots::for_current_user();
    std::vector<std::string> bundles = vusk_core::apps::running_bundles(roots);
    knowledge::RunningApps apps = vusk_core::apps::running_apps(roots, bundles);
};

// Takes the item's node out of the current tree. id_of also lets "?" stand for a name that is not UTF-8, so the
// node is taken only when its own raw path is the item's path.
void take_out_of_tree(state::TreeSlot& slot, const std::string& path) {
    const auto wanted = protect::normalize(path);
    if (!wanted) return;
    (void)slot.update([&](vusk_core::tree::Tree& tree) {
        const auto id = tree.id_of(path);
        if (!id) return;
        const auto found = protect::normalize(tree.raw_path(*id));
        if (found && *found == *wanted) (void)tree.remove_subtree(*id);
    });
}

}  // namespace

protect::Facts facts_for(std::string_view path, const std::vector<std::string>& bundles,
                         const knowledge::RunningApps& running) {
    const auto home = home_env();
    return core::facts_for(path, bundles, running, home ? std::optional<std::string_view>(*home) : std::nullopt);
}

void log_line(std::string_view path, std::uint64_t bytes_done, std::string_view outcome) {
    core::log_line(core::logs_folder(), path, bytes_done, outcome);
}

AppResult<core::Transaction> run_work(const core::RunRequest& request, const RunContext& context) {
    const Running running;
    const core::PlanInputs inputs{context.protect, request.options, running.bundles, running.apps, home_env()};
    core::RunHooks hooks;
    hooks.send = context.send;
    hooks.cancel = context.cancel.get();
    std::optional<engine::TxLock> hold;
    hooks.begun = [&hold](const std::string& id) {
        hold.emplace(id);
        hold->mark_running();
    };
    if (context.db) {
        db::Db* db = context.db;
        hooks.save = [db](const core::Transaction& tx) { return engine::save(*db, tx); };
        hooks.id_taken = [db](const std::string& id) { return engine::load(*db, id).has_value(); };
    }
    auto ran = core::run_cleanup(request, inputs, context.recovery, hooks);
    // The run's refusals are whole sentences for the user.
    if (!ran) return std::unexpected(AppError::engine(ran.error().text()));
    auto tx = std::move(*ran);
    for (const auto& item : tx.items) {
        if (item.outcome == core::Outcome::pending) continue;
        log_line(item.path, item.bytes_done, core::word_of(item.outcome));
        if (context.tree && (item.outcome == core::Outcome::removed || item.outcome == core::Outcome::held))
            take_out_of_tree(*context.tree, item.path);
    }
    return tx;
}

Reply protect_check(App& app, const ProtectCheckArgs& args) {
    const auto context = app.state.protect_context();
    const Running running;
    std::vector<CheckRow> rows;
    rows.reserve(args.paths.size());
    for (const auto& path : args.paths) {
        const auto verdict = protect::check(path, context, facts_for(path, running.bundles, running.apps));
        CheckRow row{path, std::string(protect::word_of(verdict.kind)), std::nullopt};
        if (verdict.reason) row.reason = std::string(*verdict.reason);
        rows.push_back(std::move(row));
    }
    return dispatch::reply(rows);
}

Reply cleanup_plan(App& app, const PlanArgs& args) {
    const auto context = app.state.protect_context();
    try {
        auto planned = app.runtime.block_on_pool([&] {
            const Running running;
            return core::plan(args.items, {context, args.options, running.bundles, running.apps, home_env()});
        });
        return dispatch::Json{core::items_json(planned)};
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string("The plan could not be made (") + e.what() + ")."));
    }
}

Reply cleanup_run(App& app, const RunArgs& args) {
    RunContext context;
    context.protect = app.state.protect_context();
    context.cancel = app.state.begin_cleanup();
    context.recovery = engine::recovery(app);
    context.db = app.db;
    context.tree = app.state.tree;
    decode::EventChannel channel = args.on_event;
    context.send = [channel](const std::string& message) mutable { (void)channel.send(message); };
    const core::RunRequest request{args.module, args.label, args.items, args.options};
    try {
        auto tx = VUSK_TRY(app.runtime.block_on_pool([&] { return run_work(request, context); }));
        return dispatch::Json{tx.to_json()};
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string("The clean could not finish (") + e.what() + ")."));
    }
}

Reply cleanup_cancel(App& app) {
    app.state.cleanup_flag.cancel();
    return dispatch::null_reply();
}

}  // namespace vusk_desktop_lib::commands::cleanup
