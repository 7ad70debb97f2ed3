/*
 * Stores encoded snapshots with their summary columns, lists the summaries, loads one tree by id
 * and thins out old rows. The SQL sits in constants whose parameter and column numbers must agree
 * with the binds and reads below. insert returns the new id, which keep_newest can take as the row
 * to spare. Pinned rows neither count towards the retention limit nor get deleted by it.
 */
#include "snapshots.hpp"

#include <limits>
#include <string_view>

#include <vusk_base/try.hpp>

namespace vusk_desktop_lib::tables::snapshots {

namespace {

constexpr const char* SAVE_SQL =
    "INSERT INTO snapshots\n"
    "(root_path, root_name, scanned_at, created_at,\n"
    "total_alloc, total_files, total_dirs, entry_count, pinned, blob)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9)";
// The blob is not selected, so a listing reads no trees. read_row fetches these columns by
// position, so a change of order here needs the same change there.
constexpr const char* LIST_SQL =
    "SELECT id, root_path, root_name, scanned_at, created_at,\n"
    "total_alloc, total_files, total_dirs, entry_count, pinned\n"
    "FROM snapshots\n"
    "ORDER BY scanned_at DESC, id DESC";
// The inner query picks the rows to keep. With a limit of 2, unpinned scans at 10, 20 and 30 and a
// pinned one at 5, only the row at 10 goes. A limit of 0 deletes every unpinned row; SQLite takes
// a negative limit as no limit, so nothing goes.
constexpr const char* RETENTION_SQL =
    "DELETE FROM snapshots\n"
    "WHERE pinned = 0\n"
    "AND id NOT IN (\n"
    "SELECT id FROM snapshots WHERE pinned = 0\n"
    "ORDER BY scanned_at DESC, id DESC LIMIT ?1\n"
    ")";
// After a save: the same, sparing the new row, so a scan time older than the ones kept (a clock set back) cannot
// delete what was just saved.
constexpr const char* RETENTION_AFTER_SAVE_SQL =
    "DELETE FROM snapshots\n"
    "WHERE pinned = 0 AND id <> ?2\n"
    "AND id NOT IN (\n"
    "SELECT id FROM snapshots WHERE pinned = 0\n"
    "ORDER BY scanned_at DESC, id DESC LIMIT ?1\n"
    ")";
constexpr const char* LOAD_SQL = "SELECT blob FROM snapshots WHERE id = ?1";
constexpr const char* PIN_SQL = "UPDATE snapshots SET pinned = ?2 WHERE id = ?1";
constexpr const char* DELETE_SQL = "DELETE FROM snapshots WHERE id = ?1";

// A stored integer that must lie in [0, max] for its field.
db::DbResult<std::uint64_t> in_range(const db::Statement& row, int column, std::uint64_t max) {
    // With the 32-bit maximum, 4294967295 passes and 4294967296 is an error, so the narrowing
    // casts in read_row cannot lose bits.
    const auto v = VUSK_TRY(row.int64(column));
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
        return std::unexpected(
            db::DbError{"Integer " + std::to_string(v) + " out of range at index " + std::to_string(column)});
    return static_cast<std::uint64_t>(v);
}

// Expects a statement already stepped onto a row of LIST_SQL. delta has no column and keeps its
// default of 0.
db::DbResult<SnapshotMeta> read_row(const db::Statement& st) {
    constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
    // No signed 64-bit value exceeds this, so for the three totals the check only turns away
    // negative numbers.
    constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    SnapshotMeta r;
    r.id = VUSK_TRY(st.int64(0));
    r.root_path = VUSK_TRY(st.text(1));
    r.root_name = VUSK_TRY(st.text(2));
    r.scanned_at = static_cast<std::uint32_t>(VUSK_TRY(in_range(st, 3, u32_max)));
    r.created_at = VUSK_TRY(st.int64(4));
    r.total_alloc = VUSK_TRY(in_range(st, 5, i64_max));
    r.total_files = VUSK_TRY(in_range(st, 6, i64_max));
    r.total_dirs = VUSK_TRY(in_range(st, 7, i64_max));
    r.entry_count = static_cast<std::uint32_t>(VUSK_TRY(in_range(st, 8, u32_max)));
    r.pinned = VUSK_TRY(st.int64(9)) != 0;
    return r;
}

// One statement of `sql` with the id bound to ?1 and, when given, `value` to ?2.
db::DbResult<void> run_on_id(db::Db& db, const char* sql, std::int64_t id, std::optional<std::int64_t> value) {
    auto session = db.lock();
    auto st = VUSK_TRY(session.prepare(sql));
    VUSK_TRY(st.bind(1, id));
    // DELETE_SQL has no ?2, and SQLite refuses to bind a parameter the statement lacks, so the
    // bind depends on value. An id that matches no row still counts as success.
    if (value) VUSK_TRY(st.bind(2, *value));
    (void)VUSK_TRY(st.step());
    return {};
}

}  // namespace

db::DbResult<std::int64_t> insert(db::Db& db, const SnapshotMeta& row, std::span<const std::uint8_t> blob) {
    auto session = db.lock();
    auto st = VUSK_TRY(session.prepare(SAVE_SQL));
    VUSK_TRY(st.bind(1, row.root_path));
    VUSK_TRY(st.bind(2, row.root_name));
    VUSK_TRY(st.bind(3, std::int64_t{row.scanned_at}));
    VUSK_TRY(st.bind(4, row.created_at));
    // The totals are cast without a clamp: one past the signed maximum would be stored as
    // negative, and list would then fail on that row.
    VUSK_TRY(st.bind(5, static_cast<std::int64_t>(row.total_alloc)));
    VUSK_TRY(st.bind(6, static_cast<std::int64_t>(row.total_files)));
    VUSK_TRY(st.bind(7, static_cast<std::int64_t>(row.total_dirs)));
    VUSK_TRY(st.bind(8, std::int64_t{row.entry_count}));
    VUSK_TRY(st.bind_blob(9, blob));
    (void)VUSK_TRY(st.step());
    // SQLite keeps this id per connection, so it is read under the same session as the insert;
    // once the lock is released, another insert could replace it.
    auto last = VUSK_TRY(session.prepare("SELECT last_insert_rowid()"));
    (void)VUSK_TRY(last.step());
    return VUSK_TRY(last.int64(0));
}

db::DbResult<std::vector<SnapshotMeta>> list(db::Db& db) {
    auto session = db.lock();
    auto st = VUSK_TRY(session.prepare(LIST_SQL));
    // The first row that fails its range check ends the listing with an error; no partial list is
    // returned.
    std::vector<SnapshotMeta> rows;
    while (VUSK_TRY(st.step())) rows.push_back(VUSK_TRY(read_row(st)));
    return rows;
}

db::DbResult<std::optional<std::vector<std::uint8_t>>> blob(db::Db& db, std::int64_t id) {
    auto session = db.lock();
    auto st = VUSK_TRY(session.prepare(LOAD_SQL));
    VUSK_TRY(st.bind(1, id));
    // An unknown id is a success holding nothing, so callers can tell it from a failed read.
    if (!VUSK_TRY(st.step())) return std::optional<std::vector<std::uint8_t>>{};
    return std::optional<std::vector<std::uint8_t>>(VUSK_TRY(st.blob(0)));
}

db::DbResult<void> keep_newest(db::Db& db, std::int64_t kept, std::optional<std::int64_t> spared) {
    auto session = db.lock();
    // The spared row can leave one more than the limit: with kept 2, unpinned scans at 20 and 30
    // and a new one at 5, the inner query picks 30 and 20, and 5 stays as well. Only this variant
    // has a ?2 to bind.
    auto st = VUSK_TRY(session.prepare(spared ? RETENTION_AFTER_SAVE_SQL : RETENTION_SQL));
    VUSK_TRY(st.bind(1, kept));
    if (spared) VUSK_TRY(st.bind(2, *spared));
    (void)VUSK_TRY(st.step());
    return {};
}

db::DbResult<void> set_pinned(db::Db& db, std::int64_t id, bool pinned) {
    return run_on_id(db, PIN_SQL, id, pinned ? 1 : 0);
}

db::DbResult<void> remove(db::Db& db, std::int64_t id) { return run_on_id(db, DELETE_SQL, id, std::nullopt); }

}  // namespace vusk_desktop_lib::tables::snapshots
