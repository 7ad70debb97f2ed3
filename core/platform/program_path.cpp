/*
 * Resolves a program name to an executable file by walking a colon-separated folder list from left
 * to right, the first match winning. An absolute name bypasses the list and is only checked.
 */
#include <vusk_core/platform/program_path.hpp>

#include <unistd.h>

#include <cstdlib>

#include <vusk_core/platform/listing.hpp>

namespace vusk_core::platform {

std::string session_path() {
    const char* path = std::getenv("PATH");
    return path && *path ? std::string(path) : std::string("/usr/local/bin:/usr/bin:/bin");
}

bool is_executable(const std::string& path) { return is_file_following(path) && ::access(path.c_str(), X_OK) == 0; }

std::optional<std::string> find_program(std::string_view program, std::string_view folders) {
    if (program.empty()) return std::nullopt;
    if (program.front() == '/') {
        std::string path(program);
        return is_executable(path) ? std::optional<std::string>(std::move(path)) : std::nullopt;
    }
    // A relative name containing a slash is never looked up in the folders.
    if (program.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        const auto colon = folders.find(':');
        auto dir = folders.substr(0, colon);
        while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
        // Empty and relative entries are skipped, so the result never depends on the working
        // directory.
        if (!dir.empty() && dir.front() == '/') {
            // The root folder becomes an empty prefix: "/" with "ls" gives "/ls", not "//ls".
            std::string candidate = (dir == "/" ? std::string() : std::string(dir)) + "/" + std::string(program);
            if (is_executable(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

}  // namespace vusk_core::platform
