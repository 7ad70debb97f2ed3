#include "security.hpp"

#include <vusk_core/security/malware.hpp>

#include "../channel.hpp"
#include "../log.hpp"

namespace vusk_desktop_lib::commands::security {

using dispatch::Reply;
namespace malware = vusk_core::security::malware;

namespace {

void log_warning(std::string_view target, std::string_view text) { log::warn(target, text); }

}  // namespace

Reply security_scan_start(App& app, const ScanStartArgs& args) {
    malware::set_warn_sink(&log_warning);
    auto cancel = app.state.begin_security();
    decode::EventChannel channel = args.on_event;
    const malware::Progress progress = [&channel](const malware::ThreatProgress& p) {
        (void)channel.send(channel::message("progress", p));
    };
    auto report = VUSK_TRY(on_pool(app, "The threat scan stopped.", [&] { return malware::run(args.extra, progress, *cancel); }));
    if (!report) return std::unexpected(AppError::engine(std::move(report).error()));
    (void)channel.send(channel::message("done", *report));
    return dispatch::reply(*report);
}

Reply security_scan_cancel(App& app) {
    app.state.security_flag.cancel();
    return dispatch::null_reply();
}

}  // namespace vusk_desktop_lib::commands::security
