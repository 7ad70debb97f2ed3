// The one file-action layer: every move, removal, measurement and folder creation that changes or sizes user
// data goes through here. Paths are resolved without following any symbolic link, from the root of the volume that
// holds them and never onto another mount below it, and every action works relative to the resolved parent's
// descriptor, so what was judged is what is acted on.
// Walks (measure, remove_tree) use an explicit stack of open folders and never cross into another file system.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include <vusk_base/fd.hpp>

namespace vusk_core::platform {

template <class T>
using SysResult = std::expected<T, std::error_code>;

// The components of an absolute path ("." and empty pieces dropped). Fails with EINVAL for a relative path, a
// NUL byte or a ".." component: callers normalize before judging, so a ".." here means text and object differ.
[[nodiscard]] SysResult<std::vector<std::string_view>> components(std::string_view absolute);

// The error of a path that meets another mount below its volume's root: something mounted over one of its folders
// (a bind mount of a folder never counts as a volume, unless it holds the home folder). Reads its own sentence.
[[nodiscard]] std::error_code mounted_over();
[[nodiscard]] bool is_mounted_over(const std::error_code& error);

// Opens the folder at `absolute` (O_PATH), each component opened without following a link, from the root of its
// volume (the deepest mount point above it that the mount table shows as a volume) and never onto another mount.
// A link anywhere on the way fails with ELOOP or ENOTDIR, a mount with mounted_over().
[[nodiscard]] SysResult<vusk_base::Fd> open_dir(std::string_view absolute);

// The resolved parent folder of `absolute` and the final name (a plain name, never "" or "..").
struct Parent {
    vusk_base::Fd dir;
    std::string name;
};
[[nodiscard]] SysResult<Parent> open_parent(std::string_view absolute);

// fstatat without following the final link.
[[nodiscard]] SysResult<struct stat> stat_at(int dir, const std::string& name);
// The path's own metadata, its parent resolved without links. A link on the way fails (ELOOP/ENOTDIR).
[[nodiscard]] SysResult<struct stat> lstat_path(std::string_view absolute);

// True when the error means "there is nothing at that path" (ENOENT, or ENOTDIR from a missing folder).
[[nodiscard]] bool is_absent(const std::error_code& error);

// openat of `name` in `dir`, always with O_NOFOLLOW | O_CLOEXEC added: a link as the final name is refused
// (ELOOP; ENOTDIR when O_DIRECTORY is asked), with O_PATH too, so the descriptor is never a link's own.
[[nodiscard]] SysResult<vusk_base::Fd> open_at(int dir, const std::string& name, int flags, mode_t mode = 0);
// The same for an absolute path, its parent resolved without links.
[[nodiscard]] SysResult<vusk_base::Fd> open_path(std::string_view absolute, int flags, mode_t mode = 0);

// `relative` (plain names, no "..") below the folder `dir`, opened with `flags` (O_NOFOLLOW | O_CLOEXEC added;
// never O_CREAT), without a link or another mount on the way: a mount at any of its folders fails with
// mounted_over().
[[nodiscard]] SysResult<vusk_base::Fd> open_beneath(int dir, std::string_view relative, int flags);

// mkdirat of one folder with `mode` (reduced by the umask): EEXIST when anything, a link too, has the name.
[[nodiscard]] SysResult<void> make_dir_at(int dir, const std::string& name, mode_t mode);

// renameat: replaces what holds the target name (a file by a file, an empty folder by a folder).
[[nodiscard]] SysResult<void> rename_at(int from_dir, const std::string& from_name, int to_dir,
                                        const std::string& to_name);
// The same for two absolute paths, both parents resolved without links.
[[nodiscard]] SysResult<void> rename_path(std::string_view from, std::string_view to);

// renameat2 with RENAME_NOREPLACE: never replaces; EEXIST when the target exists, EXDEV across volumes.
[[nodiscard]] SysResult<void> rename_noreplace_at(int from_dir, const std::string& from_name, int to_dir,
                                                  const std::string& to_name);
// The same for two absolute paths, both parents resolved without links.
[[nodiscard]] SysResult<void> rename_noreplace(std::string_view from, std::string_view to);

// renameat2 with RENAME_EXCHANGE: the two names trade what they hold in one step, so neither is ever empty. Both
// must exist (ENOENT), on one volume (EXDEV); EINVAL where the file system cannot exchange.
[[nodiscard]] SysResult<void> rename_exchange_at(int a_dir, const std::string& a_name, int b_dir,
                                                 const std::string& b_name);

// Writes all of `bytes` to `fd`, going on after short writes and interruptions; ENOSPC when nothing more fits.
[[nodiscard]] SysResult<void> write_all(int fd, std::string_view bytes);
// Closes a file that was written, with the error a full disk or a network file system reports only then.
[[nodiscard]] SysResult<void> close_written(vusk_base::Fd fd);

// Creates `absolute` and every missing ancestor with `mode` (reduced by the umask); existing folders are kept.
// No link is followed on the way; returns the final folder opened.
[[nodiscard]] SysResult<vusk_base::Fd> make_dirs(std::string_view absolute, mode_t mode);

// What a walk summed: allocated bytes (blocks x 512) and the number of non-folder entries they came from.
struct Sizes {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    friend bool operator==(const Sizes&, const Sizes&) = default;
};

// One counted entry of a listing answer, as a walk's visitor sees it: valid during the call only.
struct WalkFile {
    const char* name;
    const struct statx* st;  // type, mode, blocks, size and modification time
};
// Called for each listing answer with the counted entries in it (never folders; links only when counted): the
// index of the walked folder they lie below, and their folder's path relative to it ("." for the folder itself).
// Workers call it side by side.
using WalkVisit = std::function<void(std::size_t root, std::string_view folder, std::span<const WalkFile> files)>;

struct WalkOptions {
    unsigned workers = 1;                       // 1 walks on the caller's thread; more, on the shared walk pool
    bool count_links = false;                   // a symbolic link adds its own blocks (never what it points to)
    const std::atomic<bool>* cancel = nullptr;  // read before each folder: when set no further folder is listed
    const WalkVisit* visit = nullptr;           // also shown every counted entry
};

// The one walker: sums every non-folder entry below the folder `name` in `dir`. Folders are listed by one
// process-wide pool of workers (started once, each with its own buffers and statx ring, asleep while idle) from
// one last-in-first-out queue of paths relative to the folder; each is opened relative to the folder's
// descriptor without following any link and without crossing into another file system, so a mount inside (a
// network, FUSE or removable one) is neither counted nor touched. Folders that cannot be opened count as empty,
// entries that cannot be examined are skipped; hard links count once per link. Returns once every folder of
// the walk is listed (or, cancelled, dropped).
[[nodiscard]] Sizes walk_sizes(int dir, const std::string& name, const WalkOptions& options);
// The same for several folders at once, each an open descriptor (the caller may have followed a link to it):
// one Sizes per folder, in order; one that is not an open folder is empty. All share the pool's workers.
[[nodiscard]] std::vector<Sizes> walk_open(std::span<const int> roots, const WalkOptions& options);

// True when the entry `name` in `dir` is the root of another mount (its device differs from `dir`'s, or the
// system marks it as a mount root); asked without waiting on the mounted file system where the system allows.
[[nodiscard]] bool is_mount_root_at(int dir, const std::string& name);

// True when something is mounted below the folder `name` in `dir` (another volume, or a folder bind-mounted
// there): by this process's mount table. An error when the folder or the table cannot be read.
[[nodiscard]] SysResult<bool> has_mount_inside_at(int dir, const std::string& name);

// Allocated bytes (blocks x 512) of the entry `name` in `dir` and, for a folder, of everything below it on the
// same file system. Links count their own blocks; unreadable entries count 0. Hard links count once per link.
[[nodiscard]] std::uint64_t measure_at(int dir, const std::string& name);
[[nodiscard]] std::uint64_t measure_path(std::string_view absolute);

// Removes the entry `name` in `dir`; a folder with everything in it, depth first, by descriptors, never
// following a link and never entering another mount, a bind mount of the same file system included (a mount
// point below is left with EBUSY). Goes on
// after a failure and returns the first one.
[[nodiscard]] SysResult<void> remove_tree_at(int dir, const std::string& name);

// unlinkat / unlinkat(AT_REMOVEDIR) of the final name, the parent resolved without links.
[[nodiscard]] SysResult<void> unlink_path(std::string_view absolute);
[[nodiscard]] SysResult<void> remove_empty_dir(std::string_view absolute);
// unlinkat(AT_REMOVEDIR) of `name` in `dir`: only an empty folder goes (ENOTEMPTY otherwise, ENOTDIR for a link).
[[nodiscard]] SysResult<void> remove_empty_dir_at(int dir, const std::string& name);

}  // namespace vusk_core::platform
