/*
 * Collects the system calls for listing directories in a table of functions that can be swapped
 * while the program runs. The wrappers turn errno into a call error, and those that open, list or
 * stat try again after an interrupting signal. Callers fetch the table in force through dir_calls,
 * and a ScopedDirCalls replaces it for its own lifetime.
 */
#include <vusk_core/platform/dir_lister.hpp>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace vusk_core::platform {
namespace {

CallResult<int> sys_open_dir(const char* path) {
    for (;;) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) return fd;
        if (errno != EINTR) return last_call_error("open");
    }
}

CallResult<std::size_t> sys_getdents64(int fd, std::span<std::byte> buffer) {
    for (;;) {
        const auto n = ::getdents64(fd, buffer.data(), buffer.size());
        // Zero is a success too: it marks the end of the directory.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_call_error("getdents64");
    }
}

CallResult<void> sys_statx(int dir_fd, const char* name, struct statx* out) {
    // No automount: a scan looks at what is there and never makes the system mount something.
    for (;;) {
        if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_WANTED, out) == 0) return {};
        if (errno != EINTR) return last_call_error("statx");
    }
}

CallResult<DIR*> sys_fdopendir(int fd) {
    DIR* dir = ::fdopendir(fd);
    // The descriptor stays open on this failure and is still the caller's to close; on success the
    // stream owns it.
    if (dir == nullptr) return last_call_error("fdopendir");
    return dir;
}

CallResult<const dirent*> sys_readdir(DIR* dir) {
    // readdir returns null both at the end and on error, and a stale errno would make a normal end
    // look like a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr && errno != 0) return last_call_error("readdir");
    return entry;
}

CallResult<void> sys_fstatat(int dir_fd, const char* name, struct stat* out) {
    for (;;) {
        if (::fstatat(dir_fd, name, out, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0) return {};
        if (errno != EINTR) return last_call_error("fstatat");
    }
}

void sys_close(int fd) { ::close(fd); }
void sys_closedir(DIR* dir) { ::closedir(dir); }

constexpr DirCalls SYSTEM{sys_open_dir, sys_getdents64, sys_statx, sys_fdopendir,
                          sys_readdir,  sys_fstatat,    sys_close, sys_closedir};

std::atomic<const DirCalls*> current{&SYSTEM};

}  // namespace

const DirCalls& system_dir_calls() { return SYSTEM; }
const DirCalls& dir_calls() { return *current.load(std::memory_order_acquire); }

// The table is kept by address and must outlive this object. Nested scopes have to end in reverse
// order, or an older table is put back too early.
ScopedDirCalls::ScopedDirCalls(const DirCalls& calls) : previous_(current.exchange(&calls)) {}
ScopedDirCalls::~ScopedDirCalls() { current.store(previous_); }

}  // namespace vusk_core::platform
