/*
 * Reads privacy traces and carries out three protection actions, each through the pool. Resetting
 * a permission and stopping an agent first ask the core whether the request is allowed, and a
 * refusal is answered before any pool work starts. Refusals and failed actions both pass through
 * outcome, so a caller sees the same kind of engine error for either.
 */
#include "privacy.hpp"

#include <vusk_core/apps/running.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/security/actions.hpp>
#include <vusk_core/traces.hpp>

namespace vusk_desktop_lib::commands::care {

namespace {

namespace actions = vusk_core::security::actions;

// An action's outcome: null, or its sentence as an engine error.
dispatch::Reply outcome(const std::optional<std::string>& failure) {
    if (failure) return std::unexpected(AppError::engine(*failure));
    return dispatch::null_reply();
}

}  // namespace

dispatch::Reply privacy_traces(App& app) {
    // The context is taken before the pool job starts, so the job works on this local value and
    // does not reach into app.state.
    const auto context = app.state.protect_context();
    auto list = VUSK_TRY(dispatch::on_pool(app, {"Privacy traces could not be read. (", ")"}, [&] {
        const auto running = vusk_core::traces::running_programs();
        return vusk_core::traces::find(context, running);
    }));
    return dispatch::reply(list);
}

dispatch::Reply permission_reset(App& app, const PermissionResetArgs& args) {
    if (!actions::reset_service(args.service, args.client)) return outcome(std::string(actions::CANNOT_RESET));
    // Two kinds of failure are kept apart: a job that breaks down leaves through VUSK_TRY with the
    // text given here, while an action that ran and failed returns its own sentence for outcome.
    auto failure = VUSK_TRY(dispatch::on_pool(app, {"The permission could not be reset. (", ")"},
                                              [&] { return actions::permission_reset(args.service, args.client); }));
    return outcome(failure);
}

dispatch::Reply login_item_remove(App& app, const LoginItemRemoveArgs& args) {
    auto failure = VUSK_TRY(dispatch::on_pool(app, {"The login item could not be removed. (", ")"},
                                              [&] { return actions::login_item_remove(args.name); }));
    return outcome(failure);
}

dispatch::Reply startup_unload(App& app, const StartupUnloadArgs& args) {
    // The check must stay ahead of the pool call, as it is what keeps this command from stopping
    // agents that are not its own.
    if (!actions::is_own_agent(args.plist)) return outcome(actions::not_own_refusal());
    auto failure = VUSK_TRY(dispatch::on_pool(app, {"The agent could not be stopped. (", ")"},
                                              [&] { return actions::startup_unload(args.plist); }));
    return outcome(failure);
}

using dispatch::Reply;

}  // namespace vusk_desktop_lib::commands::care
