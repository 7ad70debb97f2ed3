// The menu-bar item's actions and the main-window helpers: the tray words ("open", "scan", "activity",
// "settings", "quit", "go-…"), showing and hiding the main window, and switching the menu-bar item (our
// StatusNotifierItem) on and off with the refresher that redraws it every 5 s. The word rules are pure;
// everything else runs on the main thread unless it says otherwise.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <vusk_core/tree/volume_info.hpp>

namespace vusk_desktop_lib {
struct Desktop;
}

namespace vusk_desktop_lib::tray {

enum class Action { none, open, scan, activity, settings, quit, go };

// Exact, case-sensitive: the known words at their lengths first, then "go-" words of 3 to 31 bytes.
[[nodiscard]] Action classify(std::string_view word);
// The item's own menu ids and their words ("tray-open" -> "open"); nothing for any other id.
[[nodiscard]] std::optional<std::string_view> word_for_menu_id(std::string_view id);

// What the item shows: its title and the whole percent its gauge stands for, none while the gauge is the added
// face's exact fraction.
struct Shown {
    std::string title;
    std::optional<std::uint8_t> percent;

    friend bool operator==(const Shown&, const Shown&) = default;
};
// What the item is given when it is added for this reading of "/" (the face of gauge.hpp): its title (none without
// a reading or with a total of 0) and a gauge of the exact fraction, which the first pass redraws at the whole
// percent.
[[nodiscard]] Shown shown_for(const std::optional<vusk_core::tree::VolumeInfo>& volume);
// What a refresher pass sends for a reading: only what differs from what the item shows.
struct Refresh {
    std::optional<std::string> title;
    std::optional<std::uint8_t> percent;
};
[[nodiscard]] Refresh refresh_for(const Shown& shown, const vusk_core::tree::VolumeInfo& volume);

// Where the item reads "/" (the real volume unless a test build points it at fixed readings); set before the
// item is added.
using VolumeReader = std::optional<vusk_core::tree::VolumeInfo> (*)();
void set_volume_reader(VolumeReader reader);

// Whether the menu-bar item is present (process-wide; off at start).
[[nodiscard]] bool enabled();

// ---- main thread ----
void act(Desktop& desktop, std::string_view word);
// Adds or removes the menu-bar item "com.quenmarrow.quindle"; asking for the present state changes nothing.
[[nodiscard]] std::expected<void, std::string> set_enabled(Desktop& desktop, bool on);

// ---- the refresher's thread ----
// Every 5 s: the title when its text changed, the gauge when the whole percent did, both against `shown`, what
// the item was given; each change is carried to the main thread and awaited. Ends when the item is removed or a
// newer refresher has started.
void start_refresher(Desktop& desktop, std::uint64_t generation, Shown shown);
// Once the event loop has ended: refreshers stop touching the program; waits for a pass under way.
void stop();

}  // namespace vusk_desktop_lib::tray
