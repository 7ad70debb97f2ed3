// The page's own window commands: opening the Settings window, switching the menu-bar item, and the menu-bar
// popover's buttons. The work is the shell's (main thread); these decode, wait and word the errors.
#pragma once
#include <string>

#include "../app.hpp"
#include "../answer.hpp"
#include "system.hpp"

namespace vusk_desktop_lib::commands::settings_window {

inline constexpr std::string_view OPEN_FAILED = "Quindle could not open Settings: ";
inline constexpr std::string_view MENU_BAR_FAILED = "The menu bar item could not be changed: ";
inline constexpr std::string_view NO_WINDOWS = "this host has no windows";

struct ActionArgs {
    std::string action;
};
constexpr auto json_fields(std::type_identity<ActionArgs>) {
    return std::tuple{vusk_base::json::field("action", &ActionArgs::action)};
}

[[nodiscard]] dispatch::Reply open_settings_window(App& app);
[[nodiscard]] dispatch::Reply menu_bar_set(App& app, const system::EnabledArgs& args);
[[nodiscard]] dispatch::Reply menu_bar_action(App& app, const ActionArgs& args);

}  // namespace vusk_desktop_lib::commands::settings_window
