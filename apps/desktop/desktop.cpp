/*
 * Turns configured window settings into the framework's description and drives the Settings and
 * main windows through the host held by Desktop. The Settings window is built when absent and
 * reused while it exists; the main window is shown or hidden here, its taskbar entry changing with
 * it.
 */
#include "desktop.hpp"

#include <vusk_base/json/writer.hpp>

namespace vusk_desktop_lib {

namespace gtk = quindle_fw::gtk;

// Copied field by field: a new WindowConfig setting does not reach the spec until it is copied
// here too.
gtk::WindowSpec window_spec(const config::WindowConfig& w) {
    gtk::WindowSpec s;
    s.label = w.label;
    s.page = w.page;
    s.title = w.title;
    s.width = w.width;
    s.height = w.height;
    s.min_width = w.min_width;
    s.min_height = w.min_height;
    s.visible = w.visible;
    s.resizable = w.resizable;
    s.background = {w.background.r, w.background.g, w.background.b, w.background.a};
    return s;
}

std::expected<void, std::string> show_settings_window(Desktop& d) {
    constexpr std::string_view LABEL = "settings";
    if (d.host.window_exists(LABEL)) {
        d.host.show(LABEL);
        d.host.unminimize(LABEL);
        d.host.focus(LABEL);
        return {};
    }
    auto spec = window_spec(config::settings_window());
    // Overrides the configured flag, since the user has just asked for this window.
    spec.visible = true;
    return d.host.create_window(spec);
}

// Linux has no Dock: the regular policy is a taskbar entry, the accessory one none.
void show_main(Desktop& desktop) {
    auto& host = desktop.host;
    // Comes before the existence check, so the taskbar call is made even without a main window.
    host.set_skip_taskbar(MAIN_WINDOW, false);
    if (!host.window_exists(MAIN_WINDOW))
        return;
    host.unminimize(MAIN_WINDOW);
    host.show(MAIN_WINDOW);
    host.focus(MAIN_WINDOW);
}

void hide_main(Desktop& desktop) {
    desktop.host.hide(MAIN_WINDOW);
    desktop.host.set_skip_taskbar(MAIN_WINDOW, true);
}

bool emit_menu_to_main(Desktop& desktop, std::string_view word) {
    return desktop.host.emit(MAIN_WINDOW, menu::MENU_EVENT, menu::payload(word));
}

}  // namespace vusk_desktop_lib

namespace vusk_desktop_lib::menu {

std::string payload(std::string_view word) {
    std::string out;
    vusk_base::json::append_quoted(out, word);
    return out;
}

}  // namespace vusk_desktop_lib::menu
