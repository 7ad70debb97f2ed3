/*
 * Finds external drives mounted below /media or /run/media, sums what their trash and recovery
 * folders hold, and ejects one on request. Listing and ejecting both start from the mounted
 * volumes, narrow them by mount path, and then need a matching udisks block that is neither a
 * system disk nor a loop device. The caller's path only selects a volume: what gets ejected is the
 * block found for that volume's own mount point.
 */
#include <vusk_core/drives.hpp>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/protect.hpp>
#include <vusk_core/measure.hpp>
#include <vusk_core/volume.hpp>

namespace vusk_core::drives {

namespace udisks = platform::udisks;

namespace {

using vusk_base::path::join;

// None means the folder could not be listed, an empty vector that it was listed and holds nothing;
// list() skips only the first.
std::optional<std::vector<std::string>> entries_of(const std::string& folder) {
    const auto listed = platform::list_folder(folder);
    if (!listed) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : listed->entries) out.push_back(join(folder, e.name));
    return out;
}

// The size check stops at one character, so "/" stays "/" and does not become empty.
std::string without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

}  // namespace

bool candidate(const tree::VolumeInfo& v) {
    if (v.is_network) return false;
    const std::string_view m = v.mount_point;
    // The strict length checks refuse the bare parents: "/media/" has exactly 7 characters and
    // "/run/media/" exactly 11, so something must follow the prefix.
    return (m.size() > 7 && m.starts_with("/media/")) || (m.size() > 11 && m.starts_with("/run/media/"));
}

// The first block that lists the mount point decides: if it is a system or loop block the answer
// is null, even if a later block lists it too. The pointer leads into `blocks`, so that vector
// must outlive it.
const udisks::Block* external_block(const std::vector<udisks::Block>& blocks, std::string_view mount_point) {
    for (const auto& b : blocks)
        for (const auto& m : b.mount_points)
            if (m == mount_point) return (!b.hint_system && !b.loop) ? &b : nullptr;
    return nullptr;
}

std::vector<std::string> trash_folders(std::string_view mount, std::uint32_t uid) {
    const std::string u = std::to_string(uid);
    return {join(mount, ".Trash-" + u + "/files"), join(join(join(mount, ".Trash"), u), "files")};
}

std::vector<DriveRow> list(std::uint32_t uid, const std::atomic<bool>& cancel) {
    std::vector<DriveRow> rows;
    std::vector<tree::VolumeInfo> candidates;
    for (auto& v : volume::list())
        if (candidate(v)) candidates.push_back(std::move(v));
    if (candidates.empty()) return rows;
    // Without the disk service no volume can be confirmed as an external drive.
    const auto blocks = udisks::blocks();
    if (!blocks) return rows;
    for (auto& v : candidates) {
        if (!external_block(*blocks, v.mount_point)) continue;
        DriveRow row;
        for (const auto& folder : trash_folders(v.mount_point, uid)) {
            const auto entries = entries_of(folder);
            if (!entries) continue;
            const auto measured = measuring::measure_identified(*entries, cancel);
            for (std::size_t i = 0; i < entries->size(); ++i) {
                // An item without a measured size still gets its row, counted as 0 bytes.
                const auto bytes = measured[i].sizes ? measured[i].sizes->bytes : 0;
                row.trash_items.push_back({vusk_base::text::lossy_utf8((*entries)[i]), bytes, measured[i].token()});
                // On overflow the builtin stores the wrapped sum, so it is replaced by the
                // maximum; later non-zero sizes overflow again and the total stays there.
                if (__builtin_add_overflow(row.trash_bytes, bytes, &row.trash_bytes)) row.trash_bytes = UINT64_MAX;
            }
        }
        const std::string recovery = join(join(v.mount_point, protect::VOLUME_RECOVERY), std::to_string(uid));
        if (platform::is_folder_following(recovery))
            row.recovery_bytes = measuring::measure_many({recovery}, cancel)[0].value_or(0);
        v.is_removable = true;  // confirmed external, whatever the kernel's removable-media flag says
        // The move comes last because the mount point is read from `v` until here.
        row.volume = std::move(v);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> eject_target(std::string_view path, const std::vector<tree::VolumeInfo>& volumes) {
    const auto normal = protect::normalize(path);
    if (!normal) return std::nullopt;
    for (const auto& v : volumes)
        if (v.mount_point == *normal && candidate(v)) return v.mount_point;
    return std::nullopt;
}

std::expected<void, std::string> eject(std::string_view path) {
    const auto target = eject_target(path, volume::list());
    if (!target) return std::unexpected(std::string(NOT_A_DRIVE));
    const auto blocks = udisks::blocks();
    if (!blocks) return std::unexpected("diskutil could not be run: " + blocks.error().message);
    // The block comes from our own reading of the volume list, never from the argument.
    const auto* block = external_block(*blocks, *target);
    if (!block) return std::unexpected(std::string(NOT_A_DRIVE));
    const auto ejected = udisks::eject(*block);
    // Still mounted is judged by the matched volume's mount point, not the raw argument.
    bool mounted = false;
    // The volumes are read afresh, since a successful reply alone is not enough: a drive still
    // mounted gives NOT_EJECTED.
    for (const auto& v : volume::list()) mounted = mounted || v.mount_point == without_trailing_slashes(*target);
    if (!ejected || mounted) {
        const bool busy = !ejected && (ejected.error().name == udisks::DEVICE_BUSY ||
                                       ejected.error().message.find("in use") != std::string::npos);
        return std::unexpected(std::string(busy ? IN_USE : NOT_EJECTED));
    }
    return {};
}

}  // namespace vusk_core::drives
