// The menu-bar item's actions and the main-window helpers: the tray words ("open", "scan", "activity",
// "settings", "quit", "go-…"), showing and hiding the main window, and switching the menu-bar item (a
// StatusNotifierItem through libayatana-appindicator3) on and off. The word rules are pure; everything else runs
// on the main thread.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vusk_desktop_lib {
struct Desktop;
}

namespace vusk_desktop_lib::tray {

enum class Action { none, open, scan, activity, settings, quit, go };

// Exact, case-sensitive: the known words at their lengths first, then "go-" words of 3 to 31 bytes.
[[nodiscard]] Action classify(std::string_view word);
// The item's own menu ids and their words ("tray-open" -> "open"); nothing for any other id.
[[nodiscard]] std::optional<std::string_view> word_for_menu_id(std::string_view id);

// Whether the menu-bar item is present (process-wide; off at start).
[[nodiscard]] bool enabled();

// ---- main thread ----
void act(Desktop& desktop, std::string_view word);
void hide_popover(Desktop& desktop);
void show_main(Desktop& desktop);
void hide_main(Desktop& desktop);
// `vusk://menu` with `word` to the main window only; false when there is none.
bool emit_menu_to_main(Desktop& desktop, std::string_view word);
// Adds or removes the menu-bar item "quindle"; asking for the present state changes nothing.
[[nodiscard]] std::expected<void, std::string> set_enabled(Desktop& desktop, bool on);

}  // namespace vusk_desktop_lib::tray
