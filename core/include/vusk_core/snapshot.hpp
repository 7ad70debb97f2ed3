// Saved snapshots of a finished scan: the folders down to a depth plus the large deep ones, each with its size,
// counts, depth and two 64-bit path hashes, and their versioned, compressed blob. Copies everything out of the
// tree, so a snapshot outlives it; no database, no locks (the caller holds the tree's read lock for capture).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::snapshot {

// 64-bit FNV-1a over the text's bytes, no terminator, no normalisation; entries are matched by it.
[[nodiscard]] constexpr std::uint64_t path_hash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Holds the texts entries' paths point into: the decoded text of a blob, and copies made by keep(). Shared by
// copies of a snapshot and never changed once written; a copy appends to storage of its own.
class PathStore {
public:
    PathStore() = default;
    PathStore(const PathStore& other) : held_(other.everything()) {}
    PathStore& operator=(const PathStore& other) {
        if (this != &other) {
            held_ = other.everything();
            open_.reset();
        }
        return *this;
    }
    PathStore(PathStore&&) noexcept = default;
    PathStore& operator=(PathStore&&) noexcept = default;
    ~PathStore();

    // A copy of `text` that lives as long as this store (or a copy of it) does.
    [[nodiscard]] std::string_view keep(std::string_view text);
    // Keeps `memory` alive as long as this store (or a copy of it) is.
    void hold(std::shared_ptr<const void> memory);
    // Takes over everything `other` holds.
    void adopt(PathStore&& other);

    // Where the texts live is no part of a snapshot's value.
    friend bool operator==(const PathStore&, const PathStore&) { return true; }

private:
    class Arena;
    [[nodiscard]] std::vector<std::shared_ptr<const void>> everything() const;
    std::vector<std::shared_ptr<const void>> held_;
    std::shared_ptr<Arena> open_;  // what keep() appends to; this store's alone
};

// One captured folder or package. `Entry` is the snapshot's own form, its path held by the snapshot's PathStore;
// the strict reader reads the same keys with the path as a text of its own.
template <class Path>
struct BasicEntry {
    std::uint64_t path_hash = 0;
    std::uint64_t parent_hash = 0;  // 0 for the tree's root
    std::uint64_t alloc = 0;        // the subtree's allocated bytes
    std::uint32_t files = 0;
    std::uint32_t dirs = 0;          // folders and packages below, the node itself not counted
    std::uint8_t depth = 0;          // ancestors, clamped to 255
    Path path;                       // as Tree::path_of builds it

    friend bool operator==(const BasicEntry&, const BasicEntry&) = default;
};
using Entry = BasicEntry<std::string_view>;

template <class Path>
constexpr auto json_fields(std::type_identity<BasicEntry<Path>>) {
    namespace json = vusk_base::json;
    using E = BasicEntry<Path>;
    return std::tuple{json::field("pathHash", &E::path_hash), json::field("parentHash", &E::parent_hash),
                      json::field("alloc", &E::alloc),         json::field("files", &E::files),
                      json::field("dirs", &E::dirs),           json::field("depth", &E::depth),
                      json::field("path", &E::path)};
}
template <class Path>
constexpr std::string_view json_name(std::type_identity<BasicEntry<Path>>) {
    return "struct Entry";
}

// The depth and size limits `snapshot_save` uses when the caller names none.
inline constexpr std::uint32_t DEFAULT_MAX_DEPTH = 8;
inline constexpr std::uint64_t DEFAULT_MIN_BYTES = 10'000'000;
// Decompressed JSON larger than this is refused: a lying frame must not fill memory.
inline constexpr std::size_t MAX_JSON_BYTES = std::size_t{1} << 30;

struct Snapshot {
    std::string root_path;
    std::uint32_t scanned_at = 0;
    std::uint64_t total_alloc = 0;
    std::uint64_t total_files = 0;
    std::uint64_t total_dirs = 0;
    std::vector<Entry> entries;  // ascending node id: a parent always before its children
    PathStore store;             // what the entries' paths point into (not written to the blob)

    // Every folder and package within `max_depth`, plus every deeper one of at least `min_bytes`. Never fails;
    // builds each kept folder's path once.
    [[nodiscard]] static Snapshot capture(const tree::Tree& tree, std::uint32_t max_depth, std::uint64_t min_bytes);

    // 01 00, then one Zstandard frame (level 9) of the compact JSON text in the key order declared below.
    [[nodiscard]] Result<std::vector<std::uint8_t>> to_blob() const;
    // Reads what to_blob writes; any key order, unknown keys skipped, every key exactly once. Errors are the
    // snapshot variant: "snapshot blob is empty", "snapshot format 2, expected 1", "could not decompress
    // snapshot: ...", "could not read snapshot: ...".
    [[nodiscard]] static Result<Snapshot> from_blob(std::span<const std::uint8_t> blob);
    // The same with another cap on the decompressed text ("could not decompress snapshot: too large").
    [[nodiscard]] static Result<Snapshot> from_blob(std::span<const std::uint8_t> blob, std::size_t max_json_bytes);

    // Both blobs read at once, the second on a thread of its own (one after the other when no thread can be
    // made). The same results as two from_blob calls; the first blob's error comes first.
    [[nodiscard]] static Result<std::pair<Snapshot, Snapshot>> from_blobs(std::span<const std::uint8_t> first,
                                                                          std::span<const std::uint8_t> second);

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// A snapshot's keys, for the snapshot itself and for the strict reader's record of the same keys.
template <class S>
constexpr auto snapshot_fields() {
    namespace json = vusk_base::json;
    return std::tuple{json::field("rootPath", &S::root_path),   json::field("scannedAt", &S::scanned_at),
                      json::field("totalAlloc", &S::total_alloc), json::field("totalFiles", &S::total_files),
                      json::field("totalDirs", &S::total_dirs),   json::field("entries", &S::entries)};
}
constexpr auto json_fields(std::type_identity<Snapshot>) { return snapshot_fields<Snapshot>(); }
constexpr std::string_view json_name(std::type_identity<Snapshot>) { return "struct Snapshot"; }
// The strict reader's way in: the paths are read as texts of their own, then kept in the snapshot's store.
[[nodiscard]] std::expected<void, std::string> read_json(const vusk_base::json::Value& value, Snapshot& out);

}  // namespace vusk_core::snapshot
