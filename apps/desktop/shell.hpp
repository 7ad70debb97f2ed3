// What commands may ask of the windowing side of the program: the Settings window and the menu-bar item. The
// desktop program provides it (each call is carried to the main thread and awaited); the test host has none.
#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace vusk_desktop_lib {

class Shell {
public:
    virtual ~Shell() = default;
    // Shows, un-minimises and focuses the Settings window, or builds it; the error is the framework's text.
    [[nodiscard]] virtual std::expected<void, std::string> show_settings_window() = 0;
    // Switches the menu-bar item on the main thread and waits for the outcome there.
    [[nodiscard]] virtual std::expected<void, std::string> set_menu_bar(bool enabled) = 0;
    // The tray action of `word` and hiding the popover; both only posted to the main thread.
    virtual void tray_act(std::string word) = 0;
    virtual void hide_popover() = 0;
};

}  // namespace vusk_desktop_lib
