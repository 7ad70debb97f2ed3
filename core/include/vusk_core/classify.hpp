// What a scanned entry is: its kind, category and flags from its name and listing fields, whether it belongs to
// the scan's volume, and whether it is a further link of a file already counted. Pure per-entry decisions, so the
// collector only calls them; none of them allocates.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <vusk_core/tree.hpp>

namespace vusk_core::classify {

using tree::Category;
using tree::NodeKind;

// The kind byte of a listing entry (the system's object-type numbers); everything else is 0.
inline constexpr std::uint8_t raw_file = 1;
inline constexpr std::uint8_t raw_dir = 2;
inline constexpr std::uint8_t raw_symlink = 5;
// The BSD file flag of an entry stored compressed by the file system.
inline constexpr std::uint32_t uf_compressed = 0x20;
// Extensions longer than this are never looked up.
inline constexpr std::size_t max_extension_len = 16;

// The bytes after the last "." of a name, as they stand; none when there is no ".", or the last "." is the
// name's first or last byte.
[[nodiscard]] std::optional<std::string_view> extension(std::string_view name);
// A file's or link's category from its extension (ASCII-lowered, 1 to 16 bytes); Other without a match.
[[nodiscard]] Category file_category(std::string_view name);
// A folder is a package when its extension (lowered) is a package extension ("app", "framework", ...).
[[nodiscard]] bool is_package(std::string_view folder_name);
// A folder's category from its whole name ("node_modules", "Caches", ... case-sensitive); Other otherwise.
[[nodiscard]] Category folder_category(std::string_view folder_name);

struct EntryClass {
    NodeKind kind = NodeKind::File;
    Category category = Category::Other;
    std::uint8_t flags = 0;          // Hidden and Compressed; the collector adds HardlinkDup
    std::uint64_t compressed = 0;    // bytes saved by compression: logical - alloc for a compressed entry
};

// Kind, category, flags and compression saving of one listing entry. Links are classified by extension like
// files and never followed; folders by package extension and special name only.
[[nodiscard]] EntryClass classify_entry(std::string_view name, std::uint8_t raw_kind, std::uint32_t bsd_flags,
                                        std::uint64_t alloc, std::uint64_t logical);

// Which devices a scan that does not cross volumes takes.
struct DeviceRule {
    bool cross_volumes = false;
    std::uint32_t root_dev = 0;
    bool data_volume = false;  // the root's system volume pairs with a data volume, whose entries count as ours
    std::uint32_t data_dev = 0;
};
// True when an entry on `dev` (0: unknown) belongs to the scan.
[[nodiscard]] bool admits(const DeviceRule& rule, std::uint32_t dev);

// The (device, file id) keys of hard-linked files already counted in one scan. Open addressing; starts with room
// for 28,672 keys in 32,768 slots and doubles past seven eighths full.
class SeenLinks {
public:
    SeenLinks();
    // True the first time a key is seen (this link counts), false after. A file id of 0 is unknown and never
    // merges: it always counts.
    bool first_sight(std::uint32_t dev, std::uint64_t file_id);
    [[nodiscard]] std::size_t size() const { return count_; }

private:
    struct Slot {
        std::uint64_t file_id = 0;  // 0: empty
        std::uint32_t dev = 0;
    };
    void grow();

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Whether a File entry with `nlink` links is a further link of a file already counted (then flagged HardlinkDup
// and sized once). Only asked when the scan counts hard links once; only files with two or more links touch the set.
[[nodiscard]] bool is_hardlink_dup(SeenLinks& seen, bool count_hardlinks_once, NodeKind kind, std::uint32_t nlink,
                                   std::uint32_t dev, std::uint64_t file_id);

}  // namespace vusk_core::classify
