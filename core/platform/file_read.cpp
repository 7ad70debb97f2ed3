#include <vusk_core/platform/file_read.hpp>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>

#include <vusk_base/fd.hpp>
#include <vusk_base/try.hpp>

namespace vusk_core::platform {

namespace {

// O_NONBLOCK: a FIFO met among files must not hang the reader (regular files ignore the flag).
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

int open_at(int dir, const char* name, int flags) {
    int fd = ::openat(dir, name, flags | O_NOATIME);
    // O_NOATIME is refused (EPERM) on files the reader does not own; such a read may then touch the time.
    if (fd < 0 && errno == EPERM) fd = ::openat(dir, name, flags);
    return fd;
}

// A path as the system takes it: not empty, no NUL inside.
std::optional<std::string> system_path(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(path);
}

SysResult<vusk_base::Fd> opened(int fd) {
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return vusk_base::Fd(fd);
}

}  // namespace

SysResult<vusk_base::Fd> open_quietly_at(int dir, const char* name) {
    return opened(open_at(dir, name, READ_FLAGS));
}

SysResult<vusk_base::Fd> open_quietly(std::string_view path) {
    const auto text = system_path(path);
    if (!text) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return open_quietly_at(AT_FDCWD, text->c_str());
}

SysResult<vusk_base::Fd> open_quietly_following(std::string_view path) {
    const auto text = system_path(path);
    if (!text) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return opened(open_at(AT_FDCWD, text->c_str(), READ_FLAGS & ~O_NOFOLLOW));
}

SysResult<vusk_base::Fd> open_quietly_no_links(std::string_view path) {
    auto parent = VUSK_TRY(open_parent(path));
    return open_quietly_at(parent.dir.get(), parent.name.c_str());
}

}  // namespace vusk_core::platform
