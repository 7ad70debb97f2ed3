#include <vusk_core/platform/file_actions.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdio.h>  // renameat2, RENAME_NOREPLACE
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include <vusk_base/fd.hpp>
#include <vusk_base/try.hpp>
#include <vusk_core/platform/dir_lister.hpp>
#include <vusk_core/platform/mountinfo.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_base/path.hpp>
#include <vusk_core/platform/statx_ring.hpp>

namespace vusk_core::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(int err) { return {err, std::generic_category()}; }

constexpr int DIR_PATH_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int DIR_READ_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The mount an object lies on. A bind mount of a folder of the same file system has the device of its
// surroundings, so the device alone cannot tell it: the mount id does, where the system gives one (Linux 5.8).
struct MountOf {
    dev_t dev = 0;
    std::uint64_t id = 0;
    bool has_id = false;
    bool operator==(const MountOf& other) const {
        return dev == other.dev && (!has_id || !other.has_id || id == other.id);
    }
};

SysResult<MountOf> mount_of_at(int dir, const char* name, int flags) {
    struct statx sx{};
    if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
        return std::unexpected(last_error());
    return MountOf{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_mnt_id, (sx.stx_mask & STATX_MNT_ID) != 0};
}

SysResult<MountOf> mount_of_fd(int fd) { return mount_of_at(fd, "", AT_EMPTY_PATH); }

// Opens `name` in `parent` for listing when it is a folder on the mount `mount`; no link is followed, and the
// mount is read from the opened descriptor so a swap between look and open cannot redirect the walk.
SysResult<DIR*> open_for_walk(int parent, const std::string& name, const MountOf& mount) {
    vusk_base::Fd fd(::openat(parent, name.c_str(), DIR_READ_FLAGS));
    if (!fd) return std::unexpected(last_error());
    const auto own = VUSK_TRY(mount_of_fd(fd.get()));
    if (!(own == mount)) return std::unexpected(error_of(EBUSY));  // a mount point: what rmdir itself would answer
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return std::unexpected(last_error());
    (void)fd.release();  // the stream owns it now
    return dir;
}

bool is_dot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

}  // namespace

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

// openat2 is refused by some sandboxes and missing before Linux 5.6; then folders are opened component by component.
std::atomic<bool> no_openat2{false};

// One openat2 of `path` in `dir` refusing every link on the way, as the walks below do; `within` also refuses to
// step onto another mount. -1 with errno when it fails, ENOSYS once the call is known to be missing.
int open_no_links(int dir, const std::string& path, int flags, bool within) {
    if (no_openat2.load(std::memory_order_relaxed)) return errno = ENOSYS, -1;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags & ~O_NOFOLLOW);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (within ? RESOLVE_NO_XDEV | RESOLVE_BENEATH : 0);
    const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) no_openat2.store(true, std::memory_order_relaxed);
    return static_cast<int>(fd);
}

// Whether open_no_links's failure is the path's own answer rather than the call's.
bool resolved_answer(int err) { return err != ENOSYS && err != EPERM && err != ENAMETOOLONG; }

std::string joined(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += '/';
        out += parts[i];
    }
    return out;
}

// The folder at the first `count` parts, from "/", no link followed; mounts on the way are entered.
SysResult<vusk_base::Fd> open_from_top(const std::vector<std::string_view>& parts, std::size_t count) {
    if (vusk_base::Fd fd(open_no_links(AT_FDCWD, "/" + joined(parts, 0, count), DIR_PATH_FLAGS, false)); fd) return fd;
    if (resolved_answer(errno)) return std::unexpected(last_error());
    vusk_base::Fd cur(::open("/", DIR_PATH_FLAGS));
    if (cur.get() < 0) return std::unexpected(last_error());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name(parts[i]);
        vusk_base::Fd next(::openat(cur.get(), name.c_str(), DIR_PATH_FLAGS));
        if (next.get() < 0) return std::unexpected(link_aware_error(cur.get(), name));
        cur = std::move(next);
    }
    return cur;
}

// Parts [from, to) below the folder `dir`, one folder at a time, each on `dir`'s own mount; with `make`, a missing
// folder is made on the way.
SysResult<vusk_base::Fd> walk_within(int dir, const std::vector<std::string_view>& parts, std::size_t from,
                                     std::size_t to, std::optional<mode_t> make) {
    const auto mount = VUSK_TRY(mount_of_fd(dir));
    vusk_base::Fd cur(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!cur) return std::unexpected(last_error());
    for (std::size_t i = from; i < to; ++i) {
        const std::string name(parts[i]);
        int fd = ::openat(cur.get(), name.c_str(), DIR_PATH_FLAGS);
        if (fd < 0 && errno == ENOENT && make) {
            if (::mkdirat(cur.get(), name.c_str(), *make) != 0 && errno != EEXIST) return std::unexpected(last_error());
            fd = ::openat(cur.get(), name.c_str(), DIR_PATH_FLAGS);
        }
        if (fd < 0) return std::unexpected(link_aware_error(cur.get(), name));
        vusk_base::Fd next(fd);
        const auto own = VUSK_TRY(mount_of_fd(next.get()));
        if (!(own == mount)) return std::unexpected(mounted_over());
        cur = std::move(next);
    }
    return cur;
}

// Parts [from, to) below `dir` without a link or another mount on the way: one call where the system has it.
SysResult<vusk_base::Fd> open_within(int dir, const std::vector<std::string_view>& parts, std::size_t from,
                                     std::size_t to, int flags) {
    if (from == to) {
        vusk_base::Fd fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
        if (!fd) return std::unexpected(last_error());
        return fd;
    }
    if (vusk_base::Fd fd(open_no_links(dir, joined(parts, from, to), flags, true)); fd) return fd;
    if (resolved_answer(errno)) return std::unexpected(errno == EXDEV ? mounted_over() : last_error());
    if ((flags & O_DIRECTORY) != 0) return walk_within(dir, parts, from, to, std::nullopt);
    auto up = VUSK_TRY(walk_within(dir, parts, from, to - 1, std::nullopt));
    return open_at(up.get(), std::string(parts[to - 1]), flags);
}

// The mount table, read again only when the kernel says it changed (a poll of mountinfo answers POLLPRI), so a
// clean of many items does not read it once per path.
std::shared_ptr<const std::vector<MountEntry>> mount_table() {
    static std::mutex lock;
    static vusk_base::Fd watch;
    static std::shared_ptr<const std::vector<MountEntry>> table;
    std::lock_guard guard(lock);
    bool stale = !table || !watch;
    if (!watch) watch.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (watch) {
        pollfd changed{watch.get(), POLLPRI, 0};
        if (::poll(&changed, 1, 0) > 0 && (changed.revents & (POLLPRI | POLLERR)) != 0) stale = true;
    }
    if (stale) {
        auto read = read_mount_table();
        table = read ? std::make_shared<const std::vector<MountEntry>>(std::move(*read)) : nullptr;
    }
    return table;
}

// The mount that held the home folder when it was first asked for: part of how this computer is set up. One put
// over the home folder or above it later is not.
std::optional<std::uint64_t> home_mount(const std::vector<MountEntry>& table, const std::optional<std::string>& home) {
    static std::mutex lock;
    static std::optional<std::pair<std::string, std::uint64_t>> first;
    if (!home) return std::nullopt;
    std::lock_guard guard(lock);
    if (!first || first->first != *home) {
        const MountEntry* holder = nullptr;
        for (const auto& m : table)
            if (vusk_base::path::is_under(*home, m.mount_point) &&
                (holder == nullptr || m.mount_point.size() >= holder->mount_point.size()))
                holder = &m;
        if (!holder) return std::nullopt;
        first.emplace(*home, holder->id);
    }
    return first->second;
}

// A mount that shows a folder of a file system another mount shows a folder above of is a bind mount of that
// folder: one may be put over any folder at any time, so it is no volume a path may enter, unless it held the
// home folder from the start.
bool is_volume(const MountEntry& m, const std::vector<MountEntry>& table, std::optional<std::uint64_t> home) {
    if (m.root == "/" || (home && m.id == *home)) return true;
    return std::none_of(table.begin(), table.end(), [&](const MountEntry& other) {
        return other.major == m.major && other.minor == m.minor && other.root != m.root &&
               vusk_base::path::is_under(m.root, other.root);
    });
}

// Where a path's volume begins: how many of its parts name the mount point, and the mount's id.
struct VolumeRoot {
    std::size_t depth = 0;
    std::uint64_t id = 0;
};

// The mounts of a table that are volumes, worked out once per table and home folder rather than once per path: a
// clean resolves every item's path two or three times.
struct Volumes {
    std::shared_ptr<const std::vector<MountEntry>> table;
    std::optional<std::uint64_t> home;
    std::vector<const MountEntry*> volumes;  // in table order
};

std::shared_ptr<const Volumes> volumes_now() {
    const auto table = mount_table();
    if (!table) return nullptr;
    const auto home = home_mount(*table, places::home());
    static std::mutex lock;
    static std::shared_ptr<const Volumes> last;
    std::lock_guard guard(lock);
    if (!last || last->table != table || last->home != home) {
        auto fresh = std::make_shared<Volumes>();
        fresh->table = table;
        fresh->home = home;
        for (const auto& m : *table)
            if (is_volume(m, *table, home)) fresh->volumes.push_back(&m);
        last = std::move(fresh);
    }
    return last;
}

// The volume that holds the path: the deepest mount point above it that is a volume; of equal ones, the last
// mounted. None when the mount table cannot be read.
std::optional<VolumeRoot> volume_root(const std::vector<std::string_view>& parts, std::size_t count) {
    const auto volumes = volumes_now();
    if (!volumes) return std::nullopt;
    const std::string path = "/" + joined(parts, 0, count);
    const MountEntry* holder = nullptr;
    for (const MountEntry* m : volumes->volumes)
        if (vusk_base::path::is_under(path, m->mount_point) &&
            (holder == nullptr || m->mount_point.size() >= holder->mount_point.size()))
            holder = m;
    if (!holder) return std::nullopt;
    const auto own = components(holder->mount_point);
    if (!own) return std::nullopt;
    return VolumeRoot{own->size(), holder->id};
}

// The volume's own root folder: what is mounted there now must be the volume the table named.
SysResult<vusk_base::Fd> open_volume(const std::vector<std::string_view>& parts, const VolumeRoot& root) {
    auto top = VUSK_TRY(open_from_top(parts, root.depth));
    const auto own = VUSK_TRY(mount_of_fd(top.get()));
    if (own.has_id && own.id != root.id) return std::unexpected(mounted_over());
    return top;
}

// The folder at the first `count` parts, reached from its volume's root without a link or another mount on the
// way, so a folder mounted over one of them after the item was judged is never entered. Without a mount table
// the path is resolved from "/", still refusing links.
SysResult<vusk_base::Fd> open_components(const std::vector<std::string_view>& parts, std::size_t count) {
    const auto root = volume_root(parts, count);
    if (!root) return open_from_top(parts, count);
    auto top = VUSK_TRY(open_volume(parts, *root));
    return open_within(top.get(), parts, root->depth, count, DIR_PATH_FLAGS);
}
}  // namespace

std::error_code mounted_over() {
    static const struct : std::error_category {
        const char* name() const noexcept override { return "quindle.mount"; }
        std::string message(int) const override { return "Another mount lies over a folder on the way"; }
    } category;
    return {1, category};
}

bool is_mounted_over(const std::error_code& error) { return error == mounted_over(); }

SysResult<vusk_base::Fd> open_beneath(int dir, std::string_view relative, int flags) {
    const std::string absolute = "/" + std::string(relative);
    const auto parts = VUSK_TRY(components(absolute));
    return open_within(dir, parts, 0, parts.size(), flags | O_NOFOLLOW | O_CLOEXEC);
}

SysResult<vusk_base::Fd> open_dir(std::string_view absolute) {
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

SysResult<vusk_base::Fd> open_at(int dir, const std::string& name, int flags, mode_t mode) {
    vusk_base::Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(last_error());
    // O_PATH with O_NOFOLLOW opens a link itself rather than failing on it.
    if ((flags & O_PATH) != 0 && (flags & O_DIRECTORY) == 0) {
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
        if (S_ISLNK(st.st_mode)) return std::unexpected(error_of(ELOOP));
    }
    return fd;
}

SysResult<vusk_base::Fd> open_path(std::string_view absolute, int flags, mode_t mode) {
    auto parent = VUSK_TRY(open_parent(absolute));
    return open_at(parent.dir.get(), parent.name, flags, mode);
}

SysResult<void> make_dir_at(int dir, const std::string& name, mode_t mode) {
    if (::mkdirat(dir, name.c_str(), mode) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<void> rename_at(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name) {
    if (::renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<void> rename_path(std::string_view from, std::string_view to) {
    auto src = VUSK_TRY(open_parent(from));
    auto dst = VUSK_TRY(open_parent(to));
    return rename_at(src.dir.get(), src.name, dst.dir.get(), dst.name);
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

SysResult<void> rename_exchange_at(int a_dir, const std::string& a_name, int b_dir, const std::string& b_name) {
    if (::renameat2(a_dir, a_name.c_str(), b_dir, b_name.c_str(), RENAME_EXCHANGE) != 0)
        return std::unexpected(last_error());
    return {};
}

SysResult<void> write_all(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_error());
        if (n == 0) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

SysResult<void> close_written(vusk_base::Fd fd) {
    if (::close(fd.release()) != 0) return std::unexpected(last_error());
    return {};
}

SysResult<vusk_base::Fd> make_dirs(std::string_view absolute, mode_t mode) {
    const auto parts = VUSK_TRY(components(absolute));
    const auto root = volume_root(parts, parts.size());
    vusk_base::Fd top;
    if (root) top = VUSK_TRY(open_volume(parts, *root));
    else top.reset(::open("/", DIR_PATH_FLAGS));
    if (!top) return std::unexpected(last_error());
    const std::size_t from = root ? root->depth : 0;
    // Mostly every folder exists already: one call finds it.
    auto found = open_within(top.get(), parts, from, parts.size(), DIR_PATH_FLAGS);
    if (found || found.error() != std::errc::no_such_file_or_directory) return found;
    return walk_within(top.get(), parts, from, parts.size(), mode);
}

namespace {

// Opens the folder `rel` (a path below `root`, "." for itself) for listing: no link followed on the way, no other
// file system entered (RESOLVE_NO_XDEV stops at the mount point, before the mounted file system is asked anything).
int open_below(int root, const std::string& rel, const MountOf& mount) {
    if (!no_openat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // A folder deeper than one path can name is still reached, one component at a time.
        if (errno != ENAMETOOLONG) {
            if (errno != ENOSYS && errno != EPERM) return -1;
            no_openat2.store(true, std::memory_order_relaxed);
        }
    }
    vusk_base::Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::size_t pos = 0;
    while (cur && rel != "." && pos <= rel.size()) {
        const auto next = rel.find('/', pos);
        const std::string part = rel.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        cur.reset(::openat(cur.get(), part.c_str(), DIR_READ_FLAGS));  // the next folder replaces its parent
        if (cur) {
            const auto own = mount_of_fd(cur.get());
            if (!own || !(*own == mount)) cur.reset();
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return cur.release();
}

// What the walk reads of an entry; the device is always answered. Size and time come in the same answer and
// serve the callers that look at each file.
constexpr unsigned WALK_MASK = STATX_TYPE | STATX_MODE | STATX_BLOCKS | STATX_SIZE | STATX_MTIME;

struct Walk;

// Folders the walks of the process keep open for their subfolders still to be listed. Each subfolder is opened
// from its parent's descriptor, so a deep tree costs one open per folder rather than a walk down from the top
// (which past the longest path the system resolves at once goes a component at a time). Past this many, a
// subfolder is found again from the top.
constexpr int HELD_FOLDERS = 128;
std::atomic<int> held_folders{0};

using HeldFolder = std::shared_ptr<const vusk_base::Fd>;

// The folder's descriptor, to be shared by the tasks of its subfolders; none when too many are held already.
HeldFolder hold(vusk_base::Fd& folder) {
    if (held_folders.fetch_add(1, std::memory_order_relaxed) >= HELD_FOLDERS) {
        held_folders.fetch_sub(1, std::memory_order_relaxed);
        return nullptr;
    }
    return HeldFolder(new vusk_base::Fd(std::move(folder)), [](const vusk_base::Fd* fd) {
        delete fd;
        held_folders.fetch_sub(1, std::memory_order_relaxed);
    });
}

// One folder to list: its walk, which of the walk's folders it lies below, its path relative to that one, and
// the folder it lies in while that is held open.
struct Task {
    Walk* walk = nullptr;
    std::size_t root = 0;
    std::string rel;
    HeldFolder parent;
};

// A subfolder of a held folder, opened as open_below opens any folder.
int open_child(int parent, const std::string& rel, const MountOf& mount) {
    const auto slash = rel.rfind('/');
    return open_below(parent, slash == std::string::npos ? rel : rel.substr(slash + 1), mount);
}

// A worker's own buffers, kept for every folder it lists.
struct Scratch {
    std::vector<std::byte> buffer = std::vector<std::byte>(64 * 1024);
    std::vector<std::string> found;
    std::vector<const char*> names;
    std::vector<bool> unknown;
    std::vector<struct statx> answers;
    std::vector<int> codes;
    std::vector<WalkFile> files;
    HeldFolder found_in;  // the folder `found` lies in, when held
};

// The shared state of one walk of one or more folders: what is still to be listed and the running sums.
struct Walk {
    std::span<const int> roots;
    std::vector<MountOf> mounts;
    std::vector<bool> opened;  // per folder: an open folder to walk
    WalkOptions options;
    std::unique_ptr<std::atomic<std::uint64_t>[]> bytes;
    std::unique_ptr<std::atomic<std::uint64_t>[]> files;
    std::atomic<std::size_t> pending{0};  // folders queued or being listed
    std::mutex done_lock;
    std::condition_variable done_signal;
    bool done = false;

    Walk(std::span<const int> r, const WalkOptions& o)
        : roots(r), mounts(r.size()), opened(r.size()), options(o), bytes(new std::atomic<std::uint64_t>[r.size()]()),
          files(new std::atomic<std::uint64_t>[r.size()]()) {}

    bool cancelled() const { return options.cancel && options.cancel->load(std::memory_order_relaxed); }

    // Lists one folder; the folders found in it are left in `scratch.found`.
    void list(const Task& task, Scratch& scratch) {
        scratch.found.clear();
        scratch.found_in.reset();
        if (cancelled()) return;
        const int root = roots[task.root];
        const MountOf& mount = mounts[task.root];
        const dev_t dev = mount.dev;
        const std::string& rel = task.rel;
        vusk_base::Fd folder(task.parent ? open_child(task.parent->get(), rel, mount) : open_below(root, rel, mount));
        if (folder.get() < 0) return;
        const auto& calls = dir_calls();
        Sizes local;
        for (;;) {
            const auto got = calls.getdents64(folder.get(), scratch.buffer);
            if (!got || *got == 0) break;
            scratch.names.clear();
            scratch.unknown.clear();
            (void)for_each_dirent(std::span<const std::byte>(scratch.buffer.data(), *got), [&](const Dirent& e) {
                if (is_dot(e.c_name)) return;
                if (e.type == DT_DIR) {
                    scratch.found.push_back(child(rel, e.name));
                    return;
                }
                if (e.type == DT_LNK && !options.count_links) return;
                scratch.names.push_back(e.c_name);
                scratch.unknown.push_back(e.type == DT_UNKNOWN);
            });
            stat_all(folder.get(), scratch);
            scratch.files.clear();
            for (std::size_t i = 0; i < scratch.names.size(); ++i) {
                if (scratch.codes[i] != 0) continue;  // vanished or unreadable: skipped
                const struct statx& st = scratch.answers[i];
                if (scratch.unknown[i]) {
                    if (S_ISDIR(st.stx_mode)) {
                        scratch.found.push_back(child(rel, scratch.names[i]));
                        continue;
                    }
                    if (S_ISLNK(st.stx_mode) && !options.count_links) continue;
                }
                // Swapped for a folder since listed, or a file mounted over: not this file system's bytes.
                if (S_ISDIR(st.stx_mode) || makedev(st.stx_dev_major, st.stx_dev_minor) != dev) continue;
                local.bytes += st.stx_blocks * 512;
                local.files += 1;
                if (options.visit) scratch.files.push_back({scratch.names[i], &st});
            }
            if (options.visit && !scratch.files.empty()) (*options.visit)(task.root, rel, scratch.files);
        }
        bytes[task.root].fetch_add(local.bytes, std::memory_order_relaxed);
        files[task.root].fetch_add(local.files, std::memory_order_relaxed);
        if (!scratch.found.empty()) scratch.found_in = hold(folder);
    }

    // The folder of one task is listed: once nothing is left, whoever waits for the walk is woken.
    void finish() {
        if (pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        std::lock_guard guard(done_lock);
        done = true;
        done_signal.notify_all();
    }

    void wait() {
        std::unique_lock guard(done_lock);
        done_signal.wait(guard, [this] { return done; });
    }

    static std::string child(const std::string& rel, std::string_view name) {
        return rel == "." ? std::string(name) : rel + "/" + std::string(name);
    }

    // Many requests in flight where the system allows: a cold walk waits on the disk, not the processor.
    static void stat_all(int dir_fd, Scratch& scratch) {
        scratch.answers.resize(scratch.names.size());
        scratch.codes.resize(scratch.names.size());
        stat_names(dir_fd, scratch.names, WALK_MASK, true, scratch.answers, scratch.codes,
                   [dir_fd](const char* name, struct statx& answer) {
                       for (;;) {
                           if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, WALK_MASK, &answer) == 0)
                               return 0;
                           if (errno != EINTR) return errno;
                       }
                   });
    }
};

// The workers every parallel walk of the process shares: started once (so each keeps its buffers and its statx
// ring), asleep while there is nothing to list. Folders of all running walks wait in one last-in-first-out
// queue, so a walk goes depth first and a folder's entries are still warm when its subfolders are listed.
class WalkPool {
public:
    static WalkPool& shared() {
        static WalkPool* pool = new WalkPool;  // never destroyed: workers may outlive static destructors
        return *pool;
    }

    void ensure(unsigned workers) {
        std::lock_guard guard(lock_);
        while (threads_ < workers) {
            std::thread([this] { serve(); }).detach();
            ++threads_;
        }
    }

    // Queues the folders in `rel` (moved from) for `walk`'s folder `root`; the walk already counts them pending.
    void push(Walk* walk, std::size_t root, std::vector<std::string>& rel, const HeldFolder& parent = nullptr) {
        std::size_t wake = 0;
        {
            std::lock_guard guard(lock_);
            for (auto& r : rel) tasks_.push_back({walk, root, std::move(r), parent});
            wake = std::min<std::size_t>(idle_, rel.size());
        }
        if (wake == 1)
            signal_.notify_one();
        else if (wake > 1)
            signal_.notify_all();
    }

private:
    void serve() {
        Scratch scratch;
        for (;;) {
            Task task;
            {
                std::unique_lock guard(lock_);
                ++idle_;
                signal_.wait(guard, [this] { return !tasks_.empty(); });
                --idle_;
                task = std::move(tasks_.back());
                tasks_.pop_back();
            }
            Walk& walk = *task.walk;
            walk.list(task, scratch);
            task.parent.reset();
            if (!scratch.found.empty()) {
                walk.pending.fetch_add(scratch.found.size(), std::memory_order_relaxed);
                push(&walk, task.root, scratch.found, scratch.found_in);
            }
            scratch.found_in.reset();
            walk.finish();
        }
    }

    std::mutex lock_;
    std::condition_variable signal_;
    std::vector<Task> tasks_;
    unsigned threads_ = 0;
    std::size_t idle_ = 0;
};

// Above this many workers a walk asks for no more: the queue, not the thread count, is what keeps them busy.
constexpr unsigned MAX_WALK_WORKERS = 64;

}  // namespace

std::vector<Sizes> walk_open(std::span<const int> roots, const WalkOptions& options) {
    Walk walk(roots, options);
    std::size_t open = 0;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        struct stat st{};
        if (roots[i] < 0 || ::fstat(roots[i], &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const auto mount = mount_of_fd(roots[i]);
        walk.mounts[i] = mount ? *mount : MountOf{st.st_dev};
        walk.opened[i] = true;
        ++open;
    }
    const auto sums = [&] {
        std::vector<Sizes> out(roots.size());
        for (std::size_t i = 0; i < roots.size(); ++i) out[i] = {walk.bytes[i].load(), walk.files[i].load()};
        return out;
    };
    if (open == 0) return sums();
    if (options.workers <= 1) {
        Scratch scratch;
        std::vector<Task> stack;
        for (std::size_t i = roots.size(); i-- > 0;)
            if (walk.opened[i]) stack.push_back({&walk, i, "."});
        while (!stack.empty()) {
            Task task = std::move(stack.back());
            stack.pop_back();
            walk.list(task, scratch);
            task.parent.reset();
            for (auto& f : scratch.found) stack.push_back({&walk, task.root, std::move(f), scratch.found_in});
        }
        return sums();
    }
    auto& pool = WalkPool::shared();
    pool.ensure(std::min(options.workers, MAX_WALK_WORKERS));
    walk.pending.store(open);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (!walk.opened[i]) continue;
        std::vector<std::string> top{"."};
        pool.push(&walk, i, top);
    }
    walk.wait();
    return sums();
}

Sizes walk_sizes(int dir, const std::string& name, const WalkOptions& options) {
    const vusk_base::Fd root(::openat(dir, name.c_str(), DIR_READ_FLAGS));
    if (root.get() < 0) return {};
    const int fd = root.get();
    return walk_open(std::span<const int>(&fd, 1), options)[0];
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

SysResult<bool> has_mount_inside_at(int dir, const std::string& name) {
    const auto fd = VUSK_TRY(open_at(dir, name, O_PATH | O_DIRECTORY));
    // The folder's place as this process sees it, the way the mount table names mount points.
    std::string where(PATH_MAX, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
    const ssize_t got = ::readlink(link.c_str(), where.data(), where.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= where.size()) return std::unexpected(got < 0 ? last_error() : error_of(ENAMETOOLONG));
    where.resize(static_cast<std::size_t>(got));
    if (where.back() != '/') where += '/';
    const auto table = mount_table();
    if (!table) return std::unexpected(error_of(EIO));
    return std::any_of(table->begin(), table->end(), [&](const MountEntry& m) {
        return m.mount_point.size() > where.size() && m.mount_point.starts_with(where);
    });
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

namespace {

// Folders of a removal that keep their descriptor open; deeper ones are closed and found again through "..".
constexpr std::size_t OPEN_FOLDERS = 64;

// One folder of a removal: its entries read up front (so closing it loses no place), its identity (so reopening
// it through its child's ".." is checked), and its descriptor while it is one of the innermost open ones.
struct RemoveFrame {
    std::string name;  // within the folder below it on the stack (the caller's `dir` for the first)
    dev_t dev = 0;
    ino_t ino = 0;
    vusk_base::Fd fd;
    std::vector<std::pair<std::string, unsigned char>> entries;  // name, d_type; taken from the back
};

// Opens `name` in `parent` for removal when it is a folder on the mount `mount` and reads its entries.
SysResult<RemoveFrame> open_frame(int parent, const std::string& name, const MountOf& mount) {
    DIR* dir = VUSK_TRY(open_for_walk(parent, name, mount));
    RemoveFrame frame;
    frame.name = name;
    frame.fd = vusk_base::Fd(::fcntl(::dirfd(dir), F_DUPFD_CLOEXEC, 0));
    struct stat st{};
    if (frame.fd.get() < 0 || ::fstat(frame.fd.get(), &st) != 0) {
        const auto err = last_error();
        ::closedir(dir);
        return std::unexpected(err);
    }
    frame.dev = st.st_dev;
    frame.ino = st.st_ino;
    errno = 0;
    while (const dirent* entry = ::readdir(dir))
        if (!is_dot(entry->d_name)) frame.entries.emplace_back(entry->d_name, entry->d_type);
    const auto err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(error_of(err));
    return frame;
}

}  // namespace

SysResult<void> remove_tree_at(int dir, const std::string& name) {
    const auto root = VUSK_TRY(stat_at(dir, name));
    if (!S_ISDIR(root.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0) return std::unexpected(last_error());
        return {};
    }
    // An item that is itself a mount point is a volume, or a folder shown there from elsewhere: never empty it.
    const auto mount = VUSK_TRY(mount_of_at(dir, name.c_str(), 0));
    if (const auto up = mount_of_fd(dir); !up || !(*up == mount)) return std::unexpected(error_of(EBUSY));
    std::error_code first;
    const auto note = [&](std::error_code err) {
        if (!first) first = err;
    };
    std::vector<RemoveFrame> stack;
    stack.push_back(VUSK_TRY(open_frame(dir, name, mount)));
    std::size_t closed_below = 0;  // frames [0, closed_below) have no descriptor
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.entries.empty()) {
            RemoveFrame done = std::move(stack.back());
            stack.pop_back();
            int parent = dir;
            if (!stack.empty()) {
                auto& up = stack.back();
                if (up.fd.get() < 0) {
                    // Found again through "..", and only if it is still the folder we came from.
                    vusk_base::Fd again(::openat(done.fd.get(), "..", DIR_READ_FLAGS));
                    struct stat st{};
                    if (again.get() < 0 || ::fstat(again.get(), &st) != 0 || st.st_dev != up.dev ||
                        st.st_ino != up.ino) {
                        note(error_of(ESTALE));  // moved while it was emptied: stop rather than guess
                        break;
                    }
                    up.fd = std::move(again);
                    closed_below = stack.size() - 1;
                }
                parent = up.fd.get();
            }
            done.fd = vusk_base::Fd();
            if (::unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) != 0) note(last_error());
            continue;
        }
        auto [entry, type] = std::move(top.entries.back());
        top.entries.pop_back();
        const int here = top.fd.get();
        bool folder = type == DT_DIR;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(here, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                note(last_error());
                continue;
            }
            folder = S_ISDIR(st.st_mode);
        }
        if (!folder) {
            if (::unlinkat(here, entry.c_str(), 0) != 0) note(last_error());
            continue;
        }
        auto opened = open_frame(here, entry, mount);
        if (opened) {
            stack.push_back(std::move(*opened));
            // Keep only the innermost folders open, so a tree of any depth needs a bounded number of descriptors.
            if (stack.size() - closed_below > OPEN_FOLDERS) stack[closed_below++].fd = vusk_base::Fd();
        } else if (opened.error() == std::errc::not_a_directory || opened.error() == std::errc::too_many_symbolic_link_levels) {
            // Swapped for a link or a file since it was listed: remove the entry itself, never its target.
            if (::unlinkat(here, entry.c_str(), 0) != 0) note(last_error());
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
    return remove_empty_dir_at(parent.dir.get(), parent.name);
}

SysResult<void> remove_empty_dir_at(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace vusk_core::platform
