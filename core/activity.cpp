/*
 * Turns successive readings of the kernel's counters under /proc and /sys into samples with
 * per-second rates, and decides which processes may be sent SIGTERM. A sampler comes from
 * warmed(), which takes the first readings and waits, so that the first sample() has something to
 * subtract from. Each sample() refreshes the reader, divides the differences by the time since the
 * previous call and adds the network bytes to totals kept in the sampler; the process table is
 * optional and runs on a clock of its own. The quitting functions share no state with the sampler:
 * they read the process again by pid when asked.
 */
#include <vusk_core/activity.hpp>

#include <vusk_core/apps/names.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <unordered_set>

#include <vusk_base/clock.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/processes.hpp>

namespace vusk_core::activity {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    // On overflow the sum sticks at UINT64_MAX; a wrapped sum would come out small and look like a
    // real reading.
    return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

std::uint64_t value(const std::unordered_map<std::string, std::uint64_t>& m, const char* key) {
    const auto it = m.find(key);
    // A key the kernel does not report counts as 0, so the sums in memory_from() simply go without
    // it.
    return it == m.end() ? 0 : it->second;
}

// Sleeps `ms`, resuming after a signal.
void pause_ms(long ms) {
    // The split keeps the nanoseconds below one second, as nanosleep requires: 1500 ms becomes 1 s
    // and 500,000,000 ns.
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into `left`, so a retry sleeps only what remains; an
    // error other than EINTR ends the wait.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// How long the installed applications read for the rows stand before they are read again.
constexpr auto APPS_FRESH = std::chrono::minutes(1);

// Seconds from `from` to `to`, at least a fiftieth of a second so a rate never divides by nothing.
double span_of(double from, double to) { return std::max(to - from, 0.05); }


// Seconds since boot from the boot time; a clock before boot gives 0.
std::uint64_t uptime_from(std::optional<std::int64_t> btime) {
    const auto now = static_cast<std::int64_t>(::time(nullptr));
    const std::int64_t boot = btime.value_or(0);
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(now, boot, &diff) || diff < 0) return 0;
    return static_cast<std::uint64_t>(diff);
}

}  // namespace

bool counted_interface(std::string_view name) {
    // Matching is by prefix: eth0, enp3s0 and wlan0 count, while lo, docker0 and veth1 do not, so
    // traffic inside the machine stays out of the rates.
    for (const std::string_view prefix : {"en", "eth", "wl", "ww", "pdp_ip"})
        if (name.starts_with(prefix)) return true;
    return false;
}

// Joins the `count` busiest rows and the `count` largest, busiest first, so 12 gives at most 24
// rows. A row in both groups appears once and its second place is not refilled.
std::vector<ProcessRow> heaviest(std::vector<ProcessRow> rows, std::size_t count) {
    std::vector<ProcessRow> out;
    if (count == 0) return out;
    // A total order on floats: NaN (never produced, but possible in a fixture) sorts as the smallest.
    const auto key = [](float f) { return std::isnan(f) ? -INFINITY : f; };
    std::stable_sort(rows.begin(), rows.end(), [&](const ProcessRow& a, const ProcessRow& b) { return key(a.cpu) > key(b.cpu); });
    std::unordered_set<std::uint32_t> kept;
    for (std::size_t i = 0; i < std::min(count, rows.size()); ++i) {
        out.push_back(rows[i]);
        kept.insert(rows[i].pid);
    }
    // This reorders the same vector, which is why the loop above copies its rows; the loop below
    // may move them because nothing reads `rows` afterwards.
    std::stable_sort(rows.begin(), rows.end(), [](const ProcessRow& a, const ProcessRow& b) { return a.memory > b.memory; });
    for (std::size_t i = 0; i < std::min(count, rows.size()); ++i)
        if (kept.insert(rows[i].pid).second) out.push_back(std::move(rows[i]));
    return out;
}

// The values are taken as bytes. File cache is reported in `cached` but left out of `used`, which
// adds up app, wired and compressed: 300 + 100 + 5 gives 405 whatever the cache holds.
Memory memory_from(const std::unordered_map<std::string, std::uint64_t>& meminfo, std::uint64_t compressed) {
    Memory m;
    m.total = value(meminfo, "MemTotal");
    if (meminfo.contains("AnonPages")) {
        m.app = value(meminfo, "AnonPages");
        for (const char* key : {"Unevictable", "KernelStack", "PageTables", "SUnreclaim"})
            m.wired = saturating_add(m.wired, value(meminfo, key));
        m.compressed = compressed;
        m.cached = saturating_add(value(meminfo, "Active(file)"), value(meminfo, "Inactive(file)"));
    } else {
        // An older or unusual kernel: only the overall figure is known.
        const auto avail = value(meminfo, "MemAvailable");
        m.app = m.total > avail ? m.total - avail : 0;
    }
    // The cap keeps `used` within the total even when a part has saturated; without MemTotal both
    // are 0.
    m.used = std::min(m.total, saturating_add(saturating_add(m.app, m.wired), m.compressed));
    m.swap_total = value(meminfo, "SwapTotal");
    const auto swap_free = value(meminfo, "SwapFree");
    m.swap_used = m.swap_total > swap_free ? m.swap_total - swap_free : 0;
    return m;
}

// The monotonic clock does not follow changes to the time of day, so setting the date cannot
// distort a rate. Clock and pause travel together so a caller can replace both with a simulated
// pair.
Timing Timing::monotonic() {
    return {[] {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
            },
            pause_ms};
}

// The reader is built from the members, not from the moved-from parameters, so roots_ has to stay
// declared before reader_ in the class.
Sampler::Sampler(Roots roots, Timing timing)
    : roots_(std::move(roots)), timing_(std::move(timing)), reader_(roots_.proc, roots_.sys) {}

Sampler Sampler::warmed(Roots roots, Timing timing) {
    Sampler s(std::move(roots), std::move(timing));
    s.reader_.refresh_memory();
    s.reader_.refresh_cpu();
    s.reader_.refresh_network();
    s.reader_.refresh_disks();
    // Taken before the pause, so the first sample's interval includes the 200 ms during which its
    // counters moved.
    s.last_ = s.timing_.now();
    s.uid_ = ::getuid();
    s.timing_.pause(200);
    return s;
}

ActivitySample Sampler::sample(bool processes) {
    const double now = timing_.now();
    // Calls 2 s apart divide by 2; calls 10 ms apart divide by 0.05. last_ moves on at every call,
    // with or without processes.
    const double elapsed = span_of(last_, now);
    last_ = now;

    reader_.refresh_cpu();
    reader_.refresh_memory();
    reader_.refresh_network();
    reader_.refresh_disks();

    std::uint64_t received = 0, sent = 0;
    for (const auto& i : reader_.interfaces()) {
        if (!counted_interface(i.now.name)) continue;
        // A counter that went down, as after an interface reset, adds nothing; an unsigned
        // subtraction would wrap to a huge number.
        if (i.now.received > i.before.received) received = saturating_add(received, i.now.received - i.before.received);
        if (i.now.sent > i.before.sent) sent = saturating_add(sent, i.now.sent - i.before.sent);
    }
    std::uint64_t read = 0, written = 0;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const auto& d : reader_.disks()) {
        const auto r = d.now.read, w = d.now.written;
        if (r == 0 && w == 0) continue;
        // Devices reporting the same pair of lifetime totals count once, which keeps a second view
        // of one disk from doubling its traffic.
        if (!seen.insert({r, w}).second) continue;
        const auto dr = r > d.before.read ? r - d.before.read : 0;
        const auto dw = w > d.before.written ? w - d.before.written : 0;
        // With nothing read before, the differences equal the lifetime totals and would show as a
        // burst of everything since boot.
        if (dr == r && dw == w) continue;  // first reading of this disk
        read = saturating_add(read, dr);
        written = saturating_add(written, dw);
    }
    // These totals start at 0 with the sampler and only grow, unlike the kernel's own, which may
    // restart.
    received_total_ = saturating_add(received_total_, received);
    sent_total_ = saturating_add(sent_total_, sent);

    ActivitySample s;
    s.at = vusk_base::clock::unix_millis();
    s.cpu = reader_.cpu();
    s.cores = reader_.cores();
    s.memory = memory_from(reader_.memory(), reader_.compressed());
    // Set after memory_from(), whose result replaces the whole struct.
    s.memory.pressure = reader_.pressure();
    s.network = {static_cast<double>(received) / elapsed, static_cast<double>(sent) / elapsed, received_total_, sent_total_};
    s.disk = {static_cast<double>(read) / elapsed, static_cast<double>(written) / elapsed};
    s.load = reader_.load().value_or(std::array<double, 3>{});
    s.uptime_secs = uptime_from(reader_.boot_time());
    s.battery = battery::read(roots_.sys);
    if (processes) {
        // The first table has no earlier ticks to compare: take one 200 ms before, so its rates mean something.
        // Each table's rates run from the clock of the table before, not from the sample's start, so the
        // second sample after the pause is not diluted by it.
        if (!processes_read_) {
            processes_at_ = timing_.now();
            reader_.refresh_processes(0.2);
            timing_.pause(200);
            processes_read_ = true;
        }
        // If tables are read at 10.0 and 13.0 s with a plain sample at 11.5, the second table
        // still divides by 3.0, matching the ticks it compares.
        const double read_at = timing_.now();
        reader_.refresh_processes(span_of(processes_at_, read_at));
        processes_at_ = read_at;
        std::vector<ProcessRow> rows;
        rows.reserve(reader_.processes().size());
        for (const auto& p : reader_.processes()) {
            ProcessRow row;
            row.pid = p.pid;
            row.name = vusk_base::text::lossy_utf8(p.name);
            row.cpu = p.cpu;
            row.memory = p.memory;
            row.started = p.start;
            // `placed` refers into the cache, which the next app_of() may clear, so its fields are
            // copied at once.
            const auto& placed = app_of(p.pid, p.exe);
            row.app = placed.app;
            row.app_name = placed.name;
            row.mine = p.uid && *p.uid == uid_;
            rows.push_back(std::move(row));
        }
        s.processes = heaviest(std::move(rows), 12);
        // Processes that ended are forgotten, so a reused pid is placed afresh.
        std::unordered_set<std::uint32_t> live;
        // Built from the reader's whole table, not the trimmed rows, so processes below the cut
        // keep their cached placement.
        for (const auto& p : reader_.processes()) live.insert(p.pid);
        std::erase_if(placed_, [&](const auto& entry) { return !live.contains(entry.first); });
    }
    return s;
}

const Sampler::Placed& Sampler::app_of(std::uint32_t pid, const std::optional<std::string>& exe) {
    const auto now = std::chrono::steady_clock::now();
    if (!apps_ || now - apps_read_ > APPS_FRESH) {
        apps_.emplace(roots_.apps ? *roots_.apps : apps::AppRoots::for_current_user());
        apps_read_ = now;
        // The cached answers came from the old application list and go with it.
        placed_.clear();
    }
    // The executable must match too, so a process that has since run another program is looked up
    // again. "No application" is cached like any other answer.
    if (const auto it = placed_.find(pid); it != placed_.end() && it->second.exe == exe) return it->second;
    auto app = apps_->of(roots_.proc, static_cast<std::int32_t>(pid), exe);
    auto name = app ? apps::entry_name(*app) : std::nullopt;
    return placed_.insert_or_assign(pid, Placed{exe, std::move(app), std::move(name)}).first->second;
}

std::optional<std::string> quittable_app(const apps::ProcessApps& apps, std::string_view proc_root, std::int64_t pid,
                                         std::uint32_t uid, std::int64_t self) {
    // Zero and negative pids mean process groups to kill(), and 1 is init. The upper bound has to
    // be checked before the narrowing cast below.
    if (pid <= 1 || pid == self || pid > INT32_MAX) return std::nullopt;
    const auto id = static_cast<std::int32_t>(pid);
    const auto owner = platform::proc::parse_status_uid(
        platform::proc::read_small(platform::processes::folder_of(proc_root, id) + "/status"));
    // An owner that cannot be read is treated as someone else's.
    if (!owner || *owner != uid) return std::nullopt;
    return apps.of(proc_root, id, platform::processes::executable(proc_root, id));
}

// True means the signal was sent, not that the process has ended; it may still handle or ignore
// SIGTERM.
bool ask_to_quit(std::int32_t pid) { return pid > 1 && ::kill(pid, SIGTERM) == 0; }

// The order matters: open the process, read its start time, check owner and application, read the
// start time again, then signal. Without `started` the caller's row is not compared, but the other
// checks still hold.
QuitOutcome quit_process(const apps::ProcessApps& apps, std::string_view proc_root, std::int64_t pid,
                         std::optional<std::uint64_t> started, std::uint32_t uid, std::int64_t self) {
    if (pid <= 1 || pid == self || pid > INT32_MAX) return QuitOutcome::refused;
    const auto id = static_cast<std::int32_t>(pid);
    const auto process = platform::processes::open_process(id);
    if (process.state == platform::processes::Opened::gone) return QuitOutcome::gone;
    // Read after the descriptor holds the process: a start time that still matches is that process's.
    const auto start = platform::processes::start_time(proc_root, id);
    if (!start || (started && *start != *started)) return QuitOutcome::gone;
    if (!quittable_app(apps, proc_root, pid, uid, self)) return QuitOutcome::refused;
    // The checks in between went by pid; an unchanged start time shows they described the same
    // process.
    if (platform::processes::start_time(proc_root, id) != start) return QuitOutcome::gone;
    if (process.state == platform::processes::Opened::unsupported) return ask_to_quit(id) ? QuitOutcome::asked : QuitOutcome::gone;
    return platform::processes::signal_process(process.fd, SIGTERM) ? QuitOutcome::asked : QuitOutcome::gone;
}

}  // namespace vusk_core::activity
