/*
 * Answers the status and maintenance commands: System Data, local snapshots, drives, cloud folders
 * and maintenance tasks. Most of them gather the home path or ledger path first and then pass a
 * job to reply_on_pool, which encodes the core's result as JSON. Ejecting a drive goes its own
 * way, because its result carries an error that must become an engine error. Listing and running
 * maintenance share the ledger path and build the same picture of the computer.
 */
#include "status.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <vusk_core/apps/running.hpp>
#include <vusk_core/cloud.hpp>
#include <vusk_core/drives.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/maintenance.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/similar/image.hpp>
#include <vusk_core/sysdata.hpp>

#include "../../log.hpp"
#include "../apps.hpp"

namespace vusk_desktop_lib::commands::care {

using dispatch::Reply;

namespace {

namespace platform = vusk_core::platform;

constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::care";

// The blocking work of a command, answered as JSON.
template <class F>
Reply reply_on_pool(App& app, const dispatch::PoolFailure& failure, F&& work) {
    const auto done = VUSK_TRY(dispatch::on_pool(app, failure, std::forward<F>(work)));
    return dispatch::reply(done);
}

vusk_core::sysdata::Places places(const std::string& home) {
    vusk_core::sysdata::Places p;
    // A base folder that cannot be found becomes an empty string rather than an error.
    p.caches = platform::places::base_folder(platform::places::Base::cache).value_or("");
    p.logs = platform::places::base_folder(platform::places::Base::state).value_or("");
    p.support = platform::places::base_folder(platform::places::Base::data).value_or("");
    // Without this test an empty home would give "/.var/app", a folder at the root of the disk.
    if (!home.empty()) p.containers = home + "/.var/app";
    if (const char* tmp = std::getenv("TMPDIR")) p.tmpdir = vusk_core::sysdata::disk_temp(tmp);
    p.var = platform::rooted("var", "/var");
    p.tmp = vusk_core::sysdata::disk_temp(platform::rooted("tmp", "/tmp"));
    p.swap_files = vusk_core::sysdata::parse_swaps(platform::proc::read_small(platform::rooted("proc", "/proc/swaps")));
    return p;
}

// The owner of the home folder, 501 when it cannot be examined.
std::uint32_t home_owner() {
    const std::string home = platform::places::home_variable().value_or("");
    // Following the final link matters when the home folder is a symbolic link: the owner wanted
    // is that of the folder it points to. An empty home falls back to the current folder.
    const auto st = platform::stat_of(home.empty() ? "." : home, platform::FinalLinkStat::follow);
    return st ? st->st_uid : 501;
}

std::vector<std::string> running_bundles() { return vusk_core::apps::running_bundles(); }

std::optional<std::uint64_t> now_seconds() {
    timespec now{};
    // A time before 1970 is refused because the cast to unsigned would wrap: -1 would become
    // 18446744073709551615. Callers get no time instead of a wrong one.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(now.tv_sec);
}

}  // namespace

std::string ledger(const App& app) {
    if (app.data_folder) return *app.data_folder + "/maintenance.json";
    const std::string home = platform::places::home_variable().value_or("");
    // With no home the path has no leading slash and is relative to the working directory. A data
    // folder "/d" would have given "/d/maintenance.json" above.
    return (home.empty() ? std::string() : home + "/") + "Library/Application Support/Quindle/maintenance.json";
}

Reply system_data_explain(App& app) {
    const std::string home = platform::places::home_variable().value_or("");
    return reply_on_pool(app, {"System Data could not be measured (", ")"}, [&] {
        // The core call takes a cancel flag, but this command offers no way to cancel, so the flag
        // stays false throughout.
        const std::atomic<bool> never{false};
        return vusk_core::sysdata::explain(home, places(home), never);
    });
}

Reply tm_snapshots(App& app) {
    // Where no local snapshots are kept, say why, rather than list none as if there were none yet.
    if (const auto absent = vusk_core::sysdata::snapshots_absent()) return std::unexpected(AppError::io(*absent));
    return reply_on_pool(app, {"The local snapshots could not be read (", ")"}, [] { return vusk_core::sysdata::local_snapshots(); });
}

Reply tm_delete(App& app, const NamesArgs& args) {
    return reply_on_pool(app, {"The snapshots could not be deleted (", ")"}, [&] {
        // Logged before the deletion, so the entry is there even when the deletion then fails.
        log::info(LOG_TARGET, "deleting local snapshots; the prompt says: " + std::string(vusk_core::sysdata::TM_PROMPT));
        return vusk_core::sysdata::delete_snapshots(args.names);
    });
}

Reply drives_list(App& app) {
    // The owner is worked out once, before the job starts, and passed in as a plain number.
    const auto uid = home_owner();
    return reply_on_pool(app, {"The drives could not be read (", ")"}, [&] {
        const std::atomic<bool> never{false};
        return vusk_core::drives::list(uid, never);
    });
}

Reply drive_eject(App& app, const MountArgs& args) {
    // Failure has two layers: VUSK_TRY handles a job that broke down, and the value it yields
    // still has to be checked for a refusal by eject, whose own text is passed on.
    const auto ejected = VUSK_TRY(dispatch::on_pool(app, {"The drive could not be ejected (", ")"},
                                                    [&] { return vusk_core::drives::eject(args.mount); }));
    if (!ejected) return std::unexpected(AppError::engine(ejected.error()));
    return dispatch::null_reply();
}

Reply cloud_list(App& app) {
    const std::string home = platform::places::home_variable().value_or("");
    return reply_on_pool(app, {"Cloud folders could not be read. (", ")"}, [&] { return vusk_core::cloud::find(home); });
}

Reply cloud_evict(App& app, const PathsArgs& args) {
    const std::string home = platform::places::home_variable().value_or("");
    return reply_on_pool(app, {"Cloud files could not be released. (", ")"}, [&] {
        const vusk_core::cloud::EvictTiming timing{[] {
                                                        timespec left{0, 250'000'000L};
                                                        // The pause is 250 ms. When a signal interrupts it,
                                                        // nanosleep writes the remaining time back into
                                                        // left, so the loop sleeps only the rest: after 100
                                                        // ms, another 150 ms. Any other error ends the
                                                        // pause.
                                                        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
                                                        }
                                                    },
                                                    12};
        return vusk_core::cloud::evict(args.paths, home, timing);
    });
}

Reply maintenance_list(App& app) {
    const std::string path = ledger(app);
    return reply_on_pool(app, {"Maintenance tasks could not be read. (", ")"}, [&] {
        // The running applications are read anew for each call, inside the job, so the list
        // reflects the present state.
        const auto here = vusk_core::maintenance::of_this_computer(platform::places::home_variable().value_or(""), running_bundles());
        // The time may be absent when the clock cannot be read; it is passed on as it is.
        return vusk_core::maintenance::list(here, path, now_seconds());
    });
}

Reply maintenance_run(App& app, const MaintenanceRunArgs& args) {
    // This must be the same path that maintenance_list reads, or finished runs would not show up
    // there.
    const std::string path = ledger(app);
    decode::EventChannel channel = args.on_event;
    return reply_on_pool(app, {"Maintenance tasks could not run. (", ")"}, [&] {
        // Each id is sent as a JSON string. A failed send is ignored, so the tasks go on when
        // nobody listens.
        const auto progress = [&](std::string_view id) { (void)channel.send(vusk_base::json::encode(id)); };
        const auto here = vusk_core::maintenance::of_this_computer(platform::places::home_variable().value_or(""), running_bundles());
        // One task that needs administrator rights and is not missing is enough for the log entry,
        // which is written once however many there are. A task that needs the rights but is
        // missing does not count.
        if (std::any_of(args.ids.begin(), args.ids.end(), [&](const std::string& id) {
                const auto plan = vusk_core::maintenance::plan_of(id, here);
                return plan.needs_admin && !plan.missing;
            }))
            log::info(LOG_TARGET, "running maintenance; the prompt says: " +
                                      std::string(vusk_core::maintenance::ADMIN_PROMPT));
        // The run gets the same description of the computer that the check above used, so both
        // judge the tasks alike.
        return vusk_core::maintenance::run(args.ids, progress, path, here);
    });
}

}  // namespace vusk_desktop_lib::commands::care
