#include "monitor.hpp"

#include <libnotify/notify.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <vusk_base/clock.hpp>
#include <vusk_core/monitor.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/inotify.hpp>
#include <vusk_core/volume.hpp>

#include "../log.hpp"
#include "../tables/free_space.hpp"

namespace vusk_desktop_lib::commands::monitor {

namespace {

namespace core = vusk_core::monitor;
namespace inotify = vusk_core::platform::inotify;
using Clock = std::chrono::steady_clock;

constexpr std::string_view LOG_TARGET = "vusk_desktop_lib::commands::monitor";
// Under a stream of events the queue is read in gulps: a short rest after each read that found some lets them
// gather, so one wake-up takes hundreds instead of a few. The kernel holds 16,384 events by default, far more
// than gather in this rest even at tens of thousands a second.
constexpr auto GATHER = std::chrono::milliseconds(25);

std::int64_t unix_now() { return static_cast<std::int64_t>(vusk_base::clock::unix_seconds()); }

// Absolute with links resolved, as the watcher reports paths; unchanged when that fails.
std::string canonical(const std::string& root) {
    char resolved[PATH_MAX];
    return ::realpath(root.c_str(), resolved) ? std::string(resolved) : root;
}

core::Change change_of(inotify::Kind kind) {
    switch (kind) {
        case inotify::Kind::created: return core::Change::created;
        case inotify::Kind::removed: return core::Change::removed;
        case inotify::Kind::modified: break;
    }
    return core::Change::modified;
}

// A pending created stays created unless the path is now removed; any other kind is replaced.
void merge(std::unordered_map<std::string, core::Change>& pending, std::string path, core::Change kind) {
    auto [it, fresh] = pending.try_emplace(std::move(path), kind);
    if (fresh) return;
    if (it->second == core::Change::created && kind != core::Change::removed) return;
    it->second = kind;
}

// Records the settled pending paths: a regular file by its length, an unreadable entry as 0; folders, links and
// devices are not recorded.
void settle(core::Growth& growth, std::unordered_map<std::string, core::Change>& pending, std::uint32_t at) {
    for (auto& [path, kind] : pending) {
        std::uint64_t size = 0;
        if (auto st = vusk_core::platform::lstat_path(path)) {
            if (!S_ISREG(st->st_mode)) continue;
            size = static_cast<std::uint64_t>(st->st_size);
        }
        growth.record({path, size, at, kind});
    }
    pending.clear();
}

void run_monitor(inotify::Watcher watcher, core::Growth growth, decode::EventChannel channel,
                 state::CancelFlag cancel) {
    std::unordered_map<std::string, core::Change> pending;
    auto last_frame = Clock::now();
    while (!cancel->load()) {
        // Waits no longer than the next frame is due, so frames keep their pace under a steady stream of events.
        const auto due = last_frame + FRAME_EVERY;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        auto batch = watcher.wait(std::clamp(left, std::chrono::milliseconds{0}, FRAME_EVERY));
        const bool busy = !batch.items.empty();
        for (auto& item : batch.items)
            if (!item.is_error()) merge(pending, std::move(item.path), change_of(item.kind));  // errors are dropped
        if (batch.closed) break;
        const auto now = Clock::now();
        if (now - last_frame < FRAME_EVERY) {
            if (busy) std::this_thread::sleep_for(std::min<Clock::duration>(GATHER, due - now));
            continue;
        }
        last_frame = now;
        const auto at = static_cast<std::uint32_t>(unix_now());
        settle(growth, pending, at);
        (void)channel.send(json::encode(growth.frame(at)));
    }
}

}  // namespace

dispatch::Reply monitor_start(App& app, const MonitorStartArgs& args) {
    std::string root;
    if (args.root) {
        root = *args.root;
    } else {
        auto tree = VUSK_TRY(app.state.tree->read());
        root = tree->root_path();
    }
    root = canonical(root);
    auto watcher = inotify::Watcher::open(root);
    if (!watcher) {
        const auto refusal = vusk_core::Error::refused(std::string(WATCH_FAILED_TEXT) + watcher.error());
        log::warn(LOG_TARGET, "monitor stopped: " + refusal.display());
        return std::unexpected(AppError::engine(refusal.text()));
    }
    // Only now: a folder that cannot be watched leaves the running monitor alone.
    auto cancel = app.state.begin_monitor();
    try {
        std::thread(run_monitor, std::move(*watcher), core::Growth(root), args.on_event, std::move(cancel)).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(AppError::engine(std::string(WATCH_FAILED_TEXT) + e.what()));
    }
    return dispatch::null_reply();
}

dispatch::Reply monitor_stop(App& app) {
    app.state.monitor_flag.cancel();
    return dispatch::null_reply();
}

dispatch::Reply free_space_history(App&, db::Db& db, const FreeSpaceArgs& args) {
    auto readings = tables::free_space::since(db, args.volume, args.since);
    if (!readings) return std::unexpected(AppError::io(std::string(HISTORY_FAILED_TEXT) + readings.error().message));
    std::vector<HistoryRow> rows;
    rows.reserve(readings->size());
    for (const auto& r : *readings) rows.push_back({r.at, r.free, r.total});
    return dispatch::reply(rows);
}

// ---- the sampler ----

Notifier system_notifier(const std::string& app_name) {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [&] { ready = notify_init(app_name.c_str()); });
    return [](const std::string& title, const std::string& body) {
        if (!ready) return false;
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        GError* error = nullptr;
        const bool shown = notify_notification_show(n, &error);
        g_clear_error(&error);
        g_object_unref(n);
        return shown;
    };
}

void sample_once(SamplerState& state, const SamplerHooks& hooks) {
    if (db::Db* db = hooks.database()) {
        const std::int64_t at = hooks.now();
        // A failing statement is ignored; the next volume follows.
        for (const auto& v : hooks.volumes()) (void)tables::free_space::record(*db, at, v.mount_point, v.free, v.total);
        (void)tables::free_space::forget_before(*db, at - HISTORY_KEPT);
    }
    for (const auto& v : hooks.volumes())
        if (auto notice = state.low_space.judge(v, state.first_pass, hooks.notifications))
            (void)hooks.notify(notice->title, notice->body);  // a notice that cannot be shown is let go
    state.first_pass = false;
}

SamplerHooks hooks_for(App& app, Notifier notify, std::function<bool(std::string_view, bool)> setting) {
    SamplerHooks h;
    h.volumes = [] { return vusk_core::volume::list(); };
    h.now = unix_now;
    h.database = [&app] { return app.db; };
    h.notifications = [setting = std::move(setting)] { return setting("notifications", true); };
    h.notify = std::move(notify);
    return h;
}

void SamplerGate::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    woken_.notify_all();
}

bool SamplerGate::rest(std::chrono::seconds interval) {
    std::unique_lock lock(mutex_);
    return !woken_.wait_for(lock, interval, [this] { return closed_; });
}

bool SamplerGate::run(const std::function<void()>& pass) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pass();
    return true;
}

std::shared_ptr<SamplerGate> start_sampler(SamplerHooks hooks, std::chrono::seconds interval) {
    auto gate = std::make_shared<SamplerGate>();
    try {
        std::thread([hooks = std::move(hooks), interval, gate] {
            SamplerState state;
            while (gate->run([&] { sample_once(state, hooks); }) && gate->rest(interval)) {
            }
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return gate;
}

}  // namespace vusk_desktop_lib::commands::monitor
