// The menu-bar popover: the window "menubar" (created on the first left click, then reused), its placement
// under the item in physical pixels, the toggle and the 250 ms guard against reopening right after a hide.
// The placement and the guard are pure; the window operations run on the main thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <quindle_fw/gtk/host.hpp>
#include <quindle_fw/gtk/status_item.hpp>

namespace vusk_desktop_lib {
struct Desktop;
}

namespace vusk_desktop_lib::tray {

inline constexpr std::string_view POPOVER = "menubar";
inline constexpr double POPOVER_WIDTH = 380, SCREEN_MARGIN = 8, ITEM_GAP = 6, FALLBACK_SCALE = 2.0;
inline constexpr std::chrono::milliseconds REOPEN_GUARD{250};

using MonitorAt = std::function<std::optional<quindle_fw::gtk::MonitorRect>(double x, double y)>;

struct Placement {
    std::int32_t x = 0, y = 0;
};

// Centred under the item, clamped within its monitor's margins (a monitor narrower than the popover pins it to
// the left margin), just below the item; `monitor_at` takes a logical point.
[[nodiscard]] Placement place_popover(const quindle_fw::gtk::ItemRect& item, double scale, const MonitorAt& monitor_at);
// Rounds half away from zero and saturates at the 32-bit limits; NaN becomes 0.
[[nodiscard]] std::int32_t to_pixel(double value);
// Only a left click as the button is released opens or closes the popover.
[[nodiscard]] bool toggles_popover(const quindle_fw::gtk::ItemClick& click);
// Whether a hide at `hidden` is less than the guard before `now`.
[[nodiscard]] bool hidden_just_now(std::optional<std::chrono::steady_clock::time_point> hidden,
                                   std::chrono::steady_clock::time_point now);

// ---- main thread ----
// The item's click handler: opens the popover under the item, or hides it when it is shown.
void show_popover(Desktop& desktop, const quindle_fw::gtk::ItemClick& click);
// Hides the popover when it exists and is shown, and records when.
void hide_popover(Desktop& desktop);
// Losing the keyboard focus hides the popover.
void on_popover_window_event(Desktop& desktop, quindle_fw::gtk::WindowEvent event);

}  // namespace vusk_desktop_lib::tray
