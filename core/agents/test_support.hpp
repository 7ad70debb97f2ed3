// Test helpers of the agents' tests: files with a given size and modification time in a temporary folder.
#pragma once
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "../engine/test_support.hpp"

namespace vusk_test {

// Writes `size` bytes at `path` (parents created) and, when `seconds` is given, sets its modification time.
inline void sized_file(const std::string& path, std::size_t size, std::optional<std::int64_t> seconds = {},
                       long nanoseconds = 0) {
    write_file(path, std::string(size, 'x'));
    if (!seconds) return;
    const struct timespec times[2] = {{*seconds, nanoseconds}, {*seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace vusk_test
