/*
 * Saves, lists, pins, deletes and compares snapshots of a scanned tree, kept as database rows with
 * an encoded blob. A save captures the tree in memory, inserts the row, trims old rows and answers
 * with the record as the list shows it. Comparing loads two blobs and decodes them together.
 * Database failures pass through stored(), which turns them into an AppError with the common
 * prefix.
 */
#include "snapshots.hpp"

#include <limits>

#include <vusk_base/clock.hpp>
#include <vusk_core/snapshot_diff.hpp>

#include "../tables/snapshots.hpp"

namespace vusk_desktop_lib::commands::snapshots {

namespace {

using vusk_core::snapshot::Snapshot;

// What the database could not hold as a signed integer (the text of a failed integer conversion).
constexpr std::string_view OUT_OF_RANGE_TEXT = "out of range integral type conversion attempted";

AppError store_error(const db::DbError& e) { return AppError::io(std::string(STORE_TEXT) + e.message); }
AppError store_error(std::string_view text) { return AppError::io(std::string(STORE_TEXT) + std::string(text)); }

template <class T>
AppResult<T> stored(db::DbResult<T> r) {
    if (!r) return std::unexpected(store_error(r.error()));
    return std::move(*r);
}
// The template returns *r, which a void result does not have, so this overload answers with an
// empty success.
AppResult<void> stored(db::DbResult<void> r) {
    if (!r) return std::unexpected(store_error(r.error()));
    return {};
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(vusk_base::clock::unix_seconds()); }

// A value the database holds as a signed integer; larger ones are refused before anything is bound.
AppResult<std::int64_t> as_signed(std::uint64_t v) {
    // Compared as unsigned, before the cast: 2^63 + 5 would otherwise turn into a negative number.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(store_error(OUT_OF_RANGE_TEXT));
    return static_cast<std::int64_t>(v);
}

AppResult<std::int64_t> insert(db::Db& db, const Snapshot& s, std::span<const std::uint8_t> blob) {
    // Only the check matters here; the converted values are dropped. A total that does not fit
    // ends the insert before any row is written.
    for (const auto size : {s.total_alloc, s.total_files, s.total_dirs}) VUSK_TRY(as_signed(size));
    SnapshotMeta row;
    row.root_path = s.root_path;
    row.root_name = root_name_of(s.root_path);
    row.scanned_at = s.scanned_at;
    row.created_at = now_seconds();
    row.total_alloc = s.total_alloc;
    row.total_files = s.total_files;
    row.total_dirs = s.total_dirs;
    row.entry_count = static_cast<std::uint32_t>(s.entries.size());
    return VUSK_TRY(stored(tables::snapshots::insert(db, row, blob)));
}

}  // namespace

// "/Users/me/" loses its last slash, then the text after the remaining last slash gives "me". "//"
// is stripped to nothing, so the whole path is returned.
std::string root_name_of(std::string_view root_path) {
    std::string_view rest = root_path;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const auto last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    return std::string(last.empty() ? root_path : last);
}

AppResult<std::vector<SnapshotMeta>> snapshots_list_inner(db::Db& db) {
    auto list = VUSK_TRY(stored(tables::snapshots::list(db)));
    // Rows come newest first, so the first later row with the same root is the next older one:
    // totals 120, 150, 100 give -30 and 50. The oldest row of a root finds no match and keeps the
    // delta it came with.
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

// No id is exempt here, unlike in snapshot_save.
AppResult<void> prune(db::Db& db) { return stored(tables::snapshots::keep_newest(db, RETENTION, std::nullopt)); }

namespace {

AppResult<std::vector<std::uint8_t>> load_blob(db::Db& db, std::int64_t id) {
    auto blob = VUSK_TRY(stored(tables::snapshots::blob(db, id)));
    if (!blob) return std::unexpected(AppError::io(std::string(GONE_TEXT)));
    return std::move(*blob);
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
        // The block ends the tree's read lock before the database is used; snapshot and blob are
        // complete by then.
        auto tree = VUSK_TRY(app.state.tree->read());
        snapshot = Snapshot::capture(*tree, args.max_depth, args.min_bytes);
        blob = VUSK_TRY(snapshot.to_blob());
    }
    const std::int64_t id = VUSK_TRY(insert(db, snapshot, blob));
    // The new id is exempt, or a scan with an old time could be deleted by its own save.
    VUSK_TRY(stored(tables::snapshots::keep_newest(db, RETENTION, id)));
    const auto list = VUSK_TRY(snapshots_list_inner(db));
    // The row is taken from the list because delta is worked out only there. It can be gone if
    // another command deletes it between the statements.
    for (const auto& meta : list)
        if (meta.id == id) return dispatch::reply(meta);
    return std::unexpected(AppError::io(std::string(UNREAD_TEXT)));
}

dispatch::Reply snapshots_list(App&, db::Db& db) { return dispatch::reply(VUSK_TRY(snapshots_list_inner(db))); }

dispatch::Reply snapshot_pin(App&, db::Db& db, const PinArgs& args) {
    VUSK_TRY(stored(tables::snapshots::set_pinned(db, args.id, args.pinned)));
    return dispatch::null_reply();
}

dispatch::Reply snapshot_delete(App&, db::Db& db, const IdArgs& args) {
    VUSK_TRY(stored(tables::snapshots::remove(db, args.id)));
    return dispatch::null_reply();
}

dispatch::Reply snapshot_diff(App&, db::Db& db, const DiffArgs& args) {
    // Both decoded at once; the errors keep the order of one load after the other.
    const auto first = VUSK_TRY(load_blob(db, args.before));
    const auto second = load_blob(db, args.after);
    if (!second) {
        // Decoded only for its error: a damaged first blob is reported before a missing second
        // one.
        VUSK_TRY(Snapshot::from_blob(first));
        return std::unexpected(second.error());
    }
    const auto [before, after] = VUSK_TRY(Snapshot::from_blobs(first, *second));
    // Compared as text, so "/a" and "/a/" count as different folders.
    if (before.root_path != after.root_path) return std::unexpected(AppError::io(std::string(DIFFERENT_TEXT)));
    return dispatch::reply(vusk_core::snapshot::diff(before, after));
}

}  // namespace vusk_desktop_lib::commands::snapshots
