// The three protection actions, each through macOS's own tool where it is on the computer, else its counterpart
// here: withdraw one app's privacy permission (tccutil; Flatpak's `permission-remove`), remove login items by
// name (osascript with System Events; the user's shadow entry with Hidden=true), stop one of the user's own
// agents (launchctl for a launchd property list, systemctl --user for a unit; an autostart entry has nothing
// running to stop). Each runs its tool by argv, never a shell, never with administrator rights, and changes
// nothing outside the user's own folders.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vusk_core::security::actions {

inline constexpr std::string_view CANNOT_RESET = "That permission cannot be reset here.";
inline constexpr std::string_view RESET_REFUSED =
    "macOS did not allow this. Change it in System Settings, under Privacy & Security.";
inline constexpr std::string_view REMOVE_REFUSED =
    "macOS did not allow this. Remove it in System Settings, under Login Items.";
inline constexpr std::string_view NOT_OWN_AGENT =
    "Only your own launch agents can be removed here. Use System Settings for the rest.";
inline constexpr std::string_view FLATPAK_REFUSED = "Flatpak did not remove it.";
inline constexpr std::string_view AGENT_NOT_STOPPED = "The agent could not be stopped.";

inline constexpr std::string_view NOT_OWN_ITEM =
    "Only your own startup items can be removed here. The others belong to the system.";
// The refusal for an item that is not the user's own, in the words of the system that runs it.
[[nodiscard]] std::string not_own_refusal();

// The tccutil service name ("kTCCServiceCamera" and "Camera" give "Camera"), or none when the service or the
// client is empty, holds anything but letters, digits, "-", "." and "_", or does not begin with a letter or digit.
[[nodiscard]] std::optional<std::string> reset_service(std::string_view service, std::string_view client);
// The System Events script that deletes every login item named `name` (backslashes, then quotes, escaped).
[[nodiscard]] std::string login_item_script(std::string_view name);
// Whether `plist` lies directly in one of the user's own agent folders (components compared as written).
[[nodiscard]] bool is_own_agent(std::string_view plist);

// Each gives none on success, else the sentence for the user.
[[nodiscard]] std::optional<std::string> permission_reset(std::string_view service, std::string_view client);
[[nodiscard]] std::optional<std::string> login_item_remove(std::string_view name);
[[nodiscard]] std::optional<std::string> startup_unload(std::string_view plist);

}  // namespace vusk_core::security::actions
