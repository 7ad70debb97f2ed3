// The last_scan table of quindle.db: the newest complete scan's summary per root, with the page's findings.
// Every call locks the database for its one statement; every value is a bound parameter.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../db.hpp"

namespace vusk_desktop_lib::tables::last_scan {

struct Row {
    std::string summary;  // the summary's JSON as stored
    std::int64_t saved_at = 0;
    std::optional<std::string> findings;
};

// Inserts or replaces the root's summary (its findings stay).
[[nodiscard]] db::DbResult<void> remember(db::Db& db, std::string_view root_path, std::uint32_t scanned_at,
                                          std::int64_t saved_at, std::string_view summary);
// The row of the newest scanned_at; none when the table is empty.
[[nodiscard]] db::DbResult<std::optional<Row>> newest(db::Db& db);
// Replaces the findings of the root's row (no row: nothing).
[[nodiscard]] db::DbResult<void> set_findings(db::Db& db, std::string_view root_path, std::string_view findings);

}  // namespace vusk_desktop_lib::tables::last_scan
