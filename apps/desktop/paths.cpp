/*
 * Works out base folders from environment variables, falling back to the home folder. data_folder
 * and xdg_folder both go through home_folder when their variable is unusable, and give nothing if
 * that fails too. Paths are only composed: no folder is created or checked for existence.
 */
#include "paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vusk_desktop_lib::paths {

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    // Holds the strings that pw points into, so it must live until pw_dir has been copied.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null, hence both tests.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

std::optional<std::string> data_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/" + std::string(IDENTIFIER);
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home + "/.local/share/" + std::string(IDENTIFIER);
}

std::string home_variable() {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) : std::string();
}

std::optional<std::string> config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg);
    return std::nullopt;
}

std::optional<std::string> xdg_folder(const char* variable, std::string_view fallback) {
    if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') return std::string(xdg);
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home + "/" + std::string(fallback);
}

}  // namespace vusk_desktop_lib::paths
