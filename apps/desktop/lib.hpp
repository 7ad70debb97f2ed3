// The desktop program's start-up: the configuration on its own thread, the plug-in services in their order, the
// shared state, the hooks, the setup hook's steps and the event loop.
#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <quindle_fw/gtk/host.hpp>
#include <quindle_fw/runtime.hpp>

#include "desktop.hpp"

namespace vusk_desktop_lib {

inline constexpr std::string_view AT_LOGIN = "--at-login";
inline constexpr std::string_view LOG_TARGET = "vusk_desktop_lib";

// Whether a launch argument (the program's own path included) is exactly "--at-login".
[[nodiscard]] bool launched_at_login(std::span<const std::string> args);

// The window-event hook: the main window's pending watcher route on focus; closing it while the menu-bar item
// is present hides it instead. Returns true to keep a window that asked to close.
bool on_window_event(Desktop& desktop, const std::string& label, quindle_fw::gtk::WindowEvent event);

// Builds and runs the application; returns the event loop's exit code.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace vusk_desktop_lib
