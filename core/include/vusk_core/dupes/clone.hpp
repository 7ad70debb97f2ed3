// The clone probe: how many of a file's allocated bytes it shares with no other file. On Linux the extent map
// (FIEMAP) tells it: extents flagged shared (reflinked copies on btrfs or XFS) are not the file's own. File systems
// without extent sharing (ext4) or without an extent map (tmpfs) never report a clone.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vusk_core::dupes::clone {

struct Probe {
    bool shared = false;             // private_size < the allocated bytes passed in
    std::uint64_t private_size = 0;  // bytes of the file's storage no other file shares
};

// One extent of the map, as the probe reads it.
struct Extent {
    std::uint64_t length = 0;
    bool shared = false;
};

// The answer for a file of `alloc` allocated bytes whose extent map is `extents`: alloc less the shared extents'
// bytes (never below 0).
[[nodiscard]] Probe from_extents(std::span<const Extent> extents, std::uint64_t alloc);

namespace imp {
// None when the path holds a NUL byte, is a link, cannot be opened or has no extent map.
[[nodiscard]] std::optional<Probe> probe(std::string_view path, std::uint64_t alloc);
// The same for a file the caller holds open; none when it has no extent map.
[[nodiscard]] std::optional<Probe> probe_open(int fd, std::uint64_t alloc);
}  // namespace imp

}  // namespace vusk_core::dupes::clone
