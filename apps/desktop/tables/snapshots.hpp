// The snapshots table of quindle.db: each saved snapshot's summary columns and its encoded tree. Every call locks
// the database for its one statement; every value is a bound parameter.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>

#include "../db.hpp"

namespace vusk_desktop_lib::tables::snapshots {

namespace json = vusk_base::json;

// One stored snapshot as listed: its summary columns, the stored integers checked against the ranges of their
// fields; `delta` is the listing's to fill.
struct SnapshotMeta {
    std::int64_t id = 0;
    std::string root_path;
    std::string root_name;
    std::uint32_t scanned_at = 0;
    std::int64_t created_at = 0;
    std::uint64_t total_alloc = 0;
    std::uint64_t total_files = 0;
    std::uint64_t total_dirs = 0;
    std::uint32_t entry_count = 0;
    bool pinned = false;
    std::int64_t delta = 0;  // total_alloc minus the next older snapshot's of the same root path; 0 when none

    friend bool operator==(const SnapshotMeta&, const SnapshotMeta&) = default;
};
constexpr auto json_fields(std::type_identity<SnapshotMeta>) {
    return std::tuple{json::field("id", &SnapshotMeta::id),
                      json::field("rootPath", &SnapshotMeta::root_path),
                      json::field("rootName", &SnapshotMeta::root_name),
                      json::field("scannedAt", &SnapshotMeta::scanned_at),
                      json::field("createdAt", &SnapshotMeta::created_at),
                      json::field("totalAlloc", &SnapshotMeta::total_alloc),
                      json::field("totalFiles", &SnapshotMeta::total_files),
                      json::field("totalDirs", &SnapshotMeta::total_dirs),
                      json::field("entryCount", &SnapshotMeta::entry_count),
                      json::field("pinned", &SnapshotMeta::pinned),
                      json::field("delta", &SnapshotMeta::delta)};
}

// Stores an unpinned row (its id, pin and delta are not read; the sizes must fit a signed integer); the new id.
[[nodiscard]] db::DbResult<std::int64_t> insert(db::Db& db, const SnapshotMeta& row, std::span<const std::uint8_t> blob);
// Every row, newest scan first (the id breaks ties); a stored integer out of its field's range is an error.
[[nodiscard]] db::DbResult<std::vector<SnapshotMeta>> list(db::Db& db);
// The encoded tree of a row; none when there is no such row.
[[nodiscard]] db::DbResult<std::optional<std::vector<std::uint8_t>>> blob(db::Db& db, std::int64_t id);
// Deletes the unpinned rows beyond the `kept` newest unpinned ones, never `spared` (a row just saved).
[[nodiscard]] db::DbResult<void> keep_newest(db::Db& db, std::int64_t kept, std::optional<std::int64_t> spared);
[[nodiscard]] db::DbResult<void> set_pinned(db::Db& db, std::int64_t id, bool pinned);
[[nodiscard]] db::DbResult<void> remove(db::Db& db, std::int64_t id);

}  // namespace vusk_desktop_lib::tables::snapshots
