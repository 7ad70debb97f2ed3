/*
 * Starting a scan takes the next id, raises the old scan's cancel flag, empties the tree slot and
 * hands a job to the pool, so the id is answered while the walk goes on. The job reports over its
 * channel, stores the tree in the slot under its id and writes the summary to the database. The
 * other commands read that slot or the last_scan table, so a page can show earlier results before
 * a new scan has stored anything.
 */
#include "scan.hpp"

#include <vusk_base/clock.hpp>
#include <vusk_base/json/message.hpp>
#include <vusk_base/json/value.hpp>

#include <chrono>
#include <ctime>

#include <vusk_core/scan/driver.hpp>
#include <vusk_core/volume.hpp>

#include "../log.hpp"
#include "../tables/last_scan.hpp"

namespace vusk_desktop_lib::commands::scan {

using dispatch::Reply;
namespace core_scan = vusk_core::scan;

namespace {

constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::scan";

// Clamped, not wrapped: a clock past 4294967295 seconds gives 4294967295 instead of a small, early
// time.
std::uint32_t now_seconds() {
    const auto s = vusk_base::clock::unix_seconds();
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

// What scan_start hands to the blocking pool; owned by the job until it ends.
struct ScanJob {
    core_scan::ScanOptions options;
    core_scan::ScanTarget target;
    decode::EventChannel channel;
    state::CancelFlag cancel;
    std::shared_ptr<state::TreeSlot> slot;
    db::Db* db;
    std::uint64_t scan_id;

    // Sends one closing message: "failed" when the target does not resolve, in which case nothing
    // is stored, otherwise "done", also when the walk was cut short by the flag.
    void run() {
        const auto started = std::chrono::steady_clock::now();
        auto root = target.resolve();
        if (!root) {
            (void)channel.send(json::message("failed", AppError(root.error())));
            return;
        }
        auto tree = core_scan::run(*root, options,
                                   [this](const core_scan::ScanEvent& e) { (void)channel.send(core_scan::event_message(e)); },
                                   *cancel, started);
        // The summary must be taken before the tree is moved into the slot. Its revision is filled
        // in after that, because storing a tree raises it.
        TreeSummary summary = summarize(tree, scan_id);
        slot->store(scan_id, std::move(tree));
        summary.revision = slot->revision();
        remember(db, summary);
        (void)channel.send(json::message("done", summary));
    }
};

struct LastScanAnswer {
    TreeSummary summary;
    std::int64_t saved_at = 0;
    decode::RawJson findings;
};
constexpr auto json_fields(std::type_identity<LastScanAnswer>) {
    return std::tuple{json::field("summary", &LastScanAnswer::summary),
                      json::field("savedAt", &LastScanAnswer::saved_at),
                      json::field("findings", &LastScanAnswer::findings)};
}

}  // namespace

void remember(db::Db* db, const TreeSummary& summary) {
    if (summary.partial || !db) return;
    const auto saved = tables::last_scan::remember(*db, summary.root_path, summary.scanned_at,
                                                   static_cast<std::int64_t>(now_seconds()), json::encode(summary));
    if (!saved) log::warn(LOG_TARGET, "the last scan could not be remembered: " + saved.error().message);
}

Reply scan_start(App& app, const ScanStartArgs& args) {
    // fetch_add gives the value before the addition, so a counter at 0 yields id 1. The ids must
    // rise in start order, since the slot uses them to refuse a late tree from an older scan.
    const std::uint64_t id = app.state.scan_counter.fetch_add(1, std::memory_order_seq_cst) + 1;
    auto cancel = app.state.begin_scan();
    app.state.tree->clear();
    auto job = std::make_shared<ScanJob>(ScanJob{args.options.value_or(core_scan::ScanOptions{}), args.target, args.on_event,
                                                 std::move(cancel), app.state.tree, app.db, id});
    // Nobody keeps a handle: the job ends after its one closing message.
    quindle_fw::Runtime* runtime = &app.runtime;
    // Both lambdas hold the job by shared pointer, so it outlives this call.
    runtime->spawn([runtime, job] { runtime->block_on_pool([job] { job->run(); }); });
    return dispatch::reply(id);
}

Reply scan_cancel(App& app) {
    app.state.scan_flag.cancel();
    return dispatch::null_reply();
}

Reply tree_summary(App& app) {
    // The figures, id and revision come from one read result, so they describe the same stored
    // tree.
    auto tree = VUSK_TRY(app.state.tree->read());
    // The stored tree's own scan id: a newer scan that has not stored yet does not rename this one.
    auto summary = summarize(*tree, tree.scan_id());
    summary.revision = tree.revision();
    return dispatch::reply(summary);
}

Reply last_scan(App&, db::Db& db) {
    auto row = tables::last_scan::newest(db);
    if (!row) return std::unexpected(AppError::io("The last scan could not be read: " + row.error().message));
    if (!*row) return dispatch::null_reply();
    LastScanAnswer answer;
    answer.saved_at = (*row)->saved_at;
    // Stays "null" when the row has no findings or they do not parse, so damaged findings do not
    // cost the caller the summary.
    answer.findings.text = "null";
    if (const auto& findings = (*row)->findings)
        if (auto doc = json::parse(*findings)) {
            json::Writer w;
            json::write_value(w, doc->root());
            answer.findings.text = w.take();
        }
    auto summary = json::decode_text<TreeSummary>((*row)->summary);
    // A summary that no longer decodes is logged and answered like an empty table; only a failed
    // database read is an error.
    if (!summary) {
        log::warn(LOG_TARGET, "the last scan could not be read back: " + summary.error());
        return dispatch::null_reply();
    }
    answer.summary = std::move(*summary);
    return dispatch::reply(answer);
}

Reply save_findings(App&, db::Db& db, const SaveFindingsArgs& args) {
    const auto saved = tables::last_scan::set_findings(db, args.root_path, args.findings.text);
    if (!saved) return std::unexpected(AppError::io("Those findings could not be written: " + saved.error().message));
    return dispatch::null_reply();
}

Reply volumes_list(App&) { return dispatch::reply(vusk_core::volume::list()); }

}  // namespace vusk_desktop_lib::commands::scan
