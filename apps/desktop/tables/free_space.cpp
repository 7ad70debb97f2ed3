/*
 * Writes, reads back and prunes free-space readings, one prepared statement per function. Each
 * function takes the session first and holds it until it returns, and a failed prepare, bind or
 * step ends it with that error. Sizes are unsigned in memory but signed in the table, so record
 * clamps on the way in and since checks the sign on the way out.
 */
#include "free_space.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <vusk_base/try.hpp>

namespace vusk_desktop_lib::tables::free_space {

db::DbResult<void> record(db::Db& db, std::int64_t at, std::string_view volume, std::uint64_t free,
                          std::uint64_t total) {
    // The minimum is taken before the cast, so 2^63 is stored as 2^63 - 1 and not as a negative
    // number, which since would reject.
    const auto clamp = [](std::uint64_t n) { return static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX)); };
    auto session = db.lock();
    auto st = VUSK_TRY(session.prepare("INSERT OR REPLACE INTO free_space (at, volume, free, total)\n"
                                       "VALUES (?1, ?2, ?3, ?4)"));
    VUSK_TRY(st.bind(1, at));
    VUSK_TRY(st.bind(2, volume));
    VUSK_TRY(st.bind(3, clamp(free)));
    VUSK_TRY(st.bind(4, clamp(total)));
    VUSK_TRY(st.step());
    return {};
}

// One negative size fails the whole call, and the readings gathered so far are dropped with it.
db::DbResult<std::vector<Reading>> since(db::Db& db, std::string_view volume, std::int64_t since) {
    auto session = db.lock();
    auto st = VUSK_TRY(session.prepare("SELECT at, free, total FROM free_space\n"
                                       "WHERE volume = ?1 AND at >= ?2\n"
                                       "ORDER BY at ASC"));
    VUSK_TRY(st.bind(1, volume));
    VUSK_TRY(st.bind(2, since));
    std::vector<Reading> out;
    while (VUSK_TRY(st.step())) {
        Reading row{VUSK_TRY(st.int64(0)), 0, 0};
        for (int column : {1, 2}) {
            const std::int64_t v = VUSK_TRY(st.int64(column));
            if (v < 0)
                return std::unexpected(db::DbError{"Integer " + std::to_string(v) + " out of range at index " +
                                                   std::to_string(column)});
            (column == 1 ? row.free : row.total) = static_cast<std::uint64_t>(v);
        }
        out.push_back(row);
    }
    return out;
}

// Applies to the readings of all volumes. The bound is exclusive where the one in since is
// inclusive: after forget_before with 100, a reading at 100 is still there and since from 100
// returns it.
db::DbResult<void> forget_before(db::Db& db, std::int64_t at) {
    auto session = db.lock();
    auto st = VUSK_TRY(session.prepare("DELETE FROM free_space WHERE at < ?1"));
    VUSK_TRY(st.bind(1, at));
    VUSK_TRY(st.step());
    return {};
}

}  // namespace vusk_desktop_lib::tables::free_space
