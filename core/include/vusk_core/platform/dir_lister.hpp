// The system calls behind the directory readers, each wrapped once: open a folder, list its names in bulk
// (getdents64), stat an entry relative to the folder's descriptor (statx, never following a link), and the
// plain road (fdopendir, readdir, fstatat). Tests swap the call table to inject failures.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include <vusk_core/platform/call_error.hpp>

namespace vusk_core::platform {

// The calls the directory readers make. A table of plain function pointers so a test can replace one call.
struct DirCalls {
    CallResult<int> (*open_dir)(const char* path);  // O_RDONLY | O_DIRECTORY | O_CLOEXEC
    CallResult<std::size_t> (*getdents64)(int fd, std::span<std::byte> buffer);  // 0 at the end
    CallResult<void> (*statx)(int dir_fd, const char* name, struct statx* out);  // AT_SYMLINK_NOFOLLOW
    CallResult<DIR*> (*fdopendir)(int fd);
    CallResult<const dirent*> (*readdir)(DIR* dir);  // nullptr at the end of the stream
    CallResult<void> (*fstatat)(int dir_fd, const char* name, struct stat* out);  // AT_SYMLINK_NOFOLLOW
    void (*close)(int fd);
    void (*closedir)(DIR* dir);
};

// The real calls of this system.
[[nodiscard]] const DirCalls& system_dir_calls();
// The table in force: the system's unless a ScopedDirCalls replaced it.
[[nodiscard]] const DirCalls& dir_calls();

// Puts `calls` in force for its lifetime (tests only; set it before reader threads start).
class ScopedDirCalls {
public:
    explicit ScopedDirCalls(const DirCalls& calls);
    ~ScopedDirCalls();
    ScopedDirCalls(const ScopedDirCalls&) = delete;
    ScopedDirCalls& operator=(const ScopedDirCalls&) = delete;

private:
    const DirCalls* previous_;
};

// What statx is asked for: type, links, inode, sizes, modification and birth time.
inline constexpr unsigned STATX_WANTED =
    STATX_TYPE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_BTIME;

// One record of a getdents64 buffer. `c_name` is NUL-terminated inside the buffer.
struct Dirent {
    std::string_view name;
    const char* c_name;
    std::uint64_t ino;
    std::uint8_t type;  // DT_*
};

// Walks the records of one getdents64 answer of `size` bytes, calling `on_entry(const Dirent&)` for each. Returns
// false when a record is malformed (its length too small or running past the answer); the rest is dropped.
template <class F>
[[nodiscard]] bool for_each_dirent(std::span<const std::byte> answer, F&& on_entry) {
    // struct linux_dirent64: u64 d_ino, i64 d_off, u16 d_reclen, u8 d_type, char d_name[]
    constexpr std::size_t header = 19;
    std::size_t at = 0;
    while (at < answer.size()) {
        const std::byte* record = answer.data() + at;
        if (answer.size() - at < header) return false;
        std::uint16_t reclen;
        std::memcpy(&reclen, record + 16, sizeof reclen);
        if (reclen <= header || reclen > answer.size() - at) return false;
        std::uint64_t ino;
        std::memcpy(&ino, record, sizeof ino);
        const auto* name = reinterpret_cast<const char*>(record + header);
        const std::size_t room = reclen - header;
        const auto* end = static_cast<const char*>(std::memchr(name, 0, room));
        if (end == nullptr) return false;
        on_entry(Dirent{{name, static_cast<std::size_t>(end - name)}, name, ino, static_cast<std::uint8_t>(record[18])});
        at += reclen;
    }
    return true;
}

}  // namespace vusk_core::platform
