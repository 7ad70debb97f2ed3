// The quick junk scan commands: start (a new start stops the running scan), and cancel. The scan is the core's;
// this file takes the cancel flag and the protection context from the state and runs it on the blocking pool.
#pragma once
#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::quick {

struct QuickScanArgs {
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<QuickScanArgs>) {
    return std::tuple{vusk_base::json::field("onEvent", &QuickScanArgs::on_event)};
}

inline constexpr std::string_view SCAN_FAILED = "Quindle could not finish the quick scan: ";

// The report; each progress message travels bare on the channel. Code "io" when the blocking task fails.
[[nodiscard]] dispatch::Reply quick_scan(App& app, const QuickScanArgs& args);
// Sets the flag of the quick scan started last; null, never fails.
[[nodiscard]] dispatch::Reply quick_scan_cancel(App& app);

}  // namespace vusk_desktop_lib::commands::quick
