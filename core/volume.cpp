#include <vusk_core/volume.hpp>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <string>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/proc_stats.hpp>
#include <vusk_core/platform/roots.hpp>

namespace vusk_core::volume {
namespace {

// Pseudo file systems that are no place to keep files. The first four are the mount table's own; devtmpfs is the
// Linux devfs, and tmpfs and ramfs hold memory, not disk space (on Linux they carry a size, so the 0-byte rule
// alone would show /dev, /dev/shm and /run).
constexpr std::array<std::string_view, 7> DROPPED_TYPES{"map", "devfs", "autofs", "nullfs", "devtmpfs", "tmpfs", "ramfs"};

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

std::optional<std::string> c_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(path);
}

}  // namespace

VolumeInfo from_statfs(const StatfsRecord& r) {
    VolumeInfo v;
    v.mount_point = vusk_base::text::lossy_utf8(r.mount_point);
    v.fs_type = vusk_base::text::lossy_utf8(r.fs_type);
    if (r.mount_point == "/") {
        v.name = std::string(ROOT_NAME);
    } else {
        const auto slash = r.mount_point.rfind('/');
        v.name = vusk_base::text::lossy_utf8(slash == std::string_view::npos ? r.mount_point : r.mount_point.substr(slash + 1));
    }
    const std::uint64_t bsize = r.bsize;
    v.total = saturating_mul(r.blocks, bsize);
    v.free = saturating_mul(r.bavail, bsize);
    v.used = v.total > v.free ? v.total - v.free : 0;
    const std::uint64_t bfree = saturating_mul(r.bfree, bsize);
    v.purgeable = bfree > v.free ? bfree - v.free : 0;
    v.dev = r.dev;
    v.is_network = (r.flags & MNT_LOCAL) == 0;
    v.is_removable = r.mounted_from.size() >= 9 && r.mounted_from.substr(0, 9) == "/dev/disk" &&
                     r.mount_point.size() >= 9 && r.mount_point.substr(0, 9) == "/Volumes/";
    return v;
}

VolumeInfo from_mount(const platform::MountEntry& mount, const platform::FsFigures& figures, std::int32_t dev,
                      bool removable_disk, const std::optional<std::string>& label) {
    auto v = from_statfs({.mount_point = mount.mount_point,
                          .fs_type = mount.fs_type,
                          .mounted_from = mount.source,
                          .blocks = figures.blocks,
                          .bfree = figures.bfree,
                          .bavail = figures.bavail,
                          .bsize = figures.block_size,
                          .flags = platform::is_network_fs_type(mount.fs_type) ? 0 : MNT_LOCAL,
                          .dev = dev});
    v.is_removable = v.is_removable || (removable_disk && !v.is_network);
    // Linux file systems report no purgeable space: what bfree holds beyond bavail is kept for the
    // administrator and no cleaner can give it back. Nor is it used: the file system holds total minus its free
    // blocks, so a whole-volume scan does not show the reserve as something it could not see.
    v.purgeable = 0;
    const std::uint64_t bfree = saturating_mul(figures.bfree, figures.block_size);
    v.used = v.total > bfree ? v.total - bfree : 0;
    if (label && !label->empty()) v.name = vusk_base::text::lossy_utf8(*label);
    return v;
}

bool worth_listing(const VolumeInfo& volume) {
    if (volume.total == 0) return false;
    return std::find(DROPPED_TYPES.begin(), DROPPED_TYPES.end(), volume.fs_type) == DROPPED_TYPES.end();
}

void sort_for_display(std::vector<VolumeInfo>& volumes) {
    std::stable_sort(volumes.begin(), volumes.end(), [](const VolumeInfo& a, const VolumeInfo& b) {
        const bool a_other = a.mount_point != "/", b_other = b.mount_point != "/";
        if (a_other != b_other) return a_other < b_other;
        return a.name < b.name;  // std::string compares bytes as unsigned char
    });
}

namespace {

// udev's escapes in a link name ("\x20" for a blank) undone.
std::string unescape_udev(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out += static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
    return std::string(buf);
}

}  // namespace

std::optional<std::string> label_of(const platform::MountEntry& mount) {
    if (!mount.source.starts_with("/dev/")) return std::nullopt;
    const std::string source = platform::rooted("dev", mount.source);
    const auto device = real_path(source);
    // udev's links, which any user may read: /dev/disk/by-label/NAME -> ../../vda1.
    const std::string links = platform::rooted("dev", "/dev/disk/by-label");
    if (device)
        if (const auto listed = platform::list_folder(links))
            for (const auto& e : listed->entries)
                if (real_path(links + "/" + e.name) == device) return unescape_udev(e.name);
    // Else udev's record of the device (by the mount's numbers, or the device node's for btrfs and the like).
    std::uint32_t major = mount.major, minor = mount.minor;
    if (const auto st = major == 0 ? platform::stat_of(source, platform::FinalLinkStat::follow) : std::nullopt;
        st && S_ISBLK(st->st_mode)) {
        major = ::major(st->st_rdev);
        minor = ::minor(st->st_rdev);
    }
    if (major == 0) return std::nullopt;
    const std::string record = platform::proc::read_small(
        platform::rooted("run", "/run/udev/data/b" + std::to_string(major) + ":" + std::to_string(minor)));
    constexpr std::string_view KEY = "E:ID_FS_LABEL=";
    for (std::size_t at = 0; at < record.size();) {
        const auto nl = record.find('\n', at);
        const std::string_view line(record.data() + at, (nl == std::string::npos ? record.size() : nl) - at);
        if (line.starts_with(KEY) && line.size() > KEY.size()) return std::string(line.substr(KEY.size()));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return std::nullopt;
}

namespace {

VolumeInfo describe(const platform::MountEntry& mount, const platform::FsFigures& figures) {
    const auto dev = platform::device_of(mount.mount_point.c_str());
    return from_mount(mount, figures, dev ? *dev : 0, platform::is_removable_block(mount.major, mount.minor),
                      mount.mount_point == "/" ? label_of(mount) : std::nullopt);
}

}  // namespace

std::vector<platform::MountEntry> first_mounts(std::vector<platform::MountEntry> table) {
    // The file system of "/" is the startup disk wherever else it is bound, so "/" stands first for its device.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const auto& mount : table)
        if (mount.mount_point == "/") seen.emplace_back(mount.major, mount.minor);
    std::vector<platform::MountEntry> out;
    for (auto& mount : table) {
        const std::pair device{mount.major, mount.minor};
        const bool is_root = mount.mount_point == "/";
        if (!is_root && std::find(seen.begin(), seen.end(), device) != seen.end()) continue;
        if (is_root && std::any_of(out.begin(), out.end(), [](const auto& m) { return m.mount_point == "/"; })) continue;
        if (!is_root) seen.push_back(device);
        out.push_back(std::move(mount));
    }
    return out;
}

std::vector<VolumeInfo> list() {
    const auto table = platform::read_mount_table(platform::rooted("proc", "/proc"));
    if (!table) return {};
    std::vector<VolumeInfo> out;
    for (const auto& mount : first_mounts(*table)) {
        if (std::find(DROPPED_TYPES.begin(), DROPPED_TYPES.end(), mount.fs_type) != DROPPED_TYPES.end()) continue;
        if (mount.mount_point.find('\0') != std::string::npos) continue;
        const auto figures = platform::fs_figures(mount.mount_point.c_str());
        if (!figures || figures->blocks == 0) continue;
        auto v = describe(mount, *figures);
        if (worth_listing(v)) out.push_back(std::move(v));
    }
    sort_for_display(out);
    return out;
}

std::vector<std::optional<VolumeInfo>> for_paths(std::span<const std::string> paths) {
    std::vector<std::optional<VolumeInfo>> out(paths.size());
    if (paths.empty()) return out;
    // One reading of the mount table serves every path.
    const auto table = platform::read_mount_table(platform::rooted("proc", "/proc"));
    const auto volumes = table ? first_mounts(*table) : std::vector<platform::MountEntry>{};
    for (std::size_t i = 0; table && i < paths.size(); ++i) {
        const auto c = c_path(paths[i]);
        if (!c) continue;
        const auto figures = platform::fs_figures(c->c_str());
        if (!figures) continue;
        const auto resolved = platform::canonical_path(c->c_str());
        if (!resolved) continue;
        // The mount that holds the path is the deepest mount point above it; of equal ones, the last mounted.
        const platform::MountEntry* holder = nullptr;
        for (const auto& mount : *table)
            if (vusk_base::path::is_under(*resolved, mount.mount_point) &&
                (holder == nullptr || mount.mount_point.size() >= holder->mount_point.size()))
                holder = &mount;
        if (!holder) continue;
        // A path below a bind mount lies on the volume of that file system's own mount.
        for (const auto& mount : volumes)
            if (mount.major == holder->major && mount.minor == holder->minor) holder = &mount;
        out[i] = describe(*holder, *figures);
    }
    return out;
}

std::optional<VolumeInfo> for_path(std::string_view path) {
    const std::string one(path);
    return std::move(for_paths(std::span(&one, 1)).front());
}

std::optional<std::int32_t> dev_of(std::string_view path) {
    const auto c = c_path(path);
    if (!c) return std::nullopt;
    const auto dev = platform::device_of(c->c_str());
    if (!dev) return std::nullopt;
    return *dev;
}

}  // namespace vusk_core::volume
