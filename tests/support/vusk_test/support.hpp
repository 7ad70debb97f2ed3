// Test helpers every test may use: a private temporary folder, small file writers and readers, fake tools as
// shell scripts, a tmpfs mount when the test may mount, and a wait for a condition.
#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <vusk_base/fs/atomic_write.hpp>

namespace vusk_test {

// The EICAR anti-virus test text, put together at run time: kept backwards here, so neither this source nor a
// test program built from it holds the text a scanner (ours included) reports as known malware.
inline std::string eicar_text() {
    constexpr std::string_view backwards = "*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\\4[PA@%P!O5X";
    return std::string(backwards.rbegin(), backwards.rend());
}

// A fresh folder under /tmp (`pattern` is its mkdtemp pattern), removed with everything in it at the end.
struct TempDir {
    std::string path;
    explicit TempDir(std::string pattern = "/tmp/vusk-engine-XXXXXX") { path = ::mkdtemp(pattern.data()); }
    TempDir(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    [[nodiscard]] std::string operator/(std::string_view rel) const { return path + "/" + std::string(rel); }
};

// Writes `content` at `path` with `mode` (parents created, an existing file replaced).
inline void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd >= 0) {
        (void)!::write(fd, content.data(), content.size());
        ::fchmod(fd, mode);
        ::close(fd);
    }
}

// Writes `size` bytes at `path` and, when `seconds` is given, sets its modification time.
inline void sized_file(const std::filesystem::path& path, std::size_t size, std::optional<std::int64_t> seconds = {},
                       long nanoseconds = 0) {
    write_file(path, std::string(size, 'x'));
    if (!seconds) return;
    const struct timespec times[2] = {{*seconds, nanoseconds}, {*seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The whole file, or `missing` when it cannot be read.
inline std::string read(const std::filesystem::path& path, std::string_view missing = "<missing>") {
    auto r = vusk_base::fs::read_file(path.string());
    return r ? *r : std::string(missing);
}
inline std::string read_all(const std::filesystem::path& path) { return read(path, ""); }

// The permission bits, 0 when nothing is there (a link is not followed).
inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline bool exists(const std::filesystem::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// A fake tool at `path`: a shell script that appends its arguments, one per line, to `<path>.argv`, then runs
// `body`.
inline void write_tool(const std::filesystem::path& path, std::string_view body) {
    write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.argv\"; done\n" + std::string(body) + "\n",
               0755);
}

// Mounts a tmpfs of `size` at `where`; false when this process may not mount.
inline bool mount_tmpfs(const std::filesystem::path& where, std::string_view size = "16m") {
    std::filesystem::create_directories(where);
    return ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + std::string(size)).c_str()) == 0;
}

// Root's Recovery place on the volume at "/", as a test that holds a real package through root's helper makes it:
// removed at the end when the test made it and nothing is left in it (rmdir only, so nothing of another's goes).
class RootPlaceMade {
public:
    RootPlaceMade() : existed_(::access(BASE, F_OK) == 0) {}
    ~RootPlaceMade() {
        if (existed_) return;
        (void)::rmdir(ROOTS);
        (void)::rmdir(BASE);
    }
    RootPlaceMade(const RootPlaceMade&) = delete;
    RootPlaceMade& operator=(const RootPlaceMade&) = delete;

private:
    static constexpr const char* BASE = "/.Quindle Recovery.noindex";
    static constexpr const char* ROOTS = "/.Quindle Recovery.noindex/0";
    bool existed_;
};

// Shows the folder `from` also at `where` (a bind mount, of the same file system); false when this process may not mount.
inline bool mount_bind(const std::filesystem::path& from, const std::filesystem::path& where) {
    std::filesystem::create_directories(where);
    return ::mount(from.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Detaches the mount at `at` when it goes.
struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
};

// A child process running a copy of sleep placed at `program` (made executable), for tests that ask a running
// program to quit. The constructor returns once exec has replaced the child (its close-on-exec pipe ended); a
// child still running at the end is killed and reaped.
struct Sleeper {
    pid_t pid = -1;
    explicit Sleeper(const std::filesystem::path& program) {
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ends[0]);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    ~Sleeper() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
    // Waits for the child to end; true when SIGTERM ended it.
    [[nodiscard]] bool ended_by_term() {
        int status = 0;
        const bool reaped = ::waitpid(pid, &status, 0) == pid;
        if (reaped) pid = -1;
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    }
};

// Asks `done` every `every` until it holds, for two minutes at most; false when it never did. What a test waits
// for comes late on a busy machine, and the bound only matters when it never comes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace vusk_test
