/*
 * Scans the coding agents' folders and caches what their transcripts say. A scan walks the
 * catalogue, reads the transcripts of each tool it finds through reading_of, gathers their usage,
 * then sorts the agents and adds up their sizes. reading_of answers from a matching row or else
 * reads the file and writes the row, while forget_missing drops rows whose file is gone. Both
 * commands do this on the pool. A null database turns the caching off and nothing else.
 */
#include "agents.hpp"

#include <vusk_base/clock.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>

#include "../tables/agent_transcript.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>


namespace vusk_desktop_lib::commands::agents {

using dispatch::Reply;

namespace {

constexpr std::string_view SCAN_FAILED = "Quindle could not read the agent folders: ";
constexpr std::string_view TIDY_FAILED = "Quindle could not tidy the agent cache: ";


// The test compares with max - b, so it cannot overflow itself: with a = max - 1 and b = 2, a is
// above max - 2 and the result is max.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// For the signed 64-bit values of the cache: anything above their maximum is cut to it instead of
// turning negative.
std::int64_t as_signed(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}


core::Folders folders_now() {
    auto folders = core::Folders::of_home(vusk_core::platform::places::home_variable().value_or(""));
    // A config folder named by the XDG variable replaces the one derived from the home folder.
    if (auto config = vusk_core::platform::places::xdg_variable(vusk_core::platform::places::Base::config)) folders.config = std::move(*config);
    return folders;
}

// A failure leaving pool work is the "io" error `opening` + its description.
dispatch::PoolFailure failed(std::string_view opening) {
    return {.opening = std::string(opening), .error = &AppError::io, .unknown = "the job ended abnormally"};
}

}  // namespace

std::optional<core::Transcript> reading_of(db::Db* db, const std::string& path, core::TranscriptFormat format) {
    // Size and time are taken before the file is read. If the transcript grows meanwhile, the row
    // holds the old size, and the next call sees a mismatch and reads again.
    const auto st = vusk_core::platform::stat_of(path, vusk_core::platform::FinalLinkStat::follow);
    if (!st) return std::nullopt;
    const std::int64_t size = st->st_size;
    const std::int64_t modified = as_signed(core::time_ms(st->st_mtim.tv_sec, st->st_mtim.tv_nsec).value_or(0));
    const std::string key = vusk_base::text::lossy_utf8(path);
    // Two paths that are not UTF-8 could share one lossy key: such files are read every time instead.
    db::Db* cache = key == path ? db : nullptr;
    // A row whose text cannot be turned back into a reading falls through to the file, and the
    // store below replaces it.
    if (cache)
        if (auto text = tables::agent_transcript::reading(*cache, key, size, modified))
            if (auto reading = core::from_stored_form(*text)) return reading;
    auto reading = core::Transcript::of(path, format);
    if (!reading) return std::nullopt;
    if (cache)
        tables::agent_transcript::store(*cache, key, size, modified, as_signed(vusk_base::clock::unix_millis()),
                                        core::stored_form(*reading));
    return std::move(*reading);
}

AgentScan scan(db::Db* db, const core::Folders& folders,
               const std::function<void(const AgentScanProgress&)>& progress) {
    AgentScan out;
    for (const auto& tool : core::catalogue()) {
        auto agent = core::find(folders, tool);
        if (!agent) continue;
        const auto files = core::transcripts(folders.home, agent->id);
        const std::uint64_t total = files.paths.size();
        {
            // Scoped to one agent, so its readings are freed before the next agent's files are
            // read.
            std::vector<core::Transcript> readings;
            for (std::uint64_t n = 1; n <= total; ++n) {
                if (auto r = reading_of(db, files.paths[n - 1], files.format)) readings.push_back(std::move(*r));
                // With 10 files this reports 1, 9 and 10; with 9, the last file meets both
                // conditions but is reported once.
                if ((n - 1) % 8 == 0 || n == total) progress({agent->name, n, total});
            }
            auto usage = core::gather(readings);
            // Transcripts without any reply leave `usage` unset rather than present with zeros.
            if (usage.replies > 0) agent->usage = std::move(usage);
        }
        out.agents.push_back(std::move(*agent));
    }
    std::stable_sort(out.agents.begin(), out.agents.end(),
                     [](const core::Agent& a, const core::Agent& b) { return a.bytes > b.bytes; });
    for (const auto& a : out.agents) {
        out.bytes = add_saturating(out.bytes, a.bytes);
        out.spare = add_saturating(out.spare, a.spare);
    }
    out.scanned_at = vusk_base::clock::unix_millis();
    return out;
}

std::uint64_t forget_missing(db::Db* db) {
    if (!db) return 0;
    const auto listed = tables::agent_transcript::paths(*db);
    if (!listed) return 0;
    std::vector<std::string> missing;
    for (const auto& path : *listed)
        if (!vusk_core::platform::stat_of(path, vusk_core::platform::FinalLinkStat::follow)) missing.push_back(path);
    for (const auto& path : missing) tables::agent_transcript::remove(*db, path);
    return missing.size();
}

Reply agents_scan(App& app, const AgentsScanArgs& args) {
    auto channel = args.on_event;
    const auto folders = folders_now();
    auto result = VUSK_TRY(dispatch::on_pool(app, failed(SCAN_FAILED), [&] {
        // A failed send is ignored, so the scan still finishes and returns its result.
        return scan(app.db, folders, [&](const AgentScanProgress& p) { (void)channel.send(json::encode(p)); });
    }));
    return dispatch::reply(result);
}

Reply agents_forget_missing(App& app) {
    const auto removed = VUSK_TRY(dispatch::on_pool(app, failed(TIDY_FAILED), [&] { return forget_missing(app.db); }));
    return dispatch::reply(removed);
}

}  // namespace vusk_desktop_lib::commands::agents
