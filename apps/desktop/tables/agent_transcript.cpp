/*
 * Keeps one reading per path and hands it out only while size and modification time both match.
 * Each function locks the session before preparing its statement, so the statement is destroyed
 * before the session is.
 */
#include "agent_transcript.hpp"

namespace vusk_desktop_lib::tables::agent_transcript {

std::optional<std::string> reading(db::Db& db, std::string_view path, std::int64_t size, std::int64_t modified) {
    auto session = db.lock();
    auto stmt = session.prepare("SELECT reading FROM agent_transcript\n"
                                "WHERE path = ?1 AND size = ?2 AND modified = ?3");
    // A failed prepare or bind looks the same to the caller as a missing row.
    if (!stmt || !stmt->bind(1, path) || !stmt->bind(2, size) || !stmt->bind(3, modified))
        return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    auto text = stmt->text(0);
    if (!text) return std::nullopt;
    return std::move(*text);
}

void store(db::Db& db, std::string_view path, std::int64_t size, std::int64_t modified, std::int64_t read_at,
           std::string_view reading) {
    auto session = db.lock();
    // The update reuses the insert's parameters, so five binds serve both cases. A path stored
    // with size 10 and then 12 keeps one row, and asking for size 10 finds nothing.
    auto stmt = session.prepare("INSERT INTO agent_transcript (path, size, modified, read_at, reading)\n"
                                "VALUES (?1, ?2, ?3, ?4, ?5)\n"
                                "ON CONFLICT(path) DO UPDATE SET\n"
                                "size = ?2, modified = ?3, read_at = ?4, reading = ?5");
    if (!stmt || !stmt->bind(1, path) || !stmt->bind(2, size) || !stmt->bind(3, modified) || !stmt->bind(4, read_at) ||
        !stmt->bind(5, reading))
        return;
    (void)stmt->step();
}

std::optional<std::vector<std::string>> paths(db::Db& db) {
    auto session = db.lock();
    auto stmt = session.prepare("SELECT path FROM agent_transcript");
    if (!stmt) return std::nullopt;
    std::vector<std::string> out;
    for (;;) {
        auto row = stmt->step();
        // An error midway discards the paths gathered so far; an empty table gives an empty list
        // instead.
        if (!row) return std::nullopt;
        if (!*row) return out;
        auto path = stmt->text(0);
        if (!path) return std::nullopt;
        out.push_back(std::move(*path));
    }
}

void remove(db::Db& db, std::string_view path) {
    auto session = db.lock();
    auto stmt = session.prepare("DELETE FROM agent_transcript WHERE path = ?1");
    // A path that is not stored matches no row, and a failed delete is not reported.
    if (stmt && stmt->bind(1, path)) (void)stmt->step();
}

}  // namespace vusk_desktop_lib::tables::agent_transcript
