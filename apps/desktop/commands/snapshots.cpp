#include "snapshots.hpp"

#include <limits>

#include <vusk_base/clock.hpp>
#include <vusk_core/snapshot_diff.hpp>

namespace vusk_desktop_lib::commands::snapshots {

namespace {

using vusk_core::snapshot::Snapshot;

constexpr const char* SAVE_SQL =
    "INSERT INTO snapshots\n"
    "(root_path, root_name, scanned_at, created_at,\n"
    "total_alloc, total_files, total_dirs, entry_count, pinned, blob)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9)";
constexpr const char* LIST_SQL =
    "SELECT id, root_path, root_name, scanned_at, created_at,\n"
    "total_alloc, total_files, total_dirs, entry_count, pinned\n"
    "FROM snapshots\n"
    "ORDER BY scanned_at DESC, id DESC";
constexpr const char* RETENTION_SQL =
    "DELETE FROM snapshots\n"
    "WHERE pinned = 0\n"
    "AND id NOT IN (\n"
    "SELECT id FROM snapshots WHERE pinned = 0\n"
    "ORDER BY scanned_at DESC, id DESC LIMIT ?1\n"
    ")";
// After a save: the same, sparing the new row, so a scan time older than the 30 kept (a clock set back) cannot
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
// What the database could not hold as a signed integer (the text of a failed integer conversion).
constexpr std::string_view OUT_OF_RANGE_TEXT = "out of range integral type conversion attempted";

AppError store_error(const db::DbError& e) { return AppError::io(std::string(STORE_TEXT) + e.message); }
AppError store_error(std::string_view text) { return AppError::io(std::string(STORE_TEXT) + std::string(text)); }

template <class T>
AppResult<T> stored(db::DbResult<T> r) {
    if (!r) return std::unexpected(store_error(r.error()));
    return std::move(*r);
}
AppResult<void> stored(db::DbResult<void> r) {
    if (!r) return std::unexpected(store_error(r.error()));
    return {};
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(vusk_base::clock::unix_seconds()); }

// A stored integer that must lie in [0, max] for its field.
AppResult<std::uint64_t> in_range(const db::Statement& row, int column, std::uint64_t max) {
    const auto v = VUSK_TRY(stored(row.int64(column)));
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
        return std::unexpected(
            store_error("Integer " + std::to_string(v) + " out of range at index " + std::to_string(column)));
    return static_cast<std::uint64_t>(v);
}

AppResult<SnapshotMeta> read_meta(const db::Statement& row) {
    constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
    constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    SnapshotMeta m;
    m.id = VUSK_TRY(stored(row.int64(0)));
    m.root_path = VUSK_TRY(stored(row.text(1)));
    m.root_name = VUSK_TRY(stored(row.text(2)));
    m.scanned_at = static_cast<std::uint32_t>(VUSK_TRY(in_range(row, 3, u32_max)));
    m.created_at = VUSK_TRY(stored(row.int64(4)));
    m.total_alloc = VUSK_TRY(in_range(row, 5, i64_max));
    m.total_files = VUSK_TRY(in_range(row, 6, i64_max));
    m.total_dirs = VUSK_TRY(in_range(row, 7, i64_max));
    m.entry_count = static_cast<std::uint32_t>(VUSK_TRY(in_range(row, 8, u32_max)));
    m.pinned = VUSK_TRY(stored(row.int64(9))) != 0;
    return m;
}

// A value the database holds as a signed integer; larger ones are refused before anything is bound.
AppResult<std::int64_t> as_signed(std::uint64_t v) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(store_error(OUT_OF_RANGE_TEXT));
    return static_cast<std::int64_t>(v);
}

AppResult<std::int64_t> insert(db::Db& db, const Snapshot& s, std::span<const std::uint8_t> blob) {
    const std::int64_t total_alloc = VUSK_TRY(as_signed(s.total_alloc));
    const std::int64_t total_files = VUSK_TRY(as_signed(s.total_files));
    const std::int64_t total_dirs = VUSK_TRY(as_signed(s.total_dirs));
    const std::string name = root_name_of(s.root_path);
    auto session = db.lock();
    auto st = VUSK_TRY(stored(session.prepare(SAVE_SQL)));
    VUSK_TRY(stored(st.bind(1, s.root_path)));
    VUSK_TRY(stored(st.bind(2, name)));
    VUSK_TRY(stored(st.bind(3, std::int64_t{s.scanned_at})));
    VUSK_TRY(stored(st.bind(4, now_seconds())));
    VUSK_TRY(stored(st.bind(5, total_alloc)));
    VUSK_TRY(stored(st.bind(6, total_files)));
    VUSK_TRY(stored(st.bind(7, total_dirs)));
    VUSK_TRY(stored(st.bind(8, static_cast<std::int64_t>(s.entries.size()))));
    VUSK_TRY(stored(st.bind_blob(9, blob)));
    (void)VUSK_TRY(stored(st.step()));
    auto last = VUSK_TRY(stored(session.prepare("SELECT last_insert_rowid()")));
    (void)VUSK_TRY(stored(last.step()));
    return VUSK_TRY(stored(last.int64(0)));
}

AppResult<void> run_retention(db::Db& db, std::optional<std::int64_t> spared) {
    auto session = db.lock();
    auto st = VUSK_TRY(stored(session.prepare(spared ? RETENTION_AFTER_SAVE_SQL : RETENTION_SQL)));
    VUSK_TRY(stored(st.bind(1, RETENTION)));
    if (spared) VUSK_TRY(stored(st.bind(2, *spared)));
    (void)VUSK_TRY(stored(st.step()));
    return {};
}

// One statement of `sql` with the id bound to ?1 and, when given, `value` to ?2.
AppResult<void> run_on_id(db::Db& db, const char* sql, std::int64_t id, std::optional<std::int64_t> value) {
    auto session = db.lock();
    auto st = VUSK_TRY(stored(session.prepare(sql)));
    VUSK_TRY(stored(st.bind(1, id)));
    if (value) VUSK_TRY(stored(st.bind(2, *value)));
    (void)VUSK_TRY(stored(st.step()));
    return {};
}

}  // namespace

std::string root_name_of(std::string_view root_path) {
    std::string_view rest = root_path;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const auto last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    return std::string(last.empty() ? root_path : last);
}

AppResult<std::vector<SnapshotMeta>> snapshots_list_inner(db::Db& db) {
    std::vector<SnapshotMeta> list;
    {
        auto session = db.lock();
        auto st = VUSK_TRY(stored(session.prepare(LIST_SQL)));
        while (VUSK_TRY(stored(st.step()))) list.push_back(VUSK_TRY(read_meta(st)));
    }
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        for (std::size_t j = i + 1; j < list.size(); ++j)
            if (list[j].root_path == list[i].root_path) {
                // Both totals were checked to fit a signed integer, so the difference cannot overflow.
                list[i].delta = static_cast<std::int64_t>(list[i].total_alloc) -
                                static_cast<std::int64_t>(list[j].total_alloc);
                break;
            }
    return list;
}

AppResult<void> prune(db::Db& db) { return run_retention(db, std::nullopt); }

namespace {

AppResult<std::vector<std::uint8_t>> load_blob(db::Db& db, std::int64_t id) {
    auto session = db.lock();
    auto st = VUSK_TRY(stored(session.prepare(LOAD_SQL)));
    VUSK_TRY(stored(st.bind(1, id)));
    if (!VUSK_TRY(stored(st.step()))) return std::unexpected(AppError::io(std::string(GONE_TEXT)));
    return VUSK_TRY(stored(st.blob(0)));
}

}  // namespace

AppResult<Snapshot> load_snapshot(db::Db& db, std::int64_t id) {
    const auto blob = VUSK_TRY(load_blob(db, id));
    return VUSK_TRY(Snapshot::from_blob(blob));
}

dispatch::Reply snapshot_save(App& app, db::Db& db, const SaveArgs& args) {
    Snapshot snapshot;
    std::vector<std::uint8_t> blob;
    {
        auto tree = VUSK_TRY(app.state.tree->read());
        snapshot = Snapshot::capture(*tree, args.max_depth, args.min_bytes);
        blob = VUSK_TRY(snapshot.to_blob());
    }
    const std::int64_t id = VUSK_TRY(insert(db, snapshot, blob));
    VUSK_TRY(run_retention(db, id));
    const auto list = VUSK_TRY(snapshots_list_inner(db));
    for (const auto& meta : list)
        if (meta.id == id) return dispatch::reply(meta);
    return std::unexpected(AppError::io(std::string(UNREAD_TEXT)));
}

dispatch::Reply snapshots_list(App&, db::Db& db) { return dispatch::reply(VUSK_TRY(snapshots_list_inner(db))); }

dispatch::Reply snapshot_pin(App&, db::Db& db, const PinArgs& args) {
    VUSK_TRY(run_on_id(db, PIN_SQL, args.id, args.pinned ? 1 : 0));
    return dispatch::null_reply();
}

dispatch::Reply snapshot_delete(App&, db::Db& db, const IdArgs& args) {
    VUSK_TRY(run_on_id(db, DELETE_SQL, args.id, std::nullopt));
    return dispatch::null_reply();
}

dispatch::Reply snapshot_diff(App&, db::Db& db, const DiffArgs& args) {
    // Both decoded at once; the errors keep the order of one load after the other.
    const auto first = VUSK_TRY(load_blob(db, args.before));
    const auto second = load_blob(db, args.after);
    if (!second) {
        VUSK_TRY(Snapshot::from_blob(first));
        return std::unexpected(second.error());
    }
    const auto [before, after] = VUSK_TRY(Snapshot::from_blobs(first, *second));
    if (before.root_path != after.root_path) return std::unexpected(AppError::io(std::string(DIFFERENT_TEXT)));
    return dispatch::reply(vusk_core::snapshot::diff(before, after));
}

}  // namespace vusk_desktop_lib::commands::snapshots
