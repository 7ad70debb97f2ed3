// One folder entry as the directory readers list it, and the listing of one folder. Plain data.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::scan::entry {

// The entry's object type, numbered like the system's object types (3 and 4 are never produced).
enum EntryKind : std::uint8_t { other = 0, regular = 1, directory = 2, symlink = 5 };

// The BSD flag for a file the file system stores compressed.
inline constexpr std::uint32_t UF_COMPRESSED = 0x20;

struct RawEntry {
    std::uint64_t alloc = 0;    // bytes allocated on disk
    std::uint64_t logical = 0;  // length in bytes
    std::uint64_t file_id = 0;  // inode number; 0 when unknown
    std::uint32_t name_offset = 0;
    std::uint32_t mtime = 0;
    std::uint32_t ctime = 0;  // birth time, 0 when the file system does not report one
    std::uint32_t bsd_flags = 0;
    std::uint32_t dev = 0;  // 0 when unknown
    std::uint32_t nlink = 1;
    std::uint16_t name_len = 0;
    std::uint8_t kind = other;
};

// One folder read. A reader empties it before each read (keeping storage), so it describes the last folder.
struct DirListing {
    std::string name_blob;  // every entry's name, raw bytes, back to back
    std::vector<RawEntry> entries;
    std::uint32_t errors = 0;  // failures met while reading this folder
    bool unreadable = false;   // the folder itself could not be opened
    bool stopped = false;      // the walk was cancelled while it was read: cut short, not to be counted

    void clear() {
        name_blob.clear();
        entries.clear();
        errors = 0;
        unreadable = false;
        stopped = false;
    }
    [[nodiscard]] std::string_view name(const RawEntry& e) const { return {name_blob.data() + e.name_offset, e.name_len}; }
};

// Whole seconds since 1970 as u32: before 1970 reads 0, past 2106-02-07 06:28:15 UTC reads 4,294,967,295.
[[nodiscard]] constexpr std::uint32_t clamp_seconds(std::int64_t seconds) {
    if (seconds <= 0) return 0;
    if (seconds >= 4294967295LL) return 4294967295U;
    return static_cast<std::uint32_t>(seconds);
}

}  // namespace vusk_core::scan::entry
