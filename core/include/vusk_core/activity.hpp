// Live activity: one sample of processor, memory, network, disk, load, uptime, battery and the heaviest
// processes, made by a long-lived Sampler that keeps the previous counters so they turn into rates. Reads /proc
// and /sys below roots tests can move. A Sampler is not for concurrent use (its owner holds a mutex around it).
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <time.h>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/battery.hpp>
#include <vusk_core/platform/proc_stats.hpp>
#include <vusk_core/platform/processes.hpp>

namespace vusk_core::activity {

struct ProcessRow {
    std::uint32_t pid = 0;
    std::string name;
    float cpu = 0;  // percent of one core
    std::uint64_t memory = 0;
    std::optional<std::string> app;  // the application the process belongs to (apps::ProcessApps)
    bool mine = false;
    std::optional<std::string> app_name;  // the application's name where its desktop entry gives one
    std::uint64_t started = 0;  // start time in clock ticks after boot: the pid and this name one process
};

struct Memory {
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    std::uint64_t app = 0;
    std::uint64_t wired = 0;
    std::uint64_t compressed = 0;
    std::uint64_t cached = 0;
    std::uint64_t swap_used = 0;
    std::uint64_t swap_total = 0;
    std::uint32_t pressure = 0;
};

struct Network {
    double received_per_sec = 0;
    double sent_per_sec = 0;
    std::uint64_t received_total = 0;
    std::uint64_t sent_total = 0;
};

struct Disk {
    double read_per_sec = 0;
    double written_per_sec = 0;
};

struct ActivitySample {
    std::uint64_t at = 0;  // milliseconds since 1970
    float cpu = 0;
    std::vector<float> cores;
    Memory memory;
    Network network;
    Disk disk;
    std::array<double, 3> load{};
    std::uint64_t uptime_secs = 0;
    std::optional<battery::Battery> battery;
    std::vector<ProcessRow> processes;
};

// The `count` busiest by processor, then those of the `count` largest by memory not already listed.
[[nodiscard]] std::vector<ProcessRow> heaviest(std::vector<ProcessRow> rows, std::size_t count);

// Whether an interface's traffic counts: names beginning en, eth, wl, ww or pdp_ip (not loopback, bridges...).
[[nodiscard]] bool counted_interface(std::string_view name);

// The memory figures from /proc/meminfo's values (bytes) and the compressed store's size.
[[nodiscard]] Memory memory_from(const std::unordered_map<std::string, std::uint64_t>& meminfo, std::uint64_t compressed);

struct Roots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::optional<apps::AppRoots> apps;  // where the installed applications are; none: the current user's
};

// The sampler's clock and pause: the monotonic clock in seconds and a sleep, replaced by tests.
struct Timing {
    std::function<double()> now;
    std::function<void(long ms)> pause;
    [[nodiscard]] static Timing monotonic();
};

class Sampler {
public:
    // A sampler whose readers took their first counters; blocks 200 ms so the first rates have a baseline.
    [[nodiscard]] static Sampler warmed(Roots roots, Timing timing = Timing::monotonic());
    // One sample; the process table is read only when `processes` is true.
    [[nodiscard]] ActivitySample sample(bool processes);

private:
    Sampler(Roots roots, Timing timing);
    Roots roots_;
    Timing timing_;
    platform::proc::Reader reader_;
    double last_ = 0;            // the previous sample's clock
    double processes_at_ = 0;    // the clock of the process table's last reading, which its rates start from
    std::uint64_t received_total_ = 0;
    std::uint64_t sent_total_ = 0;
    std::uint32_t uid_ = 0;
    bool processes_read_ = false;
    // The installed applications, read again now and then so one installed meanwhile is known; and each
    // process's application by its executable, so a process is placed once.
    std::optional<apps::ProcessApps> apps_;
    std::chrono::steady_clock::time_point apps_read_{};
    struct Placed {
        std::optional<std::string> exe, app, name;
    };
    std::map<std::uint32_t, Placed> placed_;
    // The process's application and its entry's name, placed once per process.
    [[nodiscard]] const Placed& app_of(std::uint32_t pid, const std::optional<std::string>& exe);
};

// The application of process `pid` when it may be asked to quit: a process of `uid` (its real user id), never
// pid 1 or below nor `self`, that belongs to an application of `apps`. Reads `proc_root`/PID.
[[nodiscard]] std::optional<std::string> quittable_app(const apps::ProcessApps& apps, std::string_view proc_root,
                                                       std::int64_t pid, std::uint32_t uid, std::int64_t self);
// The pids of `uid`'s processes (other than `self`) whose application is one of those `matches` accepts, in /proc
// order.
template <class Match>
[[nodiscard]] std::vector<std::int32_t> quittable_where(const apps::ProcessApps& apps, std::string_view proc_root,
                                                        std::uint32_t uid, std::int64_t self, Match&& matches);
// Sends SIGTERM (the ordinary quit); true when the signal was delivered.
[[nodiscard]] bool ask_to_quit(std::int32_t pid);

// What asking one process to quit came to.
enum class QuitOutcome { asked, refused, gone };
inline constexpr std::string_view NO_LONGER_RUNNING = "It is no longer running.";
// Asks process `pid` to quit when quittable_app allows it, and only the very process it checked: the pid is held
// by a process descriptor first, its start time read then must be `started` (the sampled row's, when given) and
// the same after the checks, and the signal goes through that descriptor. `gone`: the process ended, or another
// one has the pid now; `refused`: it may not be asked. Where the kernel has no process descriptors the start time
// is checked around a plain kill.
[[nodiscard]] QuitOutcome quit_process(const apps::ProcessApps& apps, std::string_view proc_root, std::int64_t pid,
                                       std::optional<std::uint64_t> started, std::uint32_t uid, std::int64_t self);

}  // namespace vusk_core::activity

namespace vusk_core::activity {

constexpr auto json_fields(std::type_identity<ProcessRow>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("pid", &ProcessRow::pid), json::field("name", &ProcessRow::name),
                      json::field("cpu", &ProcessRow::cpu), json::field("memory", &ProcessRow::memory),
                      json::field("app", &ProcessRow::app), json::field("appName", &ProcessRow::app_name),
                      json::field("mine", &ProcessRow::mine), json::field("started", &ProcessRow::started)};
}
constexpr auto json_fields(std::type_identity<Memory>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("total", &Memory::total),         json::field("used", &Memory::used),
                      json::field("app", &Memory::app),             json::field("wired", &Memory::wired),
                      json::field("compressed", &Memory::compressed), json::field("cached", &Memory::cached),
                      json::field("swapUsed", &Memory::swap_used),  json::field("swapTotal", &Memory::swap_total),
                      json::field("pressure", &Memory::pressure)};
}
constexpr auto json_fields(std::type_identity<Network>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("receivedPerSec", &Network::received_per_sec),
                      json::field("sentPerSec", &Network::sent_per_sec),
                      json::field("receivedTotal", &Network::received_total),
                      json::field("sentTotal", &Network::sent_total)};
}
constexpr auto json_fields(std::type_identity<Disk>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("readPerSec", &Disk::read_per_sec),
                      json::field("writtenPerSec", &Disk::written_per_sec)};
}
constexpr auto json_fields(std::type_identity<ActivitySample>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("at", &ActivitySample::at),           json::field("cpu", &ActivitySample::cpu),
                      json::field("cores", &ActivitySample::cores),     json::field("memory", &ActivitySample::memory),
                      json::field("network", &ActivitySample::network), json::field("disk", &ActivitySample::disk),
                      json::field("load", &ActivitySample::load),       json::field("uptimeSecs", &ActivitySample::uptime_secs),
                      json::field("battery", &ActivitySample::battery), json::field("processes", &ActivitySample::processes)};
}

template <class Match>
std::vector<std::int32_t> quittable_where(const apps::ProcessApps& apps, std::string_view proc_root, std::uint32_t uid,
                                          std::int64_t self, Match&& matches) {
    std::vector<std::int32_t> out;
    for (const auto pid : platform::processes::list_pids(proc_root)) {
        if (auto app = quittable_app(apps, proc_root, pid, uid, self); app && matches(*app)) out.push_back(pid);
    }
    return out;
}

}  // namespace vusk_core::activity
