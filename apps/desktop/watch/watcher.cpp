/*
 * Runs the watcher's passes on a detached thread and lets its owner stop them. start hands a
 * heap-allocated Start to run, which waits out the first delay, binds the hooks to the application
 * and then alternates run_pass with a pause. The Gate is shared by both sides: the thread brackets
 * each pass with enter and leave, and close raises the flag that ends sleeps and lookups, then
 * waits for the current pass. The hooks keep pointers into the application, so close has to return
 * before that state is destroyed.
 */
#include "watcher.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <vusk_base/clock.hpp>
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/apps/updates.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/quickscan.hpp>
#include <vusk_core/security/malware.hpp>

#include "../settings_reader.hpp"

namespace vusk_desktop_lib::watch {

namespace {

// The idle I/O class of ioprio_set(2); glibc has no wrapper.
constexpr int IOPRIO_CLASS_IDLE = 3;
// The priority value carries the class above bit 13 and the level within the class below it: idle
// is 3 << 13 = 24576, with level 0.
constexpr int IOPRIO_CLASS_SHIFT = 13;
constexpr int IOPRIO_WHO_PROCESS = 1;

// Must run on the watcher thread itself: Linux applies both calls to the one thread whose id is
// given, so the rest of the program keeps its priority. Failures are ignored, and the watcher then
// runs at normal priority.
void lower_priority() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 19);
    (void)::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, static_cast<int>(tid), IOPRIO_CLASS_IDLE << IOPRIO_CLASS_SHIFT);
}

// HOME as the environment holds it; unset or empty is none.
std::optional<std::string> home() {
    std::string h = vusk_core::platform::places::home_variable().value_or("");
    if (h.empty()) return std::nullopt;
    return h;
}

// The update discovery of the core, run to its end on the shared runtime's blocking pool; the watcher thread is
// none of its threads, so it may wait. It gives up waiting when the program ends (the work then finishes on its
// own).
std::expected<std::vector<std::string>, std::string> update_names(App app, Gate& gate) {
    using Found = std::expected<std::vector<vusk_core::apps::updates::AppUpdate>, std::string>;
    // Shared with the spawned task, because this function may return on a closed gate while the
    // task still has to store its answer.
    auto promise = std::make_shared<std::promise<Found>>();
    auto answer = promise->get_future();
    app.runtime.spawn([app, promise]() mutable {
        try {
            promise->set_value(app.runtime.block_on_pool([] {
                return vusk_core::apps::updates::discover(vusk_core::apps::list(vusk_core::apps::AppRoots::for_current_user()));
            }));
        } catch (const std::exception& e) {
            // Errors become values, so the waiting side gets a message to pass on instead of an
            // exception out of get().
            promise->set_value(std::unexpected(std::string("Updates could not be checked. ") + e.what()));
        } catch (...) {
            promise->set_value(std::unexpected(std::string("the update lookup failed")));
        }
    });
    // Waits in slices of 100 ms so that a closed gate is noticed within about that time. An answer
    // that is already there is used even if the gate has closed.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (gate.closed()) return std::unexpected(std::string("the program is ending"));
    auto found = answer.get();
    if (!found) return std::unexpected(found.error());
    std::vector<std::string> names;
    for (const auto& update : *found) names.push_back(update.name);
    return names;
}

// Everything the thread needs, owned by run once the thread exists. Its share of the gate keeps
// the mutex and flag alive even if the owner drops its own pointer.
struct Start {
    App app;
    Poster post;
    Timing timing;
    std::shared_ptr<Gate> gate;
};

void* run(void* data) {
    std::unique_ptr<Start> start(static_cast<Start*>(data));
    (void)::pthread_setname_np(::pthread_self(), "quindle-watch");
    lower_priority();
    Gate& gate = *start->gate;
    if (!gate.sleep(start->timing.first)) return nullptr;
    // Declared outside the loop so that listings and memory carry over from pass to pass, and
    // before hooks, which refer to listings and are destroyed first.
    Listings listings;
    const Hooks hooks = hooks_for(start->app, start->post, listings, gate, start->timing);
    Memory memory;
    while (gate.enter()) {
        run_pass(hooks, memory, static_cast<std::int64_t>(now()));
        // Left before the pause, so close waits for a running pass but not for up to a whole
        // pause.
        gate.leave();
        if (!gate.sleep(start->timing.pause)) break;
    }
    return nullptr;
}

}  // namespace

std::uint64_t now() { return vusk_base::clock::unix_seconds(); }

// The flag is set under the mutex so that a sleeper about to block cannot miss the wake-up. The
// wait releases the mutex, which lets leave clear in_pass_. Calling this from inside a pass would
// wait for itself for ever.
void Gate::close() {
    std::unique_lock lock(mutex_);
    closed_.store(true);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !in_pass_; });
}

bool Gate::sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value: a full sleep ends with closed_ false and gives true,
    // while a gate that is or becomes closed gives false at once.
    return !cv_.wait_for(lock, d, [&] { return closed_.load(); });
}

// Checking closed_ and setting in_pass_ under one lock leaves two outcomes: close sees the pass
// and waits for it, or the pass sees the closed gate and does not begin.
bool Gate::enter() {
    std::lock_guard lock(mutex_);
    if (closed_.load()) return false;
    in_pass_ = true;
    return true;
}

void Gate::leave() {
    std::lock_guard lock(mutex_);
    in_pass_ = false;
    cv_.notify_all();
}

Hooks hooks_for(const App& app, Poster post, Listings& listings, Gate& gate, Timing timing) {
    Hooks h;
    const auto folder = app.data_folder;
    quindle_fw::Host* host = &app.host;
    AppState* state = &app.state;
    h.settings = [folder] { return settings::read_settings(folder); };
    // The cache belongs to the hook and is shared by its copies, so an unchanged file is not
    // parsed again on the next pass.
    h.load = [folder, cache = std::make_shared<StateCache>()] { return cache->load(folder); };
    h.save = [folder](const WatchState& s) { save_watch_state(folder, s); };
    h.emit = [host](const WatchState& s) { (void)emit_watch_changed(*host, s); };
    h.post = std::move(post);
    h.exists = [](const std::string& path) {
        return vusk_core::platform::stat_of(path, vusk_core::platform::FinalLinkStat::follow).has_value();
    };
    h.startup_candidates = [&listings](bool fresh) { return listings.startup(home(), fresh); };
    h.downloads_folder = []() -> std::optional<std::string> {
        const auto h = home();
        if (!h) return std::nullopt;
        return downloads_folder(*h, vusk_core::platform::places::xdg_variable(vusk_core::platform::places::Base::config).value_or(*h + "/.config"));
    };
    h.downloads = [&listings](const std::string& f, bool fresh) { return listings.downloads(f, fresh); };
    h.check_files = [](const std::vector<std::string>& paths) {
        return vusk_core::security::malware::check_files(paths);
    };
    // Its cancel flag is set only when the program ends.
    h.junk_bytes = [state, &gate] { return vusk_core::quickscan::quick_scan(state->protect_context(), gate.cancel()).bytes; };
    h.update_names = [app, &gate]() { return update_names(app, gate); };
    h.clean_name = [](std::string_view name) { return vusk_core::apps::clean_name(name); };
    // Sleeps through the gate, so closing cuts the hold short; with no hold the hook stays unset.
    if (timing.hold.count() > 0) h.before_merge = [&gate, hold = timing.hold] { (void)gate.sleep(hold); };
    return h;
}

std::shared_ptr<Gate> start(const App& app, Poster post, Timing timing) {
    auto gate = std::make_shared<Gate>();
    auto* data = new Start{app, std::move(post), timing, gate};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // On success run owns data and may already have freed it, so only the local gate is used
    // afterwards. On failure no thread took it, and it is deleted here.
    const int created = ::pthread_create(&thread, &attr, run, data);
    pthread_attr_destroy(&attr);
    if (created != 0) {
        delete data;
        return nullptr;
    }
    return gate;
}

}  // namespace vusk_desktop_lib::watch
