// The mount table and the figures behind a volume on Linux: /proc/self/mountinfo (parsed by a pure function),
// statvfs and stat, removable disks from /sys and network volumes by file-system type. Each call is wrapped once;
// the /proc and /sys readers take a root that tests point at a fixture tree.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/platform/call_error.hpp>

namespace vusk_core::platform {

// One line of mountinfo; paths decoded, raw bytes kept (they need not be UTF-8).
struct MountEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string mount_point;
    std::string fs_type;
    std::string source;  // the mounted-from name ("/dev/vda1", "server:/export", "tmpfs")
    std::uint64_t id = 0;  // the mount id, as statx's STATX_MNT_ID answers it
    std::string root = "/";  // the folder of the file system shown at the mount point ("/" for all of it)

    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// Undoes the kernel's octal escapes ("\040" space, "\011" tab, "\012" newline, "\134" backslash); any other
// backslash stays as it is.
[[nodiscard]] std::string decode_mount_path(std::string_view raw);

// Every well-formed line of a mountinfo text, in table order; a malformed line is skipped.
[[nodiscard]] std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mount table of this process (from `proc_root`/self/mountinfo).
[[nodiscard]] CallResult<std::vector<MountEntry>> read_mount_table(std::string_view proc_root = "/proc");

// Block figures of the file system holding `path` (statvfs, follows links).
struct FsFigures {
    std::uint64_t blocks = 0;  // in units of `block_size`
    std::uint64_t bfree = 0;
    std::uint64_t bavail = 0;
    std::uint32_t block_size = 0;
};
[[nodiscard]] CallResult<FsFigures> fs_figures(const char* path);

// st_dev of `path` (stat, follows links), in the system's dev_t bits cut to 32.
[[nodiscard]] CallResult<std::int32_t> device_of(const char* path);

// The canonical absolute form of `path` (realpath, follows links).
[[nodiscard]] CallResult<std::string> canonical_path(const char* path);

// True when the kernel says the disk behind block device major:minor has removable media
// (`sys_root`/dev/block/M:m/removable, or its parent disk's for a partition). False when it cannot tell.
[[nodiscard]] bool is_removable_block(std::uint32_t major, std::uint32_t minor, std::string_view sys_root = "/sys");

// True for file systems that reach another machine (nfs, cifs, smb3, sshfs, 9p, ...).
[[nodiscard]] bool is_network_fs_type(std::string_view fs_type);

}  // namespace vusk_core::platform
