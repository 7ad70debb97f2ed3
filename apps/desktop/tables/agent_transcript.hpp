// The agent_transcript table of quindle.db: each coding agent's transcript read once, kept by its path with the
// size and modification time it had, so an unchanged file is never read again. Every call locks the database
// for its one statement; every value is a bound parameter.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../db.hpp"

namespace vusk_desktop_lib::tables::agent_transcript {

// The stored reading of `path` when it was stored for this size and modification time; none otherwise.
[[nodiscard]] std::optional<std::string> reading(db::Db& db, std::string_view path, std::int64_t size,
                                                 std::int64_t modified);
// Stores the reading of `path` (replacing an older one), stamped with `read_at`; a failed write only means the
// file is read again next time.
void store(db::Db& db, std::string_view path, std::int64_t size, std::int64_t modified, std::int64_t read_at,
           std::string_view reading);
// Every stored path, whole or not at all.
[[nodiscard]] std::optional<std::vector<std::string>> paths(db::Db& db);
void remove(db::Db& db, std::string_view path);

}  // namespace vusk_desktop_lib::tables::agent_transcript
