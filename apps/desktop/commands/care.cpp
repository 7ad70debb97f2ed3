/*
 * Carries out the care commands of the desktop app: each takes decoded arguments, hands the work
 * to the core libraries and turns the result into a JSON reply or an AppError. Most blocking work
 * goes through dispatch::on_pool, and VUSK_TRY passes a failure there straight back as the
 * command's error. Two process-wide slots, each behind its own mutex, hold state between calls:
 * the cancel flag of the latest image search and the thumbnail cache. The maintenance commands
 * share a ledger file instead. Update discovery merges app feeds, the store lookup, Flatpak and
 * Homebrew into one sorted list, where a source that fails adds nothing.
 */
#include "care.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/http.hpp>
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/apps/orphans.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/apps/updates.hpp>
#include <vusk_core/cloud.hpp>
#include <vusk_core/drives.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/maintenance.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/proc_stats.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/security/actions.hpp>
#include <vusk_core/similar/image.hpp>
#include <vusk_core/similar/search.hpp>
#include <vusk_core/sysdata.hpp>
#include <vusk_core/traces.hpp>

#include "../log.hpp"
#include "apps.hpp"
#include "security.hpp"

namespace vusk_desktop_lib::commands::care {

// ---- Similar images and thumbnails ----

namespace {

namespace similar = vusk_core::similar;

// The flag of the search started last.
struct SimilarCancel {
    std::mutex lock;
    // Shared ownership lets a running search keep reading its own flag after a newer start has put
    // another one in the slot. It starts out non-null, so a cancel before the first search has
    // something to set.
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};
// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
SimilarCancel& similar_cancel_slot() {
    static SimilarCancel slot;
    return slot;
}

// Path text -> data URL, or none for a picture that could not be drawn.
struct Thumbs {
    std::mutex lock;
    // An entry holding nullopt is not the same as no entry: the first means drawing was tried and
    // gave no picture, the second that it has not been tried.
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

// The fallback paths are not checked for existence here. With home /home/u the first is
// /home/u/Pictures.
std::vector<std::string> similar_roots(const std::optional<std::vector<std::string>>& given) {
    if (given && !given->empty()) return *given;
    std::vector<std::string> roots;
    for (const char* name : {"Pictures", "Desktop", "Downloads", "Documents"}) {
        const auto home = vusk_core::platform::places::home();
        roots.push_back(home ? *home + "/" + name : std::string(name));
    }
    return roots;
}

std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg) {
    constexpr std::string_view PREFIX = "data:image/jpeg;base64,";
    // The encoded length counts the terminating NUL: 3 bytes of input give 4 characters plus 1, so
    // a buffer of 5 that ends as 4 after pop_back. Empty input gives a length of 1 and ends as an
    // empty string, which leaves the bare prefix.
    std::string out(sodium_base64_encoded_len(jpeg.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), jpeg.data(), jpeg.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL the library writes
    return std::string(PREFIX) + out;
}

// Puts a fresh flag in the slot, then runs the search on the pool and answers with its report;
// progress goes out on the event channel meanwhile. The work uses roots, flag, events and
// send_lock by reference, so these locals have to outlive it.
dispatch::Reply similar_start(App& app, const SimilarStartArgs& args) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        // The lock covers the swap alone. Held during the search, it would make similar_cancel
        // wait until the search had ended, and cancelling would be useless.
        auto& slot = similar_cancel_slot();
        std::lock_guard guard(slot.lock);
        slot.flag = flag;  // the old flag is not set: a search already running goes on to its end
    }
    const auto roots = similar_roots(args.roots);
    decode::EventChannel events = args.on_event;
    std::mutex send_lock;  // the workers send from several threads; one message at a time on the channel
    const similar::SimilarSink send = [&](const similar::SimilarProgress& p) {
        // Encoding happens before the lock is taken, so workers wait for each other just for the
        // send itself. The result of the send is dropped: a listener that has gone away does not
        // stop the search.
        const std::string text = vusk_base::json::encode(p);
        std::lock_guard guard(send_lock);
        (void)events.send(text);
    };
    const auto report = VUSK_TRY(dispatch::on_pool(app, {std::string(SIMILAR_FAILED) + " (", ")"},
                                                   [&] { return similar::find(roots, *flag, send); }));
    return dispatch::reply(report);
}

// Sets whichever flag is in the slot, which belongs to the search started last; earlier searches
// still running are not reached. A cancel with nothing running does no harm to the next search,
// because similar_start installs a new flag.
dispatch::Reply similar_cancel(App&) {
    auto& slot = similar_cancel_slot();
    std::lock_guard guard(slot.lock);
    slot.flag->store(true);
    return dispatch::null_reply();
}

// Looks in the cache, draws outside the lock on a miss, then stores the answer. Two requests for
// the same new path may therefore both draw it, and the later one overwrites the entry.
dispatch::Reply image_thumb(App& app, const ImageThumbArgs& args) {
    auto& cache = thumbs();
    {
        std::lock_guard guard(cache.lock);
        // A stored nullopt also counts as a hit and is answered with null, so a picture that could
        // not be drawn is not tried again in this process.
        if (const auto it = cache.by_path.find(args.path); it != cache.by_path.end()) return url_or_null(it->second);
    }
    // If the pool call itself fails, VUSK_TRY returns before the insert below and nothing is
    // cached, so the next request tries again. The lambda spells out its return type because its
    // two returns, nullopt and a string, have different types.
    auto url = VUSK_TRY(dispatch::on_pool(app, {std::string(THUMB_FAILED) + " (", ")"}, [&]() -> std::optional<std::string> {
        const auto jpeg = similar::thumbnail_jpeg(args.path, THUMB_PIXELS);
        if (!jpeg) return std::nullopt;
        return jpeg_data_url(*jpeg);
    }));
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
    // The optional is set on failure and empty on success, the reverse of the usual reading.
    if (failure) return std::unexpected(AppError::engine(*failure));
    return dispatch::null_reply();
}

}  // namespace

dispatch::Reply privacy_traces(App& app) {
    // The protection context is taken from the app state before the pool work starts; the running
    // programs are gathered inside it, just before the search that uses them.
    const auto context = app.state.protect_context();
    auto list = VUSK_TRY(dispatch::on_pool(app, {"Privacy traces could not be read. (", ")"}, [&] {
        const auto running = vusk_core::traces::running_programs();
        return vusk_core::traces::find(context, running);
    }));
    return dispatch::reply(list);
}

dispatch::Reply permission_reset(App& app, const PermissionResetArgs& args) {
    // Arguments the core does not accept are refused here, before any pool work starts, with the
    // same kind of engine error as a failed reset.
    if (!actions::reset_service(args.service, args.client)) return outcome(std::string(actions::CANNOT_RESET));
    // Two layers of failure: VUSK_TRY returns when the pool work breaks off, while a reset that
    // ran but did not succeed comes back as a sentence in failure.
    auto failure = VUSK_TRY(dispatch::on_pool(app, {"The permission could not be reset. (", ")"},
                                              [&] { return actions::permission_reset(args.service, args.client); }));
    return outcome(failure);
}

dispatch::Reply login_item_remove(App& app, const LoginItemRemoveArgs& args) {
    auto failure = VUSK_TRY(dispatch::on_pool(app, {"The login item could not be removed. (", ")"},
                                              [&] { return actions::login_item_remove(args.name); }));
    return outcome(failure);
}

dispatch::Reply startup_unload(App& app, const StartupUnloadArgs& args) {
    // The check comes before the unload, so a plist that does not count as the user's own agent
    // never reaches startup_unload from here.
    if (!actions::is_own_agent(args.plist)) return outcome(std::string(actions::NOT_OWN_AGENT));
    auto failure = VUSK_TRY(dispatch::on_pool(app, {"The agent could not be stopped. (", ")"},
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

// The blocking work of a command, answered as JSON.
template <class F>
Reply reply_on_pool(App& app, const dispatch::PoolFailure& failure, F&& work) {
    // The work's value is encoded as it is, so its type must be one dispatch::reply accepts. A
    // result that carries its own failure, such as the one in drive_eject, is unpacked by the
    // command itself.
    const auto done = VUSK_TRY(dispatch::on_pool(app, failure, std::forward<F>(work)));
    return dispatch::reply(done);
}

// Collects the folders for the System Data measurement. A base folder that cannot be found becomes
// an empty string instead of an error, so the measurement can still start.
vusk_core::sysdata::Places places(const std::string& home) {
    vusk_core::sysdata::Places p;
    p.caches = platform::places::base_folder(platform::places::Base::cache).value_or("");
    p.logs = platform::places::base_folder(platform::places::Base::state).value_or("");
    p.support = platform::places::base_folder(platform::places::Base::data).value_or("");
    // Without the check an empty home would give "/.var/app", a folder at the root of the file
    // system.
    if (!home.empty()) p.containers = home + "/.var/app";
    if (const char* tmp = std::getenv("TMPDIR")) p.tmpdir = tmp;
    p.swap_files = vusk_core::sysdata::parse_swaps(platform::proc::read_small(platform::rooted("proc", "/proc/swaps")));
    return p;
}

// The owner of the home folder, 501 when it cannot be examined.
std::uint32_t home_owner() {
    struct stat st{};
    const std::string home = platform::places::home_variable().value_or("");
    // With no home variable the owner of the current directory is taken; 501 is the answer when
    // stat fails.
    if (::stat(home.empty() ? "." : home.c_str(), &st) != 0) return 501;
    return st.st_uid;
}

std::vector<std::string> running_bundles() { return vusk_core::apps::running_bundles(); }

std::optional<std::uint64_t> now_seconds() {
    timespec now{};
    // A clock set before 1970 gives negative seconds, and the cast below would turn -1 into
    // 18446744073709551615. Such a time is reported as unknown instead.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(now.tv_sec);
}

}  // namespace

// Both maintenance commands take their path from here, so they work on the same file.
std::string ledger(const App& app) {
    if (app.data_folder) return *app.data_folder + "/maintenance.json";
    const std::string home = platform::places::home_variable().value_or("");
    // The slash is added just when there is a home. Without one the path stays relative to the
    // current directory; a leading slash would move it to the root of the file system.
    return (home.empty() ? std::string() : home + "/") + "Library/Application Support/Quindle/maintenance.json";
}

Reply system_data_explain(App& app) {
    const std::string home = platform::places::home_variable().value_or("");
    return reply_on_pool(app, {"System Data could not be measured (", ")"}, [&] {
        // The core takes a stop flag. This one stays false, so the measurement is not cut short
        // through it.
        const std::atomic<bool> never{false};
        return vusk_core::sysdata::explain(home, places(home), never);
    });
}

Reply tm_snapshots(App& app) {
    // Without the tool there is no Time Machine here: say so, rather than list no snapshots as if it had none.
    if (!vusk_core::sysdata::time_machine_present())
        return std::unexpected(AppError::io(std::string(vusk_core::sysdata::TM_ABSENT)));
    return reply_on_pool(app, {"Time Machine could not be asked (", ")"}, [] { return vusk_core::sysdata::local_snapshots(); });
}

Reply tm_delete(App& app, const NamesArgs& args) {
    return reply_on_pool(app, {"The snapshots could not be deleted (", ")"}, [&] {
        // Written before the deletion, so the log holds the prompt's wording whatever the outcome.
        log::info(LOG_TARGET, "deleting local snapshots; the prompt says: " + std::string(vusk_core::sysdata::TM_PROMPT));
        return vusk_core::sysdata::delete_snapshots(args.names);
    });
}

Reply drives_list(App& app) {
    // This is the user id that owns the home folder, which need not be the one the process runs
    // under.
    const auto uid = home_owner();
    return reply_on_pool(app, {"The drives could not be read (", ")"}, [&] {
        const std::atomic<bool> never{false};
        return vusk_core::drives::list(uid, never);
    });
}

Reply drive_eject(App& app, const MountArgs& args) {
    // The pool's own failure returns here; a refused eject arrives as a value and becomes an
    // engine error below, with the core's sentence unchanged.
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
                                                        // A pause of 250 ms that signals do not shorten:
                                                        // nanosleep writes the time still owed back into
                                                        // left, so an interruption after 100 ms is followed
                                                        // by a sleep of the remaining 150 ms.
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
    return reply_on_pool(app, {"Maintenance tasks could not be read. (", ")"}, [&] {
        // The running applications and the time are read inside the work, so they are as fresh as
        // the listing. When the clock cannot be used, the core receives an empty optional in place
        // of a time.
        return vusk_core::maintenance::list(platform::places::home_variable().value_or(""), path, running_bundles(), now_seconds());
    });
}

// Runs the requested tasks on the pool and sends each id the core reports to the event channel as
// a JSON string. A failed send is ignored, so the tasks go on without a listener.
Reply maintenance_run(App& app, const MaintenanceRunArgs& args) {
    const std::string path = ledger(app);
    decode::EventChannel channel = args.on_event;
    return reply_on_pool(app, {"Maintenance tasks could not run. (", ")"}, [&] {
        const auto progress = [&](std::string_view id) { (void)channel.send(vusk_base::json::encode(id)); };
        // Decides whether the log line is written, once for the whole run however many tasks need
        // an administrator. It filters nothing: run below receives the ids as they came, unknown
        // ones included.
        if (std::any_of(args.ids.begin(), args.ids.end(), [](const std::string& id) {
                const auto order = vusk_core::maintenance::maintenance_order(id);
                // An unknown id has the order SIZE_MAX. Testing that first keeps it from being
                // used as an index far outside the task table.
                return order != SIZE_MAX && vusk_core::maintenance::tasks()[order].needs_admin;
            }))
            log::info(LOG_TARGET, "running maintenance; the prompt says: " +
                                      std::string(vusk_core::maintenance::ADMIN_PROMPT));
        return vusk_core::maintenance::run(args.ids, progress, path, platform::places::home_variable().value_or(""), running_bundles());
    });
}

}  // namespace vusk_desktop_lib::commands::care

namespace vusk_desktop_lib::commands::care {

// ---- Applications: leftovers of removed applications, last use, update discovery ----

namespace apps_core = vusk_core::apps;

std::vector<std::string> known_bundle_ids() {
    return apps_core::orphans::known_bundle_ids(apps_core::AppRoots::for_current_user());
}

dispatch::Reply files_last_used(App& app, const FilesLastUsedArgs& args) {
    // Keeps the first paths in the order given: of 620 the last 120 are left out, and the reply
    // does not mention them. The min also keeps the end iterator inside a shorter list.
    std::vector<std::string> kept(args.paths.begin(),
                                  args.paths.begin() + static_cast<std::ptrdiff_t>(std::min(args.paths.size(), LAST_USED_LIMIT)));
    auto used = VUSK_TRY(dispatch::on_pool(app, {"Spotlight could not be asked (", ")"},
                                       [&] { return apps_core::last_used(kept); }));
    return dispatch::reply(used);
}

namespace {

namespace json = vusk_base::json;
namespace updates = vusk_core::apps::updates;
namespace http = vusk_core::apps::http;

// Folds ASCII letters alone and does not depend on the locale. Bytes of other UTF-8 characters
// pass through unchanged, so "É" and "é" stay different.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Strictly newer: two versions that compare as equal are not an update.
bool greater(std::string_view a, std::string_view b) {
    return updates::compare_versions(a, b) == std::strong_ordering::greater;
}

// A cask name that is safe inside "brew upgrade --cask NAME".
bool fit_cask_name(std::string_view name) {
    const auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (name.empty() || !ok(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return ok(c) || c == '@' || c == '.' || c == '_' ||
                                                                      c == '+' || c == '-'; });
}

// Runs on a thread of its own for each app, started by discover_updates. A request that fails, an
// unreadable body, no release or one that is not newer all give nullopt, so the app is simply left
// out.
std::optional<AppUpdate> feed_update(const apps_core::AppInfo& app, const std::string& feed) {
    auto response = http::get(feed, {std::chrono::seconds(8), FEED_MAX_BYTES});
    if (!response) return std::nullopt;
    const auto text = http::text_of(*response);
    if (!text) return std::nullopt;
    const auto release = updates::newest_release(*text);
    if (!release || !greater(release->version, app.version)) return std::nullopt;
    // AppUpdate is filled by position here and in the other builders, so a change to the order of
    // its fields must be carried into each of them. A release without a download address is still
    // reported, but as not installable.
    return AppUpdate{app.bundle_id, app.name, app.path, app.version, release->version, "sparkle", release->url,
                     release->url && installable_url(*release->url), release->notes};
}

// The pointers are borrowed from the caller's list, which must stay alive and unchanged during the
// call.
std::vector<AppUpdate> store_updates(const std::vector<const apps_core::AppInfo*>& store_apps) {
    std::vector<AppUpdate> out;
    const auto base = http::store_base();
    if (store_apps.empty() || base.empty()) return out;
    std::string ids;
    // The identifiers are joined with commas, such as "a.b,c.d", so one request covers all the
    // apps.
    for (const auto* a : store_apps) ids += (ids.empty() ? "" : ",") + a->bundle_id;
    const auto url = http::lookup_url(base, ids);
    if (!url) return out;
    auto response = http::get(*url, {std::chrono::seconds(8), FEED_MAX_BYTES});
    if (!response) return out;
    auto doc = json::parse(response->body);
    // Presence and type are tested from left to right before the value is used, so an unexpected
    // answer ends in an empty list rather than an invalid access.
    if (!doc || !doc->root().IsObject() || !doc->root().HasMember("results") || !doc->root()["results"].IsArray())
        return out;
    for (const auto& r : doc->root()["results"].GetArray()) {
        // A malformed entry is skipped alone; the other results still count.
        if (!r.IsObject() || !r.HasMember("bundleId") || !r["bundleId"].IsString() || !r.HasMember("version") ||
            !r["version"].IsString())
            continue;
        const std::string id(json::text_of(r["bundleId"])), version(json::text_of(r["version"]));
        // Answers are matched by identifier, not by position, so the service may leave apps out or
        // reorder them. An identifier that was not asked about is dropped.
        const auto app = std::find_if(store_apps.begin(), store_apps.end(), [&](const auto* a) { return a->bundle_id == id; });
        if (app == store_apps.end() || !greater(version, (*app)->version)) continue;
        std::optional<std::string> link;
        if (r.HasMember("trackViewUrl") && r["trackViewUrl"].IsString()) {
            std::string text(json::text_of(r["trackViewUrl"]));
            for (std::size_t at; (at = text.find("https://")) != std::string::npos;) text.replace(at, 8, "macappstore://");
            link = std::move(text);
        }
        out.push_back({(*app)->bundle_id, (*app)->name, (*app)->path, (*app)->version, version, "appStore", link, false,
                       std::nullopt});
    }
    return out;
}

bool is_flatpak(const apps_core::AppRoots& roots, const apps_core::AppInfo& app) {
    // The "/app/" after the installation folder ties the match to a whole path component:
    // /var/lib/flatpak covers /var/lib/flatpak/app/x but not /var/lib/flatpak2/app/x.
    return std::any_of(roots.flatpak.begin(), roots.flatpak.end(),
                       [&](const std::string& inst) { return app.path.starts_with(inst + "/app/"); });
}

}  // namespace

bool installable_url(std::string_view url) { return updates::installable_url(url); }

std::vector<AppUpdate> parse_casks(std::string_view text) {
    std::vector<AppUpdate> out;
    auto doc = json::parse(text);
    if (!doc || !doc->root().IsObject() || !doc->root().HasMember("casks") || !doc->root()["casks"].IsArray()) return out;
    for (const auto& c : doc->root()["casks"].GetArray()) {
        if (!c.IsObject() || !c.HasMember("name") || !c["name"].IsString() || !c.HasMember("current_version") ||
            !c["current_version"].IsString())
            continue;
        const std::string name(json::text_of(c["name"]));
        // The name becomes part of the command line stored in notes below, so an unfit one is
        // dropped before that text is built.
        if (!fit_cask_name(name)) continue;
        std::string current;
        // The first listed installed version is taken. If there is none the cask is still
        // reported, with an empty current version.
        if (c.HasMember("installed_versions") && c["installed_versions"].IsArray() &&
            !c["installed_versions"].Empty() && c["installed_versions"][0].IsString())
            current = std::string(json::text_of(c["installed_versions"][0]));
        // Casks have no bundle identifier or path in this answer, so the id is the name behind
        // "homebrew:" and the path stays empty.
        out.push_back({"homebrew:" + name, name, "", current, std::string(json::text_of(c["current_version"])),
                       "homebrew", std::nullopt, false, "brew upgrade --cask " + name});
    }
    return out;
}

std::vector<AppUpdate> homebrew_outdated() {
    // The first brew that exists: Apple silicon's, Intel's, then Linux's own place.
    for (const std::string_view tool : {"brew", "brew-usr-local", "linuxbrew"}) {
        struct stat st{};
        // The first tool found is the one that decides: if it then fails, the function returns an
        // empty list and does not try the next place.
        if (::stat(vusk_core::platform::tool_path(tool).c_str(), &st) != 0) continue;
        vusk_core::platform::ToolLimits limits;
        limits.env = {{"HOMEBREW_NO_AUTO_UPDATE", "1"}, {"HOMEBREW_NO_ANALYTICS", "1"}};
        // One byte above the limit, so that an answer of exactly 8388608 bytes can be told from a
        // longer one, which reaches 8388609 and is refused below instead of being parsed in part.
        limits.max_output = BREW_MAX_BYTES + 1;
        limits.time_limit = std::chrono::minutes(2);
        const std::vector<std::string> args{"outdated", "--cask", "--json=v2"};
        auto ran = vusk_core::platform::run_tool(tool, args, limits, vusk_core::platform::Output::capture,
                                                 vusk_core::platform::Output::discard);
        if (!ran || ran->out.size() > BREW_MAX_BYTES) return {};
        return parse_casks(ran->out);
    }
    return {};
}

std::vector<AppUpdate> parse_flatpak_updates(std::string_view text, const std::vector<apps_core::AppInfo>& apps) {
    std::vector<AppUpdate> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        // A last line without a newline is still handled: find gives npos, the line is all the
        // remaining text, and the empty view then ends the loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const auto tab = line.find('\t');
        const auto id = line.substr(0, tab);
        // Without a tab the whole line is the identifier and the version is empty.
        const auto version = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        for (const auto& app : apps) {
            if (app.bundle_id != id || app.source != apps_core::AppSource::app_store) continue;
            // With no version in the line there is nothing to compare, so Flatpak's own listing is
            // trusted and "newer" stands in for the number.
            const std::string latest = version.empty() ? std::string("newer") : std::string(version);
            // With 2.0 installed, a line giving 2.1 is kept; with 2.1 installed the same line is
            // dropped. Either way the search stops at the first matching app.
            if (!version.empty() && !greater(version, app.version)) break;
            out.push_back({app.bundle_id, app.name, app.path, app.version, latest, "appStore",
                           "appstream://" + app.bundle_id, false, std::nullopt});
            break;
        }
    }
    return out;
}

std::vector<AppUpdate> discover_updates(const std::vector<apps_core::AppInfo>& apps) {
    const auto roots = apps_core::AppRoots::for_current_user();
    std::vector<AppUpdate> result;
    // Every feed is asked at once; the answers are taken in start order.
    std::vector<std::future<std::optional<AppUpdate>>> feeds;
    for (const auto& app : apps) {
        // System apps are not checked by feed, and store apps are left to the store lookup or
        // Flatpak below.
        if (app.system || app.source == apps_core::AppSource::app_store) continue;
        // The task copies the app and the address, so it does not depend on loop variables that
        // are gone by the time it runs. launch::async matters: a deferred task would not start
        // until get, and the feeds would be asked one after another.
        if (auto feed = updates::feed_url(app.path))
            feeds.push_back(std::async(std::launch::async, [app, url = *feed] { return feed_update(app, url); }));
    }
    for (auto& f : feeds) {
        try {
            // get rethrows whatever the task threw. Catching it for each feed keeps one broken
            // feed from losing the results of the others.
            if (auto u = f.get()) result.push_back(std::move(*u));
        } catch (...) {
            // a failed feed task is passed over
        }
    }
    std::vector<const apps_core::AppInfo*> store_apps;
    bool flatpaks = false;
    for (const auto& app : apps) {
        if (app.source != apps_core::AppSource::app_store) continue;
        // Flatpak apps carry the same source as store apps and differ by their path. They need no
        // list of their own, since one remote-ls call covers them all.
        if (is_flatpak(roots, app))
            flatpaks = true;
        else
            store_apps.push_back(&app);
    }
    for (auto& u : store_updates(store_apps)) result.push_back(std::move(u));
    if (flatpaks) {
        const std::vector<std::string> args{"remote-ls", "--updates", "--app", "--columns=application,version"};
        vusk_core::platform::ToolLimits limits;
        limits.max_output = BREW_MAX_BYTES;
        limits.time_limit = std::chrono::seconds(30);
        // Output from a failed or timed-out run is ignored, as it may be incomplete. Invalid UTF-8
        // is replaced before parsing, because the texts end up in a JSON reply.
        if (auto ran = vusk_core::platform::run_tool("flatpak", args, limits, vusk_core::platform::Output::capture,
                                                     vusk_core::platform::Output::discard);
            ran && ran->status == 0 && !ran->timed_out)
            for (auto& u : parse_flatpak_updates(vusk_base::text::lossy_utf8(ran->out), apps)) result.push_back(std::move(u));
    }
    for (auto& cask : homebrew_outdated()) {
        const auto name = lower(cask.name);
        // A cask is skipped when an update of the same name is already in the list. Spaces become
        // hyphens to suit cask names: an app called "Foo Bar" matches the cask "foo-bar". This is
        // why Homebrew has to come after the other sources.
        const bool known = std::any_of(result.begin(), result.end(), [&](const AppUpdate& u) {
            auto n = lower(u.name);
            std::replace(n.begin(), n.end(), ' ', '-');
            return n == name;
        });
        if (!known) result.push_back(std::move(cask));
    }
    // The stable sort keeps entries with equal lower-cased names in the order they were found:
    // feeds, store, Flatpak, then Homebrew.
    std::stable_sort(result.begin(), result.end(),
                     [](const AppUpdate& a, const AppUpdate& b) { return lower(a.name) < lower(b.name); });
    return result;
}

dispatch::Reply apps_updates(App& app) {
    auto listed = VUSK_TRY(dispatch::on_pool(app, {"Apps could not be listed. (", ")"}, [] {
        return apps_core::list(apps_core::AppRoots::for_current_user());
    }));
    // The discovery runs outside on_pool, so an exception from it, such as a thread that could not
    // be started, has to be turned into an error reply here.
    try {
        return dispatch::reply(discover_updates(listed));
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string("Updates could not be checked. ") + e.what()));
    }
}

dispatch::Reply apps_orphans(App& app) {
    // Folder roots, known identifiers and the current time are all gathered inside the pool work,
    // since finding them reads the disk too.
    auto found = VUSK_TRY(dispatch::on_pool(app, {"Leftovers could not be read. (", ")"}, [] {
        const auto roots = apps_core::AppRoots::for_current_user();
        return apps_core::orphans::find(apps_core::orphans::orphan_folders(roots), known_bundle_ids(),
                                        static_cast<std::int64_t>(std::time(nullptr)));
    }));
    return dispatch::reply(found);
}

}  // namespace vusk_desktop_lib::commands::care
