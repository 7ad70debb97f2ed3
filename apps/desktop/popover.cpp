/*
 * Opens, places and hides the popover window under the menu-bar item. A click goes through
 * show_popover, which creates the window on first use, hides it if it is shown, and otherwise
 * places it and brings it forward. Losing focus leads to hide_popover, which records the time in
 * g_hidden. The next click compares that time with the clock, so a click that itself took the
 * focus away does not reopen what it just closed.
 */
#include "popover.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "app_config.hpp"
#include "desktop.hpp"
#include "log.hpp"

namespace vusk_desktop_lib::tray {

namespace {

namespace gtk = quindle_fw::gtk;
using Clock = std::chrono::steady_clock;

constexpr std::string_view TRAY_TARGET = "vusk_desktop_lib::tray";

std::mutex g_hidden_mutex;
std::optional<Clock::time_point> g_hidden;  // the last time hide_popover hid the window

std::optional<Clock::time_point> last_hidden() {
    std::scoped_lock lock(g_hidden_mutex);
    return g_hidden;
}

gtk::WindowSpec popover_spec() {
    // Starts from the configured window and overrides what a popover needs. It is created hidden
    // because show_popover must place it first.
    auto spec = window_spec(config::menubar_window());
    spec.visible = false;
    spec.resizable = false;
    spec.decorated = false;
    spec.transparent = true;  // the page draws the rounded panel
    spec.always_on_top = true;
    spec.all_workspaces = true;
    spec.skip_taskbar = true;
    spec.skip_pager = true;
    spec.type = gtk::WindowType::utility;
    spec.background = {0, 0, 0, 0};
    return spec;
}

}  // namespace

std::int32_t to_pixel(double value) {
    // NaN fails every comparison below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    // Limits are tested before the cast, since converting an out-of-range double to an integer is
    // undefined. Both limits are exact as doubles.
    if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

Placement place_popover(const gtk::ItemRect& item, double scale, const MonitorAt& monitor_at) {
    // A physical rect is already in pixels; a logical one is multiplied by the scale.
    const double factor = item.physical ? 1.0 : scale;
    const double px = item.x * factor, py = item.y * factor, pw = item.width * factor, ph = item.height * factor;
    const double width = POPOVER_WIDTH * scale;
    double x = px + pw * 0.5 - width * 0.5;
    // The lookup takes a logical point, hence the division, but the monitor's rect is used as
    // pixels. With no callback or no monitor, x stays centred and unclamped.
    if (auto monitor = monitor_at ? monitor_at(px / scale, py / scale) : std::nullopt) {
        const double left = monitor->x + SCREEN_MARGIN * scale;
        double right = monitor->x + monitor->width - SCREEN_MARGIN * scale - width;
        // On a 300-pixel monitor at scale 1, right is 300 - 8 - 380 = -88, below left at 8, so the
        // left margin wins.
        if (right < left)
            right = left;
        x = std::min(std::max(x, left), right);
    }
    const double y = py + ph + ITEM_GAP * scale;
    return Placement{to_pixel(x), to_pixel(y)};
}

bool toggles_popover(const gtk::ItemClick& click) {
    return click.kind == gtk::ClickKind::click && click.button == gtk::MouseButton::left &&
           click.state == gtk::ButtonState::up;
}

bool hidden_just_now(std::optional<Clock::time_point> hidden, Clock::time_point now) {
    return hidden && now - *hidden < REOPEN_GUARD;
}

void show_popover(Desktop& desktop, const gtk::ItemClick& click) {
    if (!toggles_popover(click))
        return;
    // Read before the window is created, so time spent creating it does not count towards the
    // guard.
    const bool just_hidden = hidden_just_now(last_hidden(), Clock::now());
    auto& host = desktop.host;
    if (!host.window_exists(POPOVER)) {
        if (auto made = host.create_window(popover_spec()); !made) {
            log::warn(TRAY_TARGET, "the menu bar popover could not open: " + made.error());
            return;
        }
    }
    if (host.is_visible(POPOVER).value_or(false)) {
        hide_popover(desktop);
        return;
    }
    if (just_hidden)
        return;
    // Asks the popover's own window for the scale, so the window must exist by now.
    const double scale = host.scale_factor(POPOVER).value_or(FALLBACK_SCALE);
    const auto at = place_popover(click.rect, scale, [&host](double x, double y) { return host.monitor_at(x, y); });
    // Moved while still hidden, so it does not first appear at its previous place.
    host.move_to(POPOVER, at.x, at.y);
    host.show(POPOVER);
    host.focus(POPOVER);
    // The level and collection of the platform's pop-up menus: kept above, on every workspace.
    if (GtkWindow* native = host.native_window(POPOVER)) {
        gtk_window_set_keep_above(native, TRUE);
        gtk_window_stick(native);
    } else {
        log::warn(TRAY_TARGET, "the menu bar popover kept the wrong window level: the window has no native handle");
    }
    if (host.native_window(POPOVER))
        host.raise(POPOVER);
    else
        log::warn(TRAY_TARGET, "the menu bar popover could not be brought forward: the window has no native handle");
}

void hide_popover(Desktop& desktop) {
    auto& host = desktop.host;
    // Returning early leaves g_hidden alone; otherwise a focus loss on a hidden window would
    // restart the guard and swallow the next click.
    if (!host.window_exists(POPOVER) || !host.is_visible(POPOVER).value_or(false))
        return;
    host.hide(POPOVER);
    // Locked only after hiding, so the mutex is not held during the host call, even if that call
    // leads back here.
    std::scoped_lock lock(g_hidden_mutex);
    g_hidden = Clock::now();
}

void on_popover_window_event(Desktop& desktop, gtk::WindowEvent event) {
    if (event == gtk::WindowEvent::unfocused)
        hide_popover(desktop);
}

}  // namespace vusk_desktop_lib::tray
