#include <vusk_core/platform/file_actions.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <stdio.h>  // renameat2, RENAME_NOREPLACE
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <vusk_base/try.hpp>
#include <vusk_core/platform/dir_lister.hpp>

namespace vusk_core::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(int err) { return {err, std::generic_category()}; }

constexpr int DIR_PATH_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int DIR_READ_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One open folder of a walk: its stream and its name within the folder below it on the stack.
struct Frame {
    DIR* dir;
    std::string name;
};

// Opens `name` in `parent` for listing when it is a folder on device `dev`; no link is followed, and the
// device is read from the opened descriptor so a swap between look and open cannot redirect the walk.
SysResult<DIR*> open_for_walk(int parent, const std::string& name, dev_t dev) {
    const int fd = ::openat(parent, name.c_str(), DIR_READ_FLAGS);
    if (fd < 0) return std::unexpected(last_error());
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const auto err = last_error();
        ::close(fd);
        return std::unexpected(err);
    }
    if (st.st_dev != dev) {
        ::close(fd);
        return std::unexpected(error_of(EBUSY));  // a mount point: what rmdir itself would answer
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const auto err = last_error();
        ::close(fd);
        return std::unexpected(err);
    }
    return dir;
}

bool is_dot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

SysResult<std::vector<std::string_view>> components(std::string_view absolute) {
    if (absolute.empty() || absolute.front() != '/' || absolute.find('\0') != std::string_view::npos)
        return std::unexpected(error_of(EINVAL));
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < absolute.size()) {
        const auto next = absolute.find('/', pos);
        const auto end = next == std::string_view::npos ? absolute.size() : next;
        const auto piece = absolute.substr(pos, end - pos);
        if (piece == "..") return std::unexpected(error_of(EINVAL));
        if (!piece.empty() && piece != ".") out.push_back(piece);
        pos = end + 1;
    }
    return out;
}

namespace {
// A link met on the way reports ELOOP, so "not a directory" keeps meaning that a plain file is in the way.
std::error_code link_aware_error(int dir, const std::string& name) {
    const auto err = last_error();
    struct stat st{};
    if (err == std::errc::not_a_directory && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return error_of(ELOOP);
    return err;
}

SysResult<Fd> open_components(const std::vector<std::string_view>& parts, std::size_t count) {
    Fd cur(::open("/", DIR_PATH_FLAGS));
    if (cur.get() < 0) return std::unexpected(last_error());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name(parts[i]);
        Fd next(::openat(cur.get(), name.c_str(), DIR_PATH_FLAGS));
        if (next.get() < 0) return std::unexpected(link_aware_error(cur.get(), name));
        cur = std::move(next);
    }
    return cur;
}
}  // namespace

SysResult<Fd> open_dir(std::string_view absolute) {
    const auto parts = VUSK_TRY(components(absolute));
    return open_components(parts, parts.size());
}

SysResult<Parent> open_parent(std::string_view absolute) {
    const auto parts = VUSK_TRY(components(absolute));
    if (parts.empty()) return std::unexpected(error_of(EINVAL));  // "/" has no parent
    auto dir = VUSK_TRY(open_components(parts, parts.size() - 1));
    return Parent{std::move(dir), std::string(parts.back())};
}

SysResult<struct stat> stat_at(int dir, const std::string& name) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    return st;
}

SysResult<struct stat> lstat_path(std::string_view absolute) {
    const auto parts = VUSK_TRY(components(absolute));
    if (parts.empty()) {
        struct stat st{};
        if (::lstat("/", &st) != 0) return std::unexpected(last_error());
        return st;
    }
    auto parent = VUSK_TRY(open_parent(absolute));
    return stat_at(parent.dir.get(), parent.name);
}

bool is_absent(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

SysResult<void> rename_noreplace_at(int from_dir, const std::string& from_name, int to_dir,
                                    const std::string& to_name) {
    if (::renameat2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(last_error());
    return {};
}

SysResult<void> rename_noreplace(std::string_view from, std::string_view to) {
    auto src = VUSK_TRY(open_parent(from));
    auto dst = VUSK_TRY(open_parent(to));
    return rename_noreplace_at(src.dir.get(), src.name, dst.dir.get(), dst.name);
}

SysResult<Fd> make_dirs(std::string_view absolute, mode_t mode) {
    const auto parts = VUSK_TRY(components(absolute));
    Fd cur(::open("/", DIR_PATH_FLAGS));
    if (cur.get() < 0) return std::unexpected(last_error());
    for (const auto part : parts) {
        const std::string name(part);
        int fd = ::openat(cur.get(), name.c_str(), DIR_PATH_FLAGS);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(cur.get(), name.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(last_error());
            fd = ::openat(cur.get(), name.c_str(), DIR_PATH_FLAGS);
        }
        if (fd < 0) return std::unexpected(link_aware_error(cur.get(), name));
        cur = Fd(fd);
    }
    return cur;
}

namespace {

// openat2 is refused by some sandboxes and missing before Linux 5.6; then folders are opened component by component.
std::atomic<bool> no_openat2{false};

// Opens the folder `rel` (a path below `root`, "." for itself) for listing: no link followed on the way, no other
// file system entered (RESOLVE_NO_XDEV stops at the mount point, before the mounted file system is asked anything).
int open_below(int root, const std::string& rel, dev_t dev) {
    if (!no_openat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        no_openat2.store(true, std::memory_order_relaxed);
    }
    int cur = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    std::size_t pos = 0;
    while (cur >= 0 && rel != "." && pos <= rel.size()) {
        const auto next = rel.find('/', pos);
        const std::string part = rel.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        const int fd = ::openat(cur, part.c_str(), DIR_READ_FLAGS);
        ::close(cur);
        cur = fd;
        struct stat st{};
        if (cur >= 0 && (::fstat(cur, &st) != 0 || st.st_dev != dev)) {
            ::close(cur);
            cur = -1;
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return cur;
}

// The shared state of one walk: the folder queue and the running sums.
struct Walk {
    int root;
    dev_t dev;
    WalkOptions options;
    std::mutex lock;
    std::vector<std::string> queue{"."};
    std::atomic<std::uint64_t> in_flight{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> files{0};

    bool cancelled() const { return options.cancel && options.cancel->load(std::memory_order_relaxed); }

    void run() {
        std::vector<std::byte> buffer(64 * 1024);
        std::vector<std::string> found;
        for (;;) {
            if (cancelled()) return;
            std::string rel;
            {
                std::unique_lock guard(lock);
                if (queue.empty()) {
                    if (in_flight.load() == 0) return;
                    guard.unlock();
                    std::this_thread::yield();
                    continue;
                }
                rel = std::move(queue.back());
                queue.pop_back();
                in_flight.fetch_add(1);
            }
            Sizes local;
            found.clear();
            list(rel, buffer, found, local);
            if (!found.empty()) {
                std::lock_guard guard(lock);
                for (auto& f : found) queue.push_back(std::move(f));
            }
            bytes.fetch_add(local.bytes);
            files.fetch_add(local.files);
            in_flight.fetch_sub(1);
        }
    }

    void list(const std::string& rel, std::vector<std::byte>& buffer, std::vector<std::string>& found, Sizes& local) {
        const Fd folder(open_below(root, rel, dev));
        if (folder.get() < 0) return;
        const auto& calls = dir_calls();
        for (;;) {
            const auto got = calls.getdents64(folder.get(), buffer);
            if (!got || *got == 0) return;
            (void)for_each_dirent(std::span<const std::byte>(buffer.data(), *got), [&](const Dirent& e) {
                if (is_dot(e.c_name)) return;
                std::uint8_t type = e.type;
                struct stat st{};
                bool have_stat = false;
                if (type == DT_UNKNOWN) {
                    if (::fstatat(folder.get(), e.c_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
                    have_stat = true;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
                }
                if (type == DT_DIR) {
                    found.push_back(rel == "." ? std::string(e.name) : rel + "/" + std::string(e.name));
                    return;
                }
                if (type == DT_LNK && !options.count_links) return;
                if (!have_stat && ::fstatat(folder.get(), e.c_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
                if (S_ISDIR(st.st_mode) || st.st_dev != dev) return;  // swapped since listed; a file mounted over
                local.bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
                local.files += 1;
            });
        }
    }
};

}  // namespace

Sizes walk_sizes(int dir, const std::string& name, const WalkOptions& options) {
    const Fd root(::openat(dir, name.c_str(), DIR_READ_FLAGS));
    if (root.get() < 0) return {};
    struct stat st{};
    if (::fstat(root.get(), &st) != 0) return {};
    Walk walk{root.get(), st.st_dev, options};
    const unsigned workers = std::max(1u, options.workers);
    if (workers == 1) {
        walk.run();
    } else {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&walk] { walk.run(); });
    }
    return {walk.bytes.load(), walk.files.load()};
}

bool is_mount_root_at(int dir, const std::string& name) {
    struct statx sx{};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat up{}, own{};
    if (::fstat(dir, &up) != 0 || ::fstatat(dir, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return up.st_dev != own.st_dev;
}

std::uint64_t measure_at(int dir, const std::string& name) {
    const auto root = stat_at(dir, name);
    if (!root) return 0;
    if (!S_ISDIR(root->st_mode)) return static_cast<std::uint64_t>(root->st_blocks) * 512;
    return walk_sizes(dir, name, {.workers = 1, .count_links = true}).bytes;
}

std::uint64_t measure_path(std::string_view absolute) {
    auto parent = open_parent(absolute);
    if (!parent) return 0;
    return measure_at(parent->dir.get(), parent->name);
}

SysResult<void> remove_tree_at(int dir, const std::string& name) {
    const auto root = VUSK_TRY(stat_at(dir, name));
    if (!S_ISDIR(root.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0) return std::unexpected(last_error());
        return {};
    }
    const dev_t dev = root.st_dev;
    // An item that is itself a mount point is a volume, not a folder: never empty it.
    if (struct stat up{}; ::fstat(dir, &up) == 0 && up.st_dev != dev) return std::unexpected(error_of(EBUSY));
    std::error_code first;
    const auto note = [&](std::error_code err) {
        if (!first) first = err;
    };
    std::vector<Frame> stack;
    {
        auto opened = open_for_walk(dir, name, dev);
        if (!opened) return std::unexpected(opened.error());
        stack.push_back({*opened, name});
    }
    while (!stack.empty()) {
        DIR* top = stack.back().dir;
        errno = 0;
        const dirent* entry = ::readdir(top);
        if (!entry) {
            if (errno != 0) note(last_error());
            const std::string done = std::move(stack.back().name);
            ::closedir(top);
            stack.pop_back();
            const int parent = stack.empty() ? dir : ::dirfd(stack.back().dir);
            if (::unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0) note(last_error());
            continue;
        }
        if (is_dot(entry->d_name)) continue;
        const int here = ::dirfd(top);
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(here, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                note(last_error());
                continue;
            }
            folder = S_ISDIR(st.st_mode);
        }
        if (!folder) {
            if (::unlinkat(here, entry->d_name, 0) != 0) note(last_error());
            continue;
        }
        auto opened = open_for_walk(here, entry->d_name, dev);
        if (opened) {
            stack.push_back({*opened, entry->d_name});
        } else if (opened.error() == std::errc::not_a_directory || opened.error() == std::errc::too_many_symbolic_link_levels) {
            // Swapped for a link or a file since it was listed: remove the entry itself, never its target.
            if (::unlinkat(here, entry->d_name, 0) != 0) note(last_error());
        } else {
            note(opened.error());
        }
    }
    if (first) return std::unexpected(first);
    return {};
}

SysResult<void> unlink_path(std::string_view absolute) {
    auto parent = VUSK_TRY(open_parent(absolute));
    if (::unlinkat(parent.dir.get(), parent.name.c_str(), 0) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<void> remove_empty_dir(std::string_view absolute) {
    auto parent = VUSK_TRY(open_parent(absolute));
    if (::unlinkat(parent.dir.get(), parent.name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace vusk_core::platform
