#include "care.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

#include <vusk_core/cloud.hpp>
#include <vusk_core/drives.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/maintenance.hpp>
#include <vusk_core/platform/proc_stats.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/sysdata.hpp>

#include "../log.hpp"
#include "../paths.hpp"

namespace vusk_desktop_lib::commands::care {

using dispatch::Reply;

// ---- System status and maintenance ----

namespace {

namespace platform = vusk_core::platform;

constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::care";


// The blocking work of a command; a failure of the job itself becomes "<sentence> (<cause>)".
template <class F>
Reply on_pool(App& app, std::string_view sentence, F&& work) {
    try {
        return dispatch::reply(app.runtime.block_on_pool(std::forward<F>(work)));
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string(sentence) + " (" + e.what() + ")"));
    }
}

vusk_core::sysdata::Places places(const std::string& home) {
    vusk_core::sysdata::Places p;
    p.caches = paths::xdg_folder("XDG_CACHE_HOME", ".cache").value_or("");
    p.logs = paths::xdg_folder("XDG_STATE_HOME", ".local/state").value_or("");
    p.support = paths::xdg_folder("XDG_DATA_HOME", ".local/share").value_or("");
    if (!home.empty()) p.containers = home + "/.var/app";
    if (const char* tmp = std::getenv("TMPDIR")) p.tmpdir = tmp;
    p.swap_files = vusk_core::sysdata::parse_swaps(platform::proc::read_small(platform::rooted("proc", "/proc/swaps")));
    return p;
}

// The owner of the home folder, 501 when it cannot be examined.
std::uint32_t home_owner() {
    struct stat st{};
    const std::string home = paths::home_variable();
    if (::stat(home.empty() ? "." : home.c_str(), &st) != 0) return 501;
    return st.st_uid;
}

std::vector<std::string> running_bundles() {
    return vusk_core::knowledge::running_bundles(platform::rooted("proc", "/proc"));
}

std::optional<std::uint64_t> now_seconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(now.tv_sec);
}

}  // namespace

std::string ledger(const App& app) {
    if (app.data_folder) return *app.data_folder + "/maintenance.json";
    const std::string home = paths::home_variable();
    return (home.empty() ? std::string() : home + "/") + "Library/Application Support/Quindle/maintenance.json";
}

Reply system_data_explain(App& app) {
    const std::string home = paths::home_variable();
    return on_pool(app, "System Data could not be measured", [&] {
        const std::atomic<bool> never{false};
        return vusk_core::sysdata::explain(home, places(home), never);
    });
}

Reply tm_snapshots(App& app) {
    return on_pool(app, "Time Machine could not be asked", [] { return vusk_core::sysdata::local_snapshots(); });
}

Reply tm_delete(App& app, const NamesArgs& args) {
    return on_pool(app, "The snapshots could not be deleted", [&] {
        log::info(LOG_TARGET, "deleting local snapshots; the prompt says: " + std::string(vusk_core::sysdata::TM_PROMPT));
        return vusk_core::sysdata::delete_snapshots(args.names);
    });
}

Reply drives_list(App& app) {
    const auto uid = home_owner();
    return on_pool(app, "The drives could not be read", [&] {
        const std::atomic<bool> never{false};
        return vusk_core::drives::list(uid, never);
    });
}

Reply drive_eject(App& app, const MountArgs& args) {
    std::expected<void, std::string> ejected;
    try {
        ejected = app.runtime.block_on_pool([&] { return vusk_core::drives::eject(args.mount); });
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string("The drive could not be ejected (") + e.what() + ")"));
    }
    if (!ejected) return std::unexpected(AppError::engine(ejected.error()));
    return dispatch::null_reply();
}

Reply cloud_list(App& app) {
    const std::string home = paths::home_variable();
    return on_pool(app, "Cloud folders could not be read.", [&] { return vusk_core::cloud::find(home); });
}

Reply cloud_evict(App& app, const PathsArgs& args) {
    const std::string home = paths::home_variable();
    return on_pool(app, "Cloud files could not be released.", [&] {
        const vusk_core::cloud::EvictTiming timing{[] {
                                                        timespec left{0, 250'000'000L};
                                                        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
                                                        }
                                                    },
                                                    12};
        return vusk_core::cloud::evict(args.paths, home, timing);
    });
}

Reply maintenance_list(App& app) {
    const std::string path = ledger(app);
    return on_pool(app, "Maintenance tasks could not be read.", [&] {
        return vusk_core::maintenance::list(paths::home_variable(), path, running_bundles(), now_seconds());
    });
}

Reply maintenance_run(App& app, const MaintenanceRunArgs& args) {
    const std::string path = ledger(app);
    decode::EventChannel channel = args.on_event;
    return on_pool(app, "Maintenance tasks could not run.", [&] {
        const auto progress = [&](std::string_view id) { (void)channel.send(vusk_base::json::encode(id)); };
        if (std::any_of(args.ids.begin(), args.ids.end(), [](const std::string& id) {
                const auto order = vusk_core::maintenance::maintenance_order(id);
                return order != SIZE_MAX && vusk_core::maintenance::tasks()[order].needs_admin;
            }))
            log::info(LOG_TARGET, "running maintenance; the prompt says: " +
                                      std::string(vusk_core::maintenance::ADMIN_PROMPT));
        return vusk_core::maintenance::run(args.ids, progress, path, paths::home_variable(), running_bundles());
    });
}

}  // namespace vusk_desktop_lib::commands::care
