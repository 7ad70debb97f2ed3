/*
 * Opens files read-only, without updating their access time where the system permits, and returns
 * an owned descriptor or an error code.
 */
#include <vusk_core/dupes/file_read.hpp>

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>

#include <vusk_base/try.hpp>

namespace vusk_core::dupes {

namespace {

// O_NOFOLLOW refuses a link only as the last path component; links among the directories before it
// are still followed.
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;

// Call straight after the open, before anything else can overwrite errno.
platform::SysResult<platform::Fd> opened(int fd) {
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return platform::Fd(fd);
}

}  // namespace

platform::SysResult<platform::Fd> open_quietly_at(int dir, const char* name) {
    int fd = ::openat(dir, name, READ_FLAGS | O_NOATIME);
    // O_NOATIME is refused (EPERM) on files the reader does not own; such a read may then touch the time.
    if (fd < 0 && errno == EPERM) fd = ::openat(dir, name, READ_FLAGS);
    return opened(fd);
}

platform::SysResult<platform::Fd> open_quietly(std::string_view path) {
    // The C string ends at the first NUL, so "/a\0b" would open "/a" instead.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const std::string text(path);
    return open_quietly_at(AT_FDCWD, text.c_str());
}

platform::SysResult<platform::Fd> open_quietly_no_links(std::string_view path) {
    // `parent` must live until the open returns, as the name is resolved against its descriptor.
    auto parent = VUSK_TRY(platform::open_parent(path));
    return open_quietly_at(parent.dir.get(), parent.name.c_str());
}

}  // namespace vusk_core::dupes
