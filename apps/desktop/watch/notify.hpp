// Where the watcher's notices and state changes go: system notifications through libnotify (title and body,
// outside text cleaned, the body escaped for servers that read markup, a "default" action), and the event
// watch://changed that the watcher and watch_dismiss both send.
#pragma once
#include <functional>
#include <string>

#include <quindle_fw/host.hpp>

#include "../watch_state.hpp"

namespace vusk_desktop_lib::watch {

inline constexpr std::string_view CHANGED_EVENT = "watch://changed";

// Shows one notification; whether the server took it is not reported.
using Poster = std::function<void(const std::string& title, const std::string& body)>;

// The notification service of this desktop under `app_name`. `on_default` (may be empty) runs where the default
// main context is dispatched when the user clicks the notification.
[[nodiscard]] Poster system_poster(const std::string& app_name, std::function<void()> on_default);

// What goes to the server: both texts without control characters, the body escaped when `markup`.
struct NoticeText {
    std::string title;
    std::string body;
};
[[nodiscard]] NoticeText server_text(const std::string& title, const std::string& body, bool markup);

// watch://changed with the state, as watch.json holds it, to every window; false when no window took it.
bool emit_watch_changed(quindle_fw::Host& host, const WatchState& state);

}  // namespace vusk_desktop_lib::watch
