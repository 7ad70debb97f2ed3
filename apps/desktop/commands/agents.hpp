// The coding agents' commands: one scan of every catalogued tool's places and transcript usage, and the tidying
// of the transcript cache. A transcript's reading is kept in `agent_transcript`, keyed by its path, size and
// modification time; the database is locked for single statements only, never while a transcript is read.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vusk_core/agents/catalogue.hpp>

#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::agents {

namespace json = vusk_base::json;
namespace core = vusk_core::agents;

struct AgentsScanArgs {
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<AgentsScanArgs>) {
    return std::tuple{json::field("onEvent", &AgentsScanArgs::on_event)};
}

struct AgentScan {
    std::vector<core::Agent> agents;  // largest first, ties in catalogue order
    std::uint64_t bytes = 0;
    std::uint64_t spare = 0;
    std::uint64_t scanned_at = 0;  // ms since 1970
};
constexpr auto json_fields(std::type_identity<AgentScan>) {
    return std::tuple{json::field("agents", &AgentScan::agents), json::field("bytes", &AgentScan::bytes),
                      json::field("spare", &AgentScan::spare), json::field("scannedAt", &AgentScan::scanned_at)};
}

// Sent bare on the channel, after files 1, 9, 17, ... and the last of each agent.
struct AgentScanProgress {
    std::string agent;  // the display name
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
};
constexpr auto json_fields(std::type_identity<AgentScanProgress>) {
    return std::tuple{json::field("agent", &AgentScanProgress::agent),
                      json::field("filesDone", &AgentScanProgress::files_done),
                      json::field("filesTotal", &AgentScanProgress::files_total)};
}

// The reading of one transcript: from its row when path, size and modification time match, else read from
// the file and stored. None when the file cannot be reached or read. Without a database nothing is stored; a
// path that is not UTF-8 is read but never stored (its lossy key could stand for another file).
[[nodiscard]] std::optional<core::Transcript> reading_of(db::Db* db, const std::string& path,
                                                         core::TranscriptFormat format);

// The whole scan, synchronous; `progress` gets each progress record.
[[nodiscard]] AgentScan scan(db::Db* db, const core::Folders& folders,
                             const std::function<void(const AgentScanProgress&)>& progress);

// Removes the rows whose file can no longer be reached; the number found missing (0 without a database or
// when the listing fails).
[[nodiscard]] std::uint64_t forget_missing(db::Db* db);

[[nodiscard]] dispatch::Reply agents_scan(App& app, const AgentsScanArgs& args);
[[nodiscard]] dispatch::Reply agents_forget_missing(App& app);

}  // namespace vusk_desktop_lib::commands::agents
