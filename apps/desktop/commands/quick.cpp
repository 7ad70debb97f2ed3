/*
 * The quick junk scan runs on the pool with a cancel flag and protection context taken from the
 * app state, and the reply is its finished report. Cancelling goes only through the shared flag.
 */
#include "quick.hpp"

#include <exception>

#include <vusk_core/quickscan.hpp>

namespace vusk_desktop_lib::commands::quick {

namespace quickscan = vusk_core::quickscan;

dispatch::Reply quick_scan(App& app, const QuickScanArgs& args) {
    const auto cancel = app.state.begin_quick();
    const auto context = app.state.protect_context();
    decode::EventChannel channel = args.on_event;
    const auto report = VUSK_TRY(dispatch::on_pool(
        app, {.opening = std::string(SCAN_FAILED), .error = &AppError::io}, [cancel, context, channel]() mutable {
            // The job owns its copy of the channel, so this reference stays valid for the whole
            // scan.
            return quickscan::quick_scan(context, *cancel, [&channel](const quickscan::QuickProgress& progress) {
                (void)channel.send(vusk_base::json::encode(progress));
            });
        }));
    return dispatch::reply(report);
}

dispatch::Reply quick_scan_cancel(App& app) {
    app.state.quick_flag.cancel();
    return dispatch::null_reply();
}

}  // namespace vusk_desktop_lib::commands::quick
