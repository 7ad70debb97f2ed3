// Test helpers: a private temporary folder, small file writers, and a tmpfs mount when the test may mount.
#pragma once
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vusk_base/fs/atomic_write.hpp>

namespace vusk_test {

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vusk-engine-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    [[nodiscard]] std::string operator/(std::string_view rel) const { return path + "/" + std::string(rel); }
};

inline void write_file(const std::string& path, std::string_view content, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd >= 0) {
        (void)!::write(fd, content.data(), content.size());
        ::fchmod(fd, mode);
        ::close(fd);
    }
}

inline std::string read(const std::string& path) {
    auto r = vusk_base::fs::read_file(path);
    return r ? *r : std::string("<missing>");
}

inline mode_t mode_of(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

inline bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Mounts a small tmpfs at `where`; false when this process may not mount.
inline bool mount_tmpfs(const std::string& where) {
    std::filesystem::create_directories(where);
    return ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=16m") == 0;
}

// Detaches the mount at `at` when it goes.
struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
};

}  // namespace vusk_test
