// The free_space table of quindle.db: the sampler's readings of each volume's free and total bytes, kept for the
// free-space history. Every call locks the database for its one statement; every value is a bound parameter.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "../db.hpp"

namespace vusk_desktop_lib::tables::free_space {

struct Reading {
    std::int64_t at = 0;  // unix seconds
    std::uint64_t free = 0;
    std::uint64_t total = 0;
};

// Stores one reading (a reading at the same second replaces it); sizes past the column's range are clamped.
[[nodiscard]] db::DbResult<void> record(db::Db& db, std::int64_t at, std::string_view volume, std::uint64_t free,
                                        std::uint64_t total);
// The volume's readings from `since` on, oldest first; a stored negative size is an error.
[[nodiscard]] db::DbResult<std::vector<Reading>> since(db::Db& db, std::string_view volume, std::int64_t since);
// Drops the readings older than `at`.
[[nodiscard]] db::DbResult<void> forget_before(db::Db& db, std::int64_t at);

}  // namespace vusk_desktop_lib::tables::free_space
