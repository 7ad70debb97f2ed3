// The progress messages long jobs send on their onEvent channel: {"event": name, "data": record}, written in
// one pass by the one JSON writer. The scan's and the duplicate search's families (the threat scan's records are
// the core's own, vusk_core/security/malware.hpp, written through message()).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <vusk_base/json/codec.hpp>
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

enum class DupeStage : std::uint8_t { sizing, edges, hashing, verifying, done };
constexpr auto json_words(std::type_identity<DupeStage>) {
    return std::array{json::Word{DupeStage::sizing, "sizing"}, json::Word{DupeStage::edges, "edges"},
                      json::Word{DupeStage::hashing, "hashing"}, json::Word{DupeStage::verifying, "verifying"},
                      json::Word{DupeStage::done, "done"}};
}
struct DupeProgress {
    DupeStage stage{};
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint32_t groups = 0;
    std::uint64_t reclaimable = 0;
};
constexpr auto json_fields(std::type_identity<DupeProgress>) {
    return std::tuple{json::field("stage", &DupeProgress::stage), json::field("done", &DupeProgress::done),
                      json::field("total", &DupeProgress::total), json::field("groups", &DupeProgress::groups),
                      json::field("reclaimable", &DupeProgress::reclaimable)};
}

}  // namespace vusk_desktop_lib::channel
