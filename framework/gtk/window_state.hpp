// The window-state file: per window label its size, position, maximised, decorated and full-screen state (never
// its visibility). Read tolerantly, written atomically. Pure; the GTK side is in services.cpp.
#pragma once
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace quindle_fw::gtk::detail {

inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";

struct WindowGeometry {
    int width = 0, height = 0, x = 0, y = 0;
    bool maximized = false, decorated = true, fullscreen = false;
};

using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// A missing file, text that does not parse, or a record with a bad field gives nothing for that record.
[[nodiscard]] WindowStates parse_window_states(std::string_view text);
[[nodiscard]] std::string window_states_json(const WindowStates& states);
[[nodiscard]] WindowStates load_window_states(const std::string& path);
[[nodiscard]] std::expected<void, std::string> save_window_states(const std::string& path, const WindowStates& states);

}  // namespace quindle_fw::gtk::detail
