// The progress messages long jobs send on their onEvent channel: {"event": name, "data": record}, written in
// one pass by the one JSON writer. The scan's and the duplicate search's families (the threat scan's records are
// the core's own, vusk_core/security/malware.hpp, written through message()).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/dupes/search.hpp>
#include <vusk_core/scan/driver.hpp>

#include "error.hpp"

namespace vusk_desktop_lib::channel {

namespace json = vusk_base::json;

// {"event": event, "data": <data as JSON>}
template <class T>
[[nodiscard]] std::string message(std::string_view event, const T& data) {
    json::Writer w;
    w.begin_object();
    w.key("event");
    w.string(event);
    w.key("data");
    json::write(w, data);
    w.end_object();
    return w.take();
}
// The same with a record already written as JSON (the reports of other features).
[[nodiscard]] std::string message_raw(std::string_view event, std::string_view data_json);

// The scan's "progress" and "partial" messages.
[[nodiscard]] std::string scan_event(const vusk_core::scan::ScanEvent& event);
// "failed" (scan) or "error" (duplicate search) with {"code", "message"}.
[[nodiscard]] std::string failure(std::string_view event, const AppError& error);

// The duplicate search's progress record is the core's own.
using DupeStage = vusk_core::dupes::DupeStage;
using DupeProgress = vusk_core::dupes::DupeProgress;

}  // namespace vusk_desktop_lib::channel
