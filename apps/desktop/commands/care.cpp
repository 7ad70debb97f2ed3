#include "care.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <vusk_core/cloud.hpp>
#include <vusk_core/drives.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/maintenance.hpp>
#include <vusk_core/platform/proc_stats.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/security/actions.hpp>
#include <vusk_core/similar/image.hpp>
#include <vusk_core/similar/search.hpp>
#include <vusk_core/sysdata.hpp>
#include <vusk_core/traces.hpp>

#include "../log.hpp"
#include "../paths.hpp"
#include "security.hpp"

namespace vusk_desktop_lib::commands::care {

// ---- Similar images and thumbnails ----

namespace {

namespace similar = vusk_core::similar;

// The flag of the search started last.
struct SimilarCancel {
    std::mutex lock;
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};
SimilarCancel& similar_cancel_slot() {
    static SimilarCancel slot;
    return slot;
}

// Path text -> data URL, or none for a picture that could not be drawn.
struct Thumbs {
    std::mutex lock;
    std::unordered_map<std::string, std::optional<std::string>> by_path;
};
Thumbs& thumbs() {
    static Thumbs cache;
    return cache;
}

dispatch::Json url_or_null(const std::optional<std::string>& url) {
    return url ? dispatch::reply(*url) : dispatch::null_reply();
}

}  // namespace

std::vector<std::string> similar_roots(const std::optional<std::vector<std::string>>& given) {
    if (given && !given->empty()) return *given;
    std::vector<std::string> roots;
    for (const char* name : {"Pictures", "Desktop", "Downloads", "Documents"}) {
        const auto home = paths::home_folder();
        roots.push_back(home ? *home + "/" + name : std::string(name));
    }
    return roots;
}

std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg) {
    constexpr std::string_view PREFIX = "data:image/jpeg;base64,";
    std::string out(sodium_base64_encoded_len(jpeg.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), jpeg.data(), jpeg.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL the library writes
    return std::string(PREFIX) + out;
}

dispatch::Reply similar_start(App& app, const SimilarStartArgs& args) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        auto& slot = similar_cancel_slot();
        std::lock_guard guard(slot.lock);
        slot.flag = flag;  // the old flag is not set: a search already running goes on to its end
    }
    const auto roots = similar_roots(args.roots);
    decode::EventChannel events = args.on_event;
    std::mutex send_lock;  // the workers send from several threads; one message at a time on the channel
    const similar::SimilarSink send = [&](const similar::SimilarProgress& p) {
        const std::string text = vusk_base::json::encode(p);
        std::lock_guard guard(send_lock);
        (void)events.send(text);
    };
    try {
        const auto report = app.runtime.block_on_pool([&] { return similar::find(roots, *flag, send); });
        return dispatch::reply(report);
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string(SIMILAR_FAILED) + " (" + e.what() + ")"));
    }
}

dispatch::Reply similar_cancel(App&) {
    auto& slot = similar_cancel_slot();
    std::lock_guard guard(slot.lock);
    slot.flag->store(true);
    return dispatch::null_reply();
}

dispatch::Reply image_thumb(App& app, const ImageThumbArgs& args) {
    auto& cache = thumbs();
    {
        std::lock_guard guard(cache.lock);
        if (const auto it = cache.by_path.find(args.path); it != cache.by_path.end()) return url_or_null(it->second);
    }
    std::optional<std::string> url;
    try {
        url = app.runtime.block_on_pool([&]() -> std::optional<std::string> {
            const auto jpeg = similar::thumbnail_jpeg(args.path, THUMB_PIXELS);
            if (!jpeg) return std::nullopt;
            return jpeg_data_url(*jpeg);
        });
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string(THUMB_FAILED) + " (" + e.what() + ")"));
    }
    {
        std::lock_guard guard(cache.lock);
        cache.by_path[args.path] = url;
    }
    return url_or_null(url);
}

}  // namespace vusk_desktop_lib::commands::care

namespace vusk_desktop_lib::commands::care {

// ---- Privacy care: the privacy traces and the three protection actions ----

namespace {

namespace actions = vusk_core::security::actions;

// An action's outcome: null, or its sentence as an engine error.
dispatch::Reply outcome(const std::optional<std::string>& failure) {
    if (failure) return std::unexpected(AppError::engine(*failure));
    return dispatch::null_reply();
}

}  // namespace

dispatch::Reply privacy_traces(App& app) {
    const auto context = app.state.protect_context();
    auto list = VUSK_TRY(security::on_pool(app, "Privacy traces could not be read.", [&] {
        const auto running = vusk_core::traces::running_programs();
        return vusk_core::traces::find(context, running);
    }));
    return dispatch::reply(list);
}

dispatch::Reply permission_reset(App& app, const PermissionResetArgs& args) {
    if (!actions::reset_service(args.service, args.client)) return outcome(std::string(actions::CANNOT_RESET));
    auto failure = VUSK_TRY(security::on_pool(app, "The permission could not be reset.",
                                              [&] { return actions::permission_reset(args.service, args.client); }));
    return outcome(failure);
}

dispatch::Reply login_item_remove(App& app, const LoginItemRemoveArgs& args) {
    auto failure = VUSK_TRY(security::on_pool(app, "The login item could not be removed.",
                                              [&] { return actions::login_item_remove(args.name); }));
    return outcome(failure);
}

dispatch::Reply startup_unload(App& app, const StartupUnloadArgs& args) {
    if (!actions::is_own_agent(args.plist)) return outcome(std::string(actions::NOT_OWN_AGENT));
    auto failure = VUSK_TRY(security::on_pool(app, "The agent could not be stopped.",
                                              [&] { return actions::startup_unload(args.plist); }));
    return outcome(failure);
}

}  // namespace vusk_desktop_lib::commands::care

namespace vusk_desktop_lib::commands::care {

using dispatch::Reply;

// ---- System status and maintenance ----

namespace {

namespace platform = vusk_core::platform;

constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::care";

// HOME at each call; an unset variable is an empty path.
std::string home_env() {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) : std::string();
}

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
    const std::string home = home_env();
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
    const std::string home = home_env();
    return (home.empty() ? std::string() : home + "/") + "Library/Application Support/Quindle/maintenance.json";
}

Reply system_data_explain(App& app) {
    const std::string home = home_env();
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
    const std::string home = home_env();
    return on_pool(app, "Cloud folders could not be read.", [&] { return vusk_core::cloud::find(home); });
}

Reply cloud_evict(App& app, const PathsArgs& args) {
    const std::string home = home_env();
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
        return vusk_core::maintenance::list(home_env(), path, running_bundles(), now_seconds());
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
        return vusk_core::maintenance::run(args.ids, progress, path, home_env(), running_bundles());
    });
}

}  // namespace vusk_desktop_lib::commands::care
