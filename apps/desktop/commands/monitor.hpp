// The growth monitor's commands (one watched folder, frames about twice a second on the page's channel) and the
// free-space sampler with its history command. The monitor and the sampler each run on a plain thread of their
// own; the database mutex is taken per statement.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vusk_core/monitor_space.hpp>
#include <vusk_core/tree/volume_info.hpp>

#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::monitor {

namespace json = vusk_base::json;

inline constexpr std::string_view WATCH_FAILED_TEXT = "Quindle could not watch that folder: ";
inline constexpr std::string_view HISTORY_FAILED_TEXT = "Quindle could not read the free-space history: ";
inline constexpr std::chrono::milliseconds FRAME_EVERY{500};
inline constexpr std::chrono::seconds SAMPLE_EVERY{900};
inline constexpr std::int64_t HISTORY_KEPT = 691'200;  // eight days

struct MonitorStartArgs {
    std::optional<std::string> root;
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<MonitorStartArgs>) {
    return std::tuple{json::optional("root", &MonitorStartArgs::root),
                      json::field("onEvent", &MonitorStartArgs::on_event)};
}

struct FreeSpaceArgs {
    std::string volume;
    std::int64_t since = 0;
};
constexpr auto json_fields(std::type_identity<FreeSpaceArgs>) {
    return std::tuple{json::field("volume", &FreeSpaceArgs::volume), json::field("since", &FreeSpaceArgs::since)};
}

struct HistoryRow {
    std::int64_t at = 0;
    std::uint64_t free = 0;
    std::uint64_t total = 0;
    friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};
constexpr auto json_fields(std::type_identity<HistoryRow>) {
    return std::tuple{json::field("at", &HistoryRow::at), json::field("free", &HistoryRow::free),
                      json::field("total", &HistoryRow::total)};
}

// Watches the root (the current scan's when none is given) before answering: a folder that cannot be watched
// fails with "Quindle could not watch that folder: ..." and leaves a running monitor alone.
[[nodiscard]] dispatch::Reply monitor_start(App& app, const MonitorStartArgs& args);
[[nodiscard]] dispatch::Reply monitor_stop(App& app);
[[nodiscard]] dispatch::Reply free_space_history(App& app, db::Db& db, const FreeSpaceArgs& args);

// ---- the free-space sampler ----

// Shows one system notification; false when it could not be shown.
using Notifier = std::function<bool(const std::string& title, const std::string& body)>;
// The notification service of this desktop (libnotify), under the application's name.
[[nodiscard]] Notifier system_notifier(const std::string& app_name);

// What one pass reads and where it writes; tests give fakes.
struct SamplerHooks {
    std::function<std::vector<vusk_core::tree::VolumeInfo>()> volumes;
    std::function<std::int64_t()> now;   // Unix seconds
    std::function<db::Db*()> database;   // looked up anew each pass; none when it was not opened
    std::function<bool()> notifications;  // the setting "notifications", default on
    Notifier notify;
};

// The sampler's own memory: the warned volumes and whether the next pass is the first.
struct SamplerState {
    vusk_core::monitor::LowSpace low_space;
    bool first_pass = true;
};

// One pass: a row per volume into free_space, samples older than eight days deleted, then the low-space check.
// Database failures are ignored; the pass always runs to its end.
void sample_once(SamplerState& state, const SamplerHooks& hooks);

// The real hooks for `app`, with `setting` reading the settings file (key, fallback).
[[nodiscard]] SamplerHooks hooks_for(App& app, Notifier notify, std::function<bool(std::string_view, bool)> setting);

// Lets the owner of the database end the sampler's use of it: close() waits for a running pass, stops every
// later one and wakes the sleeping thread so it ends, so the database can be closed at exit.
class SamplerGate {
public:
    void close();
    // Runs `pass` unless closed; false once closed.
    bool run(const std::function<void()>& pass);
    // Sleeps `interval` or until closed; false once closed.
    bool rest(std::chrono::seconds interval);

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool closed_ = false;
};

// Starts the sampler on a detached thread of its own: a pass now, then one every `interval`, for the life of the
// process. None when the thread could not be created.
[[nodiscard]] std::shared_ptr<SamplerGate> start_sampler(SamplerHooks hooks,
                                                         std::chrono::seconds interval = SAMPLE_EVERY);

}  // namespace vusk_desktop_lib::commands::monitor
