/*
 * Keeps one row per scanned root and hands back the one scanned last. remember creates or
 * refreshes a root's row and set_findings fills in its findings afterwards, so remember has to
 * come first for a root. newest returns both parts together, whichever root they belong to.
 */
#include "last_scan.hpp"

#include <vusk_base/try.hpp>

namespace vusk_desktop_lib::tables::last_scan {

db::DbResult<void> remember(db::Db& db, std::string_view root_path, std::uint32_t scanned_at, std::int64_t saved_at,
                            std::string_view summary) {
    auto session = db.lock();
    // An upsert and not INSERT OR REPLACE, which would delete the old row and its findings with
    // it; findings is left out of the SET list for that reason.
    auto stmt = VUSK_TRY(session.prepare("INSERT INTO last_scan (root_path, scanned_at, saved_at, summary)\n"
                                         "VALUES (?1, ?2, ?3, ?4)\n"
                                         "ON CONFLICT(root_path) DO UPDATE SET\n"
                                         "scanned_at = excluded.scanned_at,\n"
                                         "saved_at   = excluded.saved_at,\n"
                                         "summary    = excluded.summary"));
    VUSK_TRY(stmt.bind(1, root_path));
    VUSK_TRY(stmt.bind(2, static_cast<std::int64_t>(scanned_at)));
    VUSK_TRY(stmt.bind(3, saved_at));
    VUSK_TRY(stmt.bind(4, summary));
    VUSK_TRY(stmt.step());
    return {};
}

db::DbResult<std::optional<Row>> newest(db::Db& db) {
    auto session = db.lock();
    // Ordered by scan time, not save time: a row scanned at 100 and saved at 500 loses to one
    // scanned at 200 and saved at 300.
    auto stmt = VUSK_TRY(session.prepare("SELECT summary, saved_at, findings FROM last_scan\n"
                                         "ORDER BY scanned_at DESC LIMIT 1"));
    // An empty table is a success holding no row, distinct from a database error.
    if (!VUSK_TRY(stmt.step())) return std::optional<Row>{};
    Row row;
    row.summary = VUSK_TRY(stmt.text(0));
    row.saved_at = VUSK_TRY(stmt.int64(1));
    row.findings = VUSK_TRY(stmt.optional_text(2));
    return std::optional<Row>(std::move(row));
}

// Matching no row is still reported as success, so the caller cannot tell from the result whether
// anything was updated.
db::DbResult<void> set_findings(db::Db& db, std::string_view root_path, std::string_view findings) {
    auto session = db.lock();
    auto stmt = VUSK_TRY(session.prepare("UPDATE last_scan SET findings = ?2 WHERE root_path = ?1"));
    VUSK_TRY(stmt.bind(1, root_path));
    VUSK_TRY(stmt.bind(2, findings));
    VUSK_TRY(stmt.step());
    return {};
}

}  // namespace vusk_desktop_lib::tables::last_scan
