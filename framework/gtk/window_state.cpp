/*
 * Turns a map of window labels and geometry into JSON text and back, and keeps that text in a
 * file. Loading runs from a size-capped read into the parser, and a failure on the way ends in an
 * empty or smaller map, not in an error. Saving renders the whole map and replaces the file, so
 * the caller must pass every window whose geometry is to be kept.
 */
#include "window_state.hpp"

#include <filesystem>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/codec.hpp>

namespace quindle_fw::gtk::detail {

namespace json = vusk_base::json;

// A few windows' geometry: kilobytes.
constexpr std::size_t MAX_WINDOW_STATE_BYTES = 1 << 20;

constexpr auto json_fields(std::type_identity<WindowGeometry>) {
    return std::tuple{json::field("width", &WindowGeometry::width), json::field("height", &WindowGeometry::height),
                      json::field("x", &WindowGeometry::x), json::field("y", &WindowGeometry::y),
                      json::field("maximized", &WindowGeometry::maximized),
                      json::field("decorated", &WindowGeometry::decorated),
                      json::field("fullscreen", &WindowGeometry::fullscreen)};
}

WindowStates parse_window_states(std::string_view text) {
    WindowStates out;
    auto doc = json::parse(text);
    if (!doc || !doc->root().IsObject())
        return out;
    for (auto it = doc->root().MemberBegin(); it != doc->root().MemberEnd(); ++it) {
        auto record = json::decode<WindowGeometry>(it->value);
        // Both sizes must be above zero, while x and y may be negative. If a label occurs twice,
        // the later good record wins.
        if (record && record->width > 0 && record->height > 0)
            out.insert_or_assign(std::string(json::text_of(it->name)), *record);
    }
    return out;
}

std::string window_states_json(const WindowStates& states) {
    json::Writer w(json::Style::pretty);
    w.begin_object();
    for (const auto& [label, geometry] : states) {
        w.key(label);
        json::write(w, geometry);
    }
    w.end_object();
    return w.take();
}

WindowStates load_window_states(const std::string& path) {
    // A FIFO or a huge file left there must not hang or flood the launch: no geometry is then remembered.
    auto text = vusk_base::fs::read_regular_file(path, MAX_WINDOW_STATE_BYTES);
    return text ? parse_window_states(*text) : WindowStates{};
}

std::expected<void, std::string> save_window_states(const std::string& path, const WindowStates& states) {
    std::error_code ec;
    // The folder may not exist before the first save. The error code is not read: without the
    // folder the write below fails, and its message is the one returned.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    auto written = vusk_base::fs::write_atomic(path, path + ".tmp", window_states_json(states));
    if (!written)
        return std::unexpected("could not write " + path + ": " + written.error().message());
    return {};
}

}  // namespace quindle_fw::gtk::detail
