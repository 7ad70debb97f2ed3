// The snapshot store in quindle.db and its commands: save the current scan, list with each one's change since the
// previous snapshot of its folder, pin, delete, keep the newest 30 unpinned, and compare two. The database mutex
// is taken per statement and never while the tree's read lock is held.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vusk_core/snapshot.hpp>

#include "../app.hpp"
#include "../answer.hpp"
#include "../tables/snapshots.hpp"

namespace vusk_desktop_lib::commands::snapshots {

namespace json = vusk_base::json;

inline constexpr std::int64_t RETENTION = 30;
inline constexpr std::string_view STORE_TEXT = "Quindle could not reach its snapshot store: ";
inline constexpr std::string_view GONE_TEXT = "That snapshot is no longer saved.";
inline constexpr std::string_view DIFFERENT_TEXT =
    "Those snapshots are of different folders, so there is nothing to compare.";
inline constexpr std::string_view UNREAD_TEXT = "The snapshot was saved but could not be read back.";

using tables::snapshots::SnapshotMeta;

struct SaveArgs {
    std::uint32_t max_depth = vusk_core::snapshot::DEFAULT_MAX_DEPTH;
    std::uint64_t min_bytes = vusk_core::snapshot::DEFAULT_MIN_BYTES;
};
constexpr auto json_fields(std::type_identity<SaveArgs>) {
    return std::tuple{json::optional("maxDepth", &SaveArgs::max_depth),
                      json::optional("minBytes", &SaveArgs::min_bytes)};
}

struct PinArgs {
    std::int64_t id = 0;
    bool pinned = false;
};
constexpr auto json_fields(std::type_identity<PinArgs>) {
    return std::tuple{json::field("id", &PinArgs::id), json::field("pinned", &PinArgs::pinned)};
}

struct IdArgs {
    std::int64_t id = 0;
};
constexpr auto json_fields(std::type_identity<IdArgs>) { return std::tuple{json::field("id", &IdArgs::id)}; }

struct DiffArgs {
    std::int64_t before = 0;
    std::int64_t after = 0;
};
constexpr auto json_fields(std::type_identity<DiffArgs>) {
    return std::tuple{json::field("before", &DiffArgs::before), json::field("after", &DiffArgs::after)};
}

// ---- the module's operations ----

// The last non-empty piece of the path split at "/", else the whole path ("/" stays "/").
[[nodiscard]] std::string root_name_of(std::string_view root_path);
// Every snapshot, newest scan first (higher id first among equals), with its delta. Reads no blob.
[[nodiscard]] AppResult<std::vector<SnapshotMeta>> snapshots_list_inner(db::Db& db);
// Deletes the unpinned snapshots beyond the newest 30, counted over every root path.
[[nodiscard]] AppResult<void> prune(db::Db& db);
// The decoded snapshot; "That snapshot is no longer saved." when no row has the id.
[[nodiscard]] AppResult<vusk_core::snapshot::Snapshot> load_snapshot(db::Db& db, std::int64_t id);

// ---- commands ----

[[nodiscard]] dispatch::Reply snapshot_save(App& app, db::Db& db, const SaveArgs& args);
[[nodiscard]] dispatch::Reply snapshots_list(App& app, db::Db& db);
[[nodiscard]] dispatch::Reply snapshot_pin(App& app, db::Db& db, const PinArgs& args);
[[nodiscard]] dispatch::Reply snapshot_delete(App& app, db::Db& db, const IdArgs& args);
[[nodiscard]] dispatch::Reply snapshot_diff(App& app, db::Db& db, const DiffArgs& args);

}  // namespace vusk_desktop_lib::commands::snapshots
