// Where the user's and the program's own folders are: home, the XDG data, state, cache and config folders, the
// program's data and logs folders, and its identity. The environment is read once, at first use; tests replace
// it with `Override`. Safe from any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::platform::places {

// The bundle identifier; names the program's own folders and files.
inline constexpr std::string_view IDENTITY = "com.quenmarrow.quindle";

enum class Base { data, state, cache, config };

// The variables the places come from, as the environment holds them (none when unset).
struct Environment {
    std::optional<std::string> home;         // HOME
    std::optional<std::string> data_home;    // XDG_DATA_HOME
    std::optional<std::string> state_home;   // XDG_STATE_HOME
    std::optional<std::string> cache_home;   // XDG_CACHE_HOME
    std::optional<std::string> config_home;  // XDG_CONFIG_HOME
    std::optional<std::string> data_dirs;    // XDG_DATA_DIRS
    std::optional<std::string> config_dirs;      // XDG_CONFIG_DIRS
    std::optional<std::string> current_desktop;  // XDG_CURRENT_DESKTOP
    [[nodiscard]] static Environment of_process();
};

// Replaces the environment for the object's life, then puts the previous one back. Tests only.
class Override {
public:
    explicit Override(Environment env);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

private:
    Environment saved_;
};

// HOME exactly as the environment holds it.
[[nodiscard]] std::optional<std::string> home_variable();
// HOME when it is set and valid UTF-8 text, as the features that show or compare it need.
[[nodiscard]] std::optional<std::string> home_text();
// HOME when it is an absolute path, else the current user's home folder from the user database.
[[nodiscard]] std::optional<std::string> home();
// The XDG variable of `base` when it is an absolute path; XDG says a relative one is ignored.
[[nodiscard]] std::optional<std::string> xdg_variable(Base base);
// The XDG variable of `base`, else <home>/.local/share, .local/state, .cache or .config; none without a home.
[[nodiscard]] std::optional<std::string> base_folder(Base base);
// The same below a home the caller chose (a feature with its own rule for a missing HOME).
[[nodiscard]] std::string base_folder(Base base, std::string_view home);
// XDG_DATA_DIRS when set and not empty, else XDG's "/usr/local/share:/usr/share"; colon-separated.
[[nodiscard]] std::string data_dirs();
// XDG_CONFIG_DIRS when set and not empty, else XDG's "/etc/xdg"; colon-separated.
[[nodiscard]] std::string config_dirs();
// XDG_CURRENT_DESKTOP's names ("ubuntu:GNOME" gives both), none when it is not set.
[[nodiscard]] std::vector<std::string> current_desktops();
// Our own folders below are their real place, resolved as far as it exists (a linked base folder, or our own
// folder made a link to another disk): the file actions below them refuse every link.
// <data>/com.quenmarrow.quindle: Recovery, the database and the state files.
[[nodiscard]] std::optional<std::string> data_folder();
// <state>/com.quenmarrow.quindle/logs: cleanup.log and the log file.
[[nodiscard]] std::optional<std::string> logs_folder();
// <cache>/com.quenmarrow.quindle.
[[nodiscard]] std::optional<std::string> cache_folder();

}  // namespace vusk_core::platform::places
