#include <vusk_core/platform/file_actions.hpp>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_NOREPLACE
#include <unistd.h>

#include <vusk_base/try.hpp>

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

std::uint64_t measure_at(int dir, const std::string& name) {
    const auto root = stat_at(dir, name);
    if (!root) return 0;
    if (!S_ISDIR(root->st_mode)) return static_cast<std::uint64_t>(root->st_blocks) * 512;
    const dev_t dev = root->st_dev;
    std::uint64_t total = 0;
    std::vector<DIR*> stack;
    if (auto opened = open_for_walk(dir, name, dev)) stack.push_back(*opened);
    while (!stack.empty()) {
        DIR* top = stack.back();
        const dirent* entry = ::readdir(top);
        if (!entry) {
            ::closedir(top);
            stack.pop_back();
            continue;
        }
        if (is_dot(entry->d_name)) continue;
        struct stat st{};
        if (::fstatat(::dirfd(top), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) continue;  // another file system is not ours to size
            if (auto opened = open_for_walk(::dirfd(top), entry->d_name, dev)) stack.push_back(*opened);
        } else {
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
    }
    return total;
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
