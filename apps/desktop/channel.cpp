/*
 * Builds the JSON texts for a job's event channel that the header's template does not. A message
 * is one object with "event" and then "data": begin() stops right after the "data" key, so its
 * caller must write exactly one value and close the object. Both scan messages use the same
 * progress writer, so a partial result carries the same counters as a plain progress message.
 */
#include "channel.hpp"

#include <variant>

namespace vusk_desktop_lib::channel {

namespace {

void write_progress(json::Writer& w, const vusk_core::scan::ScanProgress& p) {
    w.begin_object();
    w.key("files");
    w.uint64(p.files);
    w.key("dirs");
    w.uint64(p.dirs);
    w.key("bytes");
    w.uint64(p.bytes);
    w.key("errors");
    w.uint64(p.errors);
    w.key("current");
    w.string(p.current);
    w.key("elapsedMs");
    w.uint64(p.elapsed_ms);
    w.end_object();
}

void begin(json::Writer& w, std::string_view event) {
    w.begin_object();
    w.key("event");
    w.string(event);
    w.key("data");
}

}  // namespace

// `data_json` is passed on raw, so it must already be one complete JSON value.
std::string message_raw(std::string_view event, std::string_view data_json) {
    json::Writer w;
    begin(w, event);
    w.raw(data_json);
    w.end_object();
    return w.take();
}

std::string scan_event(const vusk_core::scan::ScanEvent& event) {
    json::Writer w;
    if (const auto* p = std::get_if<vusk_core::scan::ScanProgress>(&event)) {
        begin(w, "progress");
        write_progress(w, *p);
    } else {
        // std::get throws if the event holds neither of the two kinds.
        const auto& partial = std::get<vusk_core::scan::PartialEvent>(event);
        begin(w, "partial");
        w.begin_object();
        w.key("top");
        w.begin_array();
        for (const auto& slice : partial.top) {
            w.begin_object();
            w.key("name");
            w.string(slice.name);
            w.key("bytes");
            w.uint64(slice.bytes);
            w.end_object();
        }
        w.end_array();
        w.key("progress");
        write_progress(w, partial.progress);
        w.end_object();
    }
    w.end_object();
    return w.take();
}

std::string failure(std::string_view event, const AppError& error) { return message(event, error); }

}  // namespace vusk_desktop_lib::channel
