// Where the application keeps its own files on Linux: the data folder under XDG_DATA_HOME (else
// ~/.local/share) named after the bundle identifier. Reads the environment on every call.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vusk_desktop_lib::paths {

inline constexpr std::string_view IDENTIFIER = "com.quenmarrow.quindle";

// HOME when set and not empty, else the current user's home folder from the user database.
[[nodiscard]] std::optional<std::string> home_folder();
// $XDG_DATA_HOME/com.quenmarrow.quindle (an XDG_DATA_HOME that is empty or relative is ignored, as XDG says),
// else <home>/.local/share/com.quenmarrow.quindle; none when no home folder can be found.
[[nodiscard]] std::optional<std::string> data_folder();
// HOME exactly as the environment holds it, empty when unset: the agents' commands look under it as it stands.
[[nodiscard]] std::string home_variable();
// $XDG_CONFIG_HOME when set and absolute; none means <home>/.config.
[[nodiscard]] std::optional<std::string> config_home();
// An XDG base folder: `variable` when it is absolute, else <home>/`fallback` ("XDG_CACHE_HOME", ".cache");
// none when no home folder can be found.
[[nodiscard]] std::optional<std::string> xdg_folder(const char* variable, std::string_view fallback);

}  // namespace vusk_desktop_lib::paths
