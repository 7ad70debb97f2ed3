// The desktop handle that the menus, the menu-bar item, the popover and the start-up code receive, and the
// window helpers they share: the framework's description of a configured window, the Settings window, showing
// and hiding the main window and the `vusk://menu` event. Everything here runs on the main thread.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include <quindle_fw/gtk/host.hpp>
#include <quindle_fw/runtime.hpp>

#include "app.hpp"
#include "app_config.hpp"
#include "shell.hpp"

namespace vusk_desktop_lib {

struct Desktop {
    quindle_fw::gtk::GtkHost& host;
    App& app;
    quindle_fw::Runtime& runtime;
    Shell* shell = nullptr;
    bool at_login = false;
};

inline constexpr std::string_view MAIN_WINDOW = "main";

// The framework's window description of a configured window.
[[nodiscard]] quindle_fw::gtk::WindowSpec window_spec(const config::WindowConfig& window);

// Shows, un-minimises and focuses the Settings window, or builds it.
[[nodiscard]] std::expected<void, std::string> show_settings_window(Desktop& desktop);

void show_main(Desktop& desktop);
void hide_main(Desktop& desktop);
// `vusk://menu` with `word` to the main window only; false when there is none.
bool emit_menu_to_main(Desktop& desktop, std::string_view word);

}  // namespace vusk_desktop_lib

namespace vusk_desktop_lib::menu {

inline constexpr std::string_view MENU_EVENT = "vusk://menu";

// The event payload: the word as a JSON string.
[[nodiscard]] std::string payload(std::string_view word);

}  // namespace vusk_desktop_lib::menu
