// External drives: the mounted volumes below /media or /run/media that the disk service confirms as external,
// with the user's Trash on each and what the engine holds there in Recovery; and ejecting one. Listing measures
// the Trash and Recovery folders; ejecting asks the disk service, never a shell.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/platform/udisks.hpp>
#include <vusk_core/tree/volume_info.hpp>

namespace vusk_core::drives {

struct TrashItem {
    std::string path;
    std::uint64_t bytes = 0;
    std::optional<std::string> identity;  // the entry measured (platform::identity_token), for the clean to check
};

struct DriveRow {
    tree::VolumeInfo volume;
    std::uint64_t trash_bytes = 0;
    std::vector<TrashItem> trash_items;
    std::uint64_t recovery_bytes = 0;
};

inline constexpr std::string_view NOT_A_DRIVE = "That is not an external drive connected now.";
inline constexpr std::string_view IN_USE = "It is in use. Quit the apps using files on it, then try again.";
inline constexpr std::string_view NOT_EJECTED = "The system could not eject it. Quit anything using it and try again.";

// A volume that may be an external drive: not a network volume, mounted below /media/ or /run/media/.
[[nodiscard]] bool candidate(const tree::VolumeInfo& volume);
// The disk service's block for `mount_point` when it is an external drive: not a system disk, not a disk image.
[[nodiscard]] const platform::udisks::Block* external_block(const std::vector<platform::udisks::Block>& blocks,
                                                           std::string_view mount_point);
// The user's Trash folders on a drive mounted at `mount` (freedesktop layout), in the order they are read.
[[nodiscard]] std::vector<std::string> trash_folders(std::string_view mount, std::uint32_t uid);

// Never fails: volumes the disk service cannot confirm are left out, unreadable folders count as empty. Each Trash
// entry carries the identity of what was measured at its path.
[[nodiscard]] std::vector<DriveRow> list(std::uint32_t uid, const std::atomic<bool>& cancel);

// The mount point of the connected drive that `path` names (normalized, exactly a candidate's mount point).
[[nodiscard]] std::optional<std::string> eject_target(std::string_view path, const std::vector<tree::VolumeInfo>& volumes);
// Ejects the drive; the error is the sentence for the user.
[[nodiscard]] std::expected<void, std::string> eject(std::string_view path);

constexpr auto json_fields(std::type_identity<TrashItem>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &TrashItem::path), json::field("bytes", &TrashItem::bytes),
                      json::omit_empty("identity", &TrashItem::identity)};
}
constexpr auto json_fields(std::type_identity<DriveRow>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("volume", &DriveRow::volume), json::field("trashBytes", &DriveRow::trash_bytes),
                      json::field("trashItems", &DriveRow::trash_items),
                      json::field("recoveryBytes", &DriveRow::recovery_bytes)};
}

}  // namespace vusk_core::drives
