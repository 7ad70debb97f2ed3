// The mounted volumes: which are worth showing, which one holds a path, and a path's device number. Every call
// asks the system afresh and keeps no state, so any thread may call at any time.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/platform/mountinfo.hpp>
#include <vusk_core/tree/volume_info.hpp>

namespace vusk_core::volume {

using tree::VolumeInfo;

// The mount flag of a volume on this machine; its absence makes a network volume.
inline constexpr std::uint32_t MNT_LOCAL = 0x1000;

// What the volume builder reads of one mounted file system (a statfs record's fields).
struct StatfsRecord {
    std::string_view mount_point;  // raw bytes, need not be UTF-8
    std::string_view fs_type;
    std::string_view mounted_from;
    std::uint64_t blocks = 0;  // in units of bsize
    std::uint64_t bfree = 0;
    std::uint64_t bavail = 0;  // available to an ordinary user
    std::uint32_t bsize = 0;
    std::uint32_t flags = 0;  // MNT_LOCAL or not
    std::int32_t dev = 0;     // the mount point's device number, 0 when it cannot be examined
};

// What the desktop's file manager calls "/" when its file system has no label.
inline constexpr std::string_view ROOT_NAME = "Computer";

// The volume a record describes: ROOT_NAME for "/", else the mount point's last piece; sizes with used and
// purgeable never below 0; network without MNT_LOCAL; removable for a /dev/disk device under /Volumes/.
[[nodiscard]] VolumeInfo from_statfs(const StatfsRecord& record);

// The Linux record of one mount: network by file-system type, removable also when the kernel says its disk's
// media is removable, no purgeable space, used = total minus the free blocks (the blocks kept for root are not
// used), named by `label` when it has one.
[[nodiscard]] VolumeInfo from_mount(const platform::MountEntry& mount, const platform::FsFigures& figures,
                                    std::int32_t dev, bool removable_disk,
                                    const std::optional<std::string>& label = std::nullopt);
// The file system's label of a mount from a /dev device: udev's /dev/disk/by-label link to it, else udev's record
// of the device (ID_FS_LABEL); read as any user, under the "dev" and "run" roots. None without one.
[[nodiscard]] std::optional<std::string> label_of(const platform::MountEntry& mount);

// False for the mounts `list` leaves out: pseudo file systems and volumes of 0 bytes.
[[nodiscard]] bool worth_listing(const VolumeInfo& volume);
// The display order: "/" first, then by name (bytes); equal names keep their table order.
void sort_for_display(std::vector<VolumeInfo>& volumes);

// One mount per file system, in table order: its first mount, or "/" for the file system mounted there. A bind
// mount (a folder of "/" bound elsewhere, as `ip netns add` makes /run/netns) is no second volume.
[[nodiscard]] std::vector<platform::MountEntry> first_mounts(std::vector<platform::MountEntry> table);
// The mounted volumes worth showing, in display order; empty when the mount table cannot be read.
[[nodiscard]] std::vector<VolumeInfo> list();
// The volume holding `path` (links followed), whatever its type or size; none when the path holds a NUL byte or
// cannot be examined.
[[nodiscard]] std::optional<VolumeInfo> for_path(std::string_view path);
// for_path of each of `paths`, in their order, from one reading of the mount table.
[[nodiscard]] std::vector<std::optional<VolumeInfo>> for_paths(std::span<const std::string> paths);
// The device number of `path` (links followed); none when the path holds a NUL byte or cannot be examined.
[[nodiscard]] std::optional<std::int32_t> dev_of(std::string_view path);

}  // namespace vusk_core::volume
