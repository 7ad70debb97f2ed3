// The process and system statistics reader: processor times, memory, swap, network and disk counters, memory
// pressure, load and boot time from /proc, and the process table from /proc/PID. Parsers are pure and tested on
// fixture text; the reader reads below a root that tests point at a fixture tree. Not thread-safe.
#pragma once
#include <dirent.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <vusk_base/fd.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::platform::proc {

// Jiffies of one processor line of /proc/stat.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};
struct StatFile {
    std::vector<CpuTimes> cores;        // the "cpuN" lines in file order
    std::optional<std::int64_t> btime;  // boot time, seconds since 1970
};
[[nodiscard]] StatFile parse_stat(std::string_view text);
// Percent busy between two readings of one processor, 0 to 100.
[[nodiscard]] float busy_percent(const CpuTimes& before, const CpuTimes& now);

// /proc/meminfo as bytes by key ("MemTotal", "AnonPages", ...); values given in kB are multiplied by 1024.
[[nodiscard]] std::unordered_map<std::string, std::uint64_t> parse_meminfo(std::string_view text);

struct NetCounter {
    std::string name;
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};
[[nodiscard]] std::vector<NetCounter> parse_net_dev(std::string_view text);

struct DiskCounter {
    std::string name;
    std::uint64_t read = 0;     // bytes (sectors x 512)
    std::uint64_t written = 0;  // bytes
};
[[nodiscard]] std::vector<DiskCounter> parse_diskstats(std::string_view text);
// False for the virtual block devices (loop, ram, zram, dm-, md) whose traffic is another disk's.
[[nodiscard]] bool is_physical_disk_name(std::string_view name);

// The pressure level from /proc/pressure/memory's "some avg10": under 10 -> 1, under 40 -> 2, else 4; 0 unreadable.
[[nodiscard]] std::uint32_t pressure_level(std::string_view text);
// The three load averages of /proc/loadavg; none when unreadable.
[[nodiscard]] std::optional<std::array<double, 3>> parse_loadavg(std::string_view text);

// The fields of /proc/PID/stat the activity view uses.
struct PidStat {
    std::string name;          // between the outer parentheses
    std::uint64_t ticks = 0;   // utime + stime
    std::uint64_t rss_pages = 0;  // the kernel's quick count, below what ps shows: see parse_statm_resident
    std::uint64_t start = 0;      // clock ticks after boot the process started: with the pid, who it is
};
[[nodiscard]] std::optional<PidStat> parse_pid_stat(std::string_view text);
// The real user id of a /proc/PID/status text ("Uid:" first field).
[[nodiscard]] std::optional<std::uint32_t> parse_status_uid(std::string_view text);
// The resident pages of a /proc/PID/statm text (its second figure), as ps counts a process's memory.
[[nodiscard]] std::optional<std::uint64_t> parse_statm_resident(std::string_view text);
// The process's whole name where its comm (cut by the kernel at 15 bytes) is the start of one: the executable's
// file name, else that of the command line's first word (a NUL-separated cmdline text); else the comm.
[[nodiscard]] std::string whole_name(std::string_view comm, const std::optional<std::string>& exe, std::string_view cmdline);

// One process of the table after a refresh.
struct Process {
    std::uint32_t pid = 0;
    std::string name;                 // raw bytes
    std::optional<std::string> exe;   // read once per pid; none when it cannot be read
    std::optional<std::uint32_t> uid; // real uid, read once per pid
    float cpu = 0;                    // percent of one core since the previous refresh (0 when new)
    std::uint64_t memory = 0;         // resident bytes
    std::uint64_t start = 0;          // start time in clock ticks after boot (stat's field 22)
};

// Reads everything the sampler needs below `proc_root` and `sys_root`, keeping the previous counters.
class Reader {
public:
    Reader(std::string proc_root, std::string sys_root);

    void refresh_cpu();
    [[nodiscard]] const std::vector<float>& cores() const { return core_percent_; }
    [[nodiscard]] float cpu() const;
    [[nodiscard]] std::optional<std::int64_t> boot_time() const { return btime_; }

    void refresh_memory();
    [[nodiscard]] const std::unordered_map<std::string, std::uint64_t>& memory() const { return meminfo_; }
    // Bytes the compressed-memory store holds: zswap's pool, else zram's mem_used_total.
    [[nodiscard]] std::uint64_t compressed() const;

    // Interfaces with their counters now and at the previous refresh (new ones start with both equal).
    struct Interface {
        NetCounter now;
        NetCounter before;
    };
    void refresh_network();
    [[nodiscard]] const std::vector<Interface>& interfaces() const { return interfaces_; }

    struct Disk {
        DiskCounter now;
        DiskCounter before;  // zero counters when first seen
    };
    void refresh_disks();
    [[nodiscard]] const std::vector<Disk>& disks() const { return disks_; }

    [[nodiscard]] std::uint32_t pressure() const;
    [[nodiscard]] std::optional<std::array<double, 3>> load() const;

    // The process table; owner and executable read once per pid, ticks and memory every time.
    // `elapsed` seconds since the previous refresh turn tick deltas into percent.
    void refresh_processes(double elapsed);
    [[nodiscard]] const std::vector<Process>& processes() const { return processes_; }

private:
    [[nodiscard]] std::string read(std::string_view relative) const;  // below proc_root_; "" when unreadable
    [[nodiscard]] bool whole_disk(std::string_view name) const;

    std::string proc_root_;
    std::string sys_root_;
    std::vector<CpuTimes> core_times_;
    std::vector<float> core_percent_;
    std::optional<std::int64_t> btime_;
    std::unordered_map<std::string, std::uint64_t> meminfo_;
    std::vector<Interface> interfaces_;
    std::vector<Disk> disks_;
    bool disks_seen_ = false;
    struct Known {
        std::optional<std::string> exe;
        std::string comm;  // stat's name at the last reading, which changes when the process runs another program
        std::string name;  // the whole name found for it
        std::optional<std::uint32_t> uid;
        std::uint64_t ticks = 0;
        std::uint64_t generation = 0;
        // The pid's stat file kept open, read again from its start each refresh: no path walk per process.
        // A read that fails means the process ended, even when a new one took the pid since.
        vusk_base::Fd stat;
        vusk_base::Fd statm;  // kept open beside it, for the resident pages
        std::uint64_t start = 0;
        // The descriptors it keeps open.
        [[nodiscard]] std::size_t held() const { return (stat.get() >= 0 ? 1u : 0u) + (statm.get() >= 0 ? 1u : 0u); }
    };
    struct CloseDir {
        void operator()(DIR* dir) const;
    };
    std::unique_ptr<DIR, CloseDir> proc_dir_;  // opened at the first process refresh
    std::size_t open_stats_ = 0;  // descriptors kept in `known_`, within a share of the process's limit
    std::unordered_map<std::uint32_t, Known> known_;
    std::uint64_t generation_ = 0;
    std::vector<Process> processes_;
    long ticks_per_second_;
    long page_size_;
};

// A whole file read below a root; "" when it cannot be read. Reads /proc files of size 0 correctly.
[[nodiscard]] std::string read_small(const std::string& path);

}  // namespace vusk_core::platform::proc
