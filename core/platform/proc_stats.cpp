#include <vusk_core/platform/proc_stats.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <span>

#include <vusk_base/text.hpp>
#include <vusk_base/fd.hpp>
#include <vusk_base/fs/atomic_write.hpp>

namespace vusk_core::platform::proc {

namespace {

std::string_view trim(std::string_view s) { return vusk_base::text::trim(s, " \t\r\n"); }

// The next word of `line` from `at` (blanks between words skipped); empty at the end.
std::string_view next_word(std::string_view line, std::size_t& at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const auto start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    return line.substr(start, at - start);
}

// Splits at runs of blanks.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size())
        if (const auto w = next_word(line, at); !w.empty()) out.push_back(w);
    return out;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

std::optional<std::uint64_t> number(std::string_view s) {
    std::uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> real(std::string_view s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string read_small(const std::string& path) {
    // A fixture gone wrong (a FIFO, a huge file) never blocks the sampler nor eats memory.
    auto text = vusk_base::fs::read_regular_file(path, std::size_t{16} << 20);
    return text ? std::move(*text) : std::string();
}

StatFile parse_stat(std::string_view text) {
    StatFile out;
    for_each_line(text, [&](std::string_view line) {
        const auto w = words(line);
        if (w.empty()) return;
        if (w[0] == "btime" && w.size() >= 2) {
            if (auto v = number(w[1]); v && *v <= static_cast<std::uint64_t>(INT64_MAX))
                out.btime = static_cast<std::int64_t>(*v);
            return;
        }
        if (w[0].size() <= 3 || !w[0].starts_with("cpu") || !all_digits(w[0].substr(3))) return;
        CpuTimes t;
        // user nice system idle iowait irq softirq steal (guest time is already inside user and nice)
        for (std::size_t i = 1; i < w.size() && i <= 8; ++i) {
            const auto v = number(w[i]).value_or(0);
            t.total = saturating_add(t.total, v);
            if (i != 4 && i != 5) t.busy = saturating_add(t.busy, v);
        }
        out.cores.push_back(t);
    });
    return out;
}

float busy_percent(const CpuTimes& before, const CpuTimes& now) {
    if (now.total <= before.total || now.busy < before.busy) return 0.0f;
    const double pct = 100.0 * static_cast<double>(now.busy - before.busy) / static_cast<double>(now.total - before.total);
    return static_cast<float>(std::clamp(pct, 0.0, 100.0));
}

std::unordered_map<std::string, std::uint64_t> parse_meminfo(std::string_view text) {
    std::unordered_map<std::string, std::uint64_t> out;
    for_each_line(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto w = words(line.substr(colon + 1));
        if (w.empty()) return;
        const auto v = number(w[0]);
        if (!v) return;
        out[std::string(line.substr(0, colon))] = (w.size() >= 2 && w[1] == "kB") ? saturating_mul(*v, 1024) : *v;
    });
    return out;
}

std::vector<NetCounter> parse_net_dev(std::string_view text) {
    std::vector<NetCounter> out;
    for_each_line(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto name = trim(line.substr(0, colon));
        const auto w = words(line.substr(colon + 1));
        // receive: bytes packets errs drop fifo frame compressed multicast; transmit: bytes ...
        if (name.empty() || w.size() < 9) return;
        const auto rx = number(w[0]);
        const auto tx = number(w[8]);
        if (!rx || !tx) return;
        out.push_back({std::string(name), *rx, *tx});
    });
    return out;
}

std::vector<DiskCounter> parse_diskstats(std::string_view text) {
    std::vector<DiskCounter> out;
    for_each_line(text, [&](std::string_view line) {
        const auto w = words(line);
        // major minor name reads merged sectors_read ms writes merged sectors_written ...
        if (w.size() < 10) return;
        const auto rd = number(w[5]);
        const auto wr = number(w[9]);
        if (!rd || !wr) return;
        out.push_back({std::string(w[2]), saturating_mul(*rd, 512), saturating_mul(*wr, 512)});
    });
    return out;
}

bool is_physical_disk_name(std::string_view name) {
    for (const std::string_view prefix : {"loop", "ram", "zram", "dm-", "md"})
        if (name.starts_with(prefix)) return false;
    return !name.empty();
}

std::uint32_t pressure_level(std::string_view text) {
    std::optional<double> avg10;
    for_each_line(text, [&](std::string_view line) {
        const auto w = words(line);
        if (w.size() < 2 || w[0] != "some" || !w[1].starts_with("avg10=")) return;
        avg10 = real(w[1].substr(6));
    });
    if (!avg10 || *avg10 < 0) return 0;
    if (*avg10 < 10) return 1;
    if (*avg10 < 40) return 2;
    return 4;
}

std::optional<std::array<double, 3>> parse_loadavg(std::string_view text) {
    const auto w = words(trim(text));
    if (w.size() < 3) return std::nullopt;
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = real(w[i]);
        if (!v) return std::nullopt;
        out[i] = *v;
    }
    return out;
}

std::optional<PidStat> parse_pid_stat(std::string_view text) {
    // pid (comm) state ...: comm may hold blanks and parentheses, so the last ')' ends it.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    // after comm: state(0) ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime(11) stime(12) ...
    // starttime is field 22 of the whole line, index 19 here, and rss field 24, index 21. Read in place: this runs
    // for every process every second.
    std::array<std::string_view, 22> w;
    std::string_view rest = trim(text.substr(close + 1));
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < w.size() && at < rest.size())
        if (const auto word = next_word(rest, at); !word.empty()) w[count++] = word;
    if (count < w.size()) return std::nullopt;
    const auto utime = number(w[11]);
    const auto stime = number(w[12]);
    const auto rss = number(w[21]);
    const auto start = number(w[19]);
    if (!utime || !stime || !rss || !start) return std::nullopt;
    PidStat out;
    out.name = std::string(text.substr(open + 1, close - open - 1));
    out.ticks = saturating_add(*utime, *stime);
    out.rss_pages = *rss;
    out.start = *start;
    return out;
}

std::optional<std::uint64_t> parse_statm_resident(std::string_view text) {
    std::size_t at = 0;
    if (next_word(text, at).empty()) return std::nullopt;
    return number(trim(next_word(text, at)));
}

std::string whole_name(std::string_view comm, const std::optional<std::string>& exe, std::string_view cmdline) {
    // TASK_COMM_LEN less its NUL: only a comm of this length may have been cut.
    constexpr std::size_t COMM_MAX = 15;
    if (comm.size() < COMM_MAX) return std::string(comm);
    const auto file_name = [](std::string_view path) {
        const auto slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    };
    if (exe) {
        // The kernel marks an executable replaced since it started.
        std::string_view path = *exe;
        if (path.ends_with(" (deleted)")) path.remove_suffix(10);
        if (const auto name = file_name(path); name.size() > comm.size() && name.starts_with(comm)) return std::string(name);
    }
    const auto first = file_name(cmdline.substr(0, cmdline.find('\0')));
    if (first.size() > comm.size() && first.starts_with(comm)) return std::string(first);
    return std::string(comm);
}

std::optional<std::uint32_t> parse_status_uid(std::string_view text) {
    std::optional<std::uint32_t> out;
    for_each_line(text, [&](std::string_view line) {
        if (out || !line.starts_with("Uid:")) return;
        const auto w = words(line.substr(4));
        if (w.empty()) return;
        if (auto v = number(w[0]); v && *v <= UINT32_MAX) out = static_cast<std::uint32_t>(*v);
    });
    return out;
}

Reader::Reader(std::string proc_root, std::string sys_root)
    : proc_root_(std::move(proc_root)), sys_root_(std::move(sys_root)) {
    ticks_per_second_ = ::sysconf(_SC_CLK_TCK);
    if (ticks_per_second_ <= 0) ticks_per_second_ = 100;
    page_size_ = ::sysconf(_SC_PAGESIZE);
    if (page_size_ <= 0) page_size_ = 4096;
}

std::string Reader::read(std::string_view relative) const { return read_small(proc_root_ + std::string(relative)); }

void Reader::refresh_cpu() {
    auto stat = parse_stat(read("/stat"));
    if (stat.btime) btime_ = stat.btime;
    if (stat.cores.empty()) return;  // keep the last figures rather than report an idle machine
    std::vector<float> pct(stat.cores.size(), 0.0f);
    for (std::size_t i = 0; i < stat.cores.size(); ++i)
        if (i < core_times_.size()) pct[i] = busy_percent(core_times_[i], stat.cores[i]);
    core_times_ = std::move(stat.cores);
    core_percent_ = std::move(pct);
}

float Reader::cpu() const {
    if (core_percent_.empty()) return 0.0f;
    double sum = 0;
    for (float p : core_percent_) sum += p;
    return static_cast<float>(sum / static_cast<double>(core_percent_.size()));
}

void Reader::refresh_memory() {
    auto info = parse_meminfo(read("/meminfo"));
    if (!info.empty()) meminfo_ = std::move(info);
}

std::uint64_t Reader::compressed() const {
    if (auto it = meminfo_.find("Zswap"); it != meminfo_.end() && it->second > 0) return it->second;
    std::uint64_t total = 0;
    const std::string block = sys_root_ + "/block";
    if (DIR* dir = ::opendir(block.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (!name.starts_with("zram")) continue;
            // mm_stat: orig_data_size compr_data_size mem_used_total ...
            const std::string stat = read_small(block + "/" + std::string(name) + "/mm_stat");
            const auto w = words(trim(stat));
            if (w.size() >= 3) total = saturating_add(total, number(w[2]).value_or(0));
        }
        ::closedir(dir);
    }
    return total;
}

void Reader::refresh_network() {
    auto counters = parse_net_dev(read("/net/dev"));
    std::vector<Interface> next;
    next.reserve(counters.size());
    for (auto& c : counters) {
        const auto old = std::find_if(interfaces_.begin(), interfaces_.end(),
                                      [&](const Interface& i) { return i.now.name == c.name; });
        Interface i{c, old == interfaces_.end() ? c : old->now};
        next.push_back(std::move(i));
    }
    interfaces_ = std::move(next);
}

bool Reader::whole_disk(std::string_view name) const {
    if (!is_physical_disk_name(name)) return false;
    struct stat st{};
    const std::string block = sys_root_ + "/block";
    if (::stat(block.c_str(), &st) != 0) return true;  // no /sys to ask: every listed name counts
    return ::stat((block + "/" + std::string(name)).c_str(), &st) == 0;
}

void Reader::refresh_disks() {
    auto counters = parse_diskstats(read("/diskstats"));
    std::vector<Disk> next;
    for (auto& c : counters) {
        if (!whole_disk(c.name)) continue;
        const auto old = std::find_if(disks_.begin(), disks_.end(), [&](const Disk& d) { return d.now.name == c.name; });
        DiskCounter before{c.name, 0, 0};
        if (old != disks_.end()) before = old->now;
        next.push_back({std::move(c), std::move(before)});
    }
    disks_ = std::move(next);
}

std::uint32_t Reader::pressure() const { return pressure_level(read("/pressure/memory")); }

std::optional<std::array<double, 3>> Reader::load() const { return parse_loadavg(read("/loadavg")); }

namespace {

// Descriptors the process table may keep open: a quarter of the soft limit, so the rest of the program keeps
// what it needs, and never more than 8,192.
std::size_t stat_budget() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<std::size_t>(std::min<rlim_t>(r.rlim_cur / 4, 8192));
}

// What one read from the start of an open file gives; none when the process is gone or the file is empty.
// procfs answers a small file whole in one read, and asking again for its end would make the kernel write the
// text a second time.
std::optional<std::string_view> read_start(int fd, std::span<char> buf) {
    for (;;) {
        const auto n = ::pread(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        return std::string_view(buf.data(), static_cast<std::size_t>(n));
    }
}

// A stat text that fits the buffer; a full buffer may have been cut short.
std::optional<std::string_view> read_whole(int fd, std::span<char> buf) {
    const auto text = read_start(fd, buf);
    if (!text || text->size() == buf.size()) return std::nullopt;
    return text;
}

// "PID/name" relative to the /proc folder, written into a fixed buffer: nothing allocated per process.
class PidPath {
public:
    explicit PidPath(std::uint32_t pid) {
        const auto r = std::to_chars(text_, text_ + 10, pid);
        *r.ptr = '/';
        name_ = r.ptr + 1;
    }
    const char* operator()(std::string_view name) {
        std::memcpy(name_, name.data(), name.size());
        name_[name.size()] = '\0';
        return text_;
    }

private:
    char text_[24];  // 10 digits, '/', the longest name ("cmdline") and the end
    char* name_;
};

// Resident pages as ps counts them (statm, through the kept descriptor or opened for this once); stat's own quick
// count where statm cannot be read.
std::uint64_t resident_pages(const vusk_base::Fd& kept, int proc_fd, PidPath& at, const PidStat& stat, std::span<char> buf) {
    const vusk_base::Fd opened(kept.get() >= 0 ? -1 : ::openat(proc_fd, at("statm"), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const int fd = kept.get() >= 0 ? kept.get() : opened.get();
    if (fd >= 0)
        if (const auto text = read_start(fd, buf))
            if (const auto pages = parse_statm_resident(*text)) return *pages;
    return stat.rss_pages;
}

}  // namespace

void Reader::CloseDir::operator()(DIR* dir) const { ::closedir(dir); }

void Reader::refresh_processes(double elapsed) {
    ++generation_;
    processes_.clear();
    const double tick_span = std::max(elapsed, 0.001) * static_cast<double>(ticks_per_second_);
    const std::size_t budget = stat_budget();
    // The /proc folder stays open: each refresh lists it again from its start, and every file of a process is
    // opened relative to it, so no whole path is walked per file.
    if (!proc_dir_) proc_dir_.reset(::opendir(proc_root_.c_str()));
    DIR* dir = proc_dir_.get();
    if (!dir) return;
    ::rewinddir(dir);
    const int proc_fd = ::dirfd(dir);
    char buf[4096];
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry = e->d_name;
        if (entry.empty() || entry.size() > 10 || !all_digits(entry)) continue;
        std::uint64_t value = 0;
        std::from_chars(entry.data(), entry.data() + entry.size(), value);
        if (value > static_cast<std::uint64_t>(INT32_MAX)) continue;
        const auto pid = static_cast<std::uint32_t>(value);
        PidPath at(pid);
        auto [it, fresh] = known_.try_emplace(pid);
        Known& k = it->second;
        std::optional<PidStat> stat;
        if (k.stat.get() >= 0) {
            if (const auto text = read_whole(k.stat.get(), buf)) stat = parse_pid_stat(*text);
            // Ended since the last refresh; anything at this pid now is another process (a new start time tells
            // it too, where the kernel let the old file read on).
            if (!stat || stat->start != k.start) {
                open_stats_ -= k.held();
                k = Known{};
                fresh = true;
                stat.reset();
            }
        }
        if (!stat) {
            vusk_base::Fd fd(::openat(proc_fd, at("stat"), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (fd) {
                if (const auto text = read_whole(fd.get(), buf)) stat = parse_pid_stat(*text);
                if (stat && open_stats_ + 2 <= budget) {
                    k.stat = std::move(fd);
                    k.statm = vusk_base::Fd(::openat(proc_fd, at("statm"), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
                    open_stats_ += k.held();
                }
            }
        }
        if (!stat) {
            open_stats_ -= k.held();
            known_.erase(it);
            continue;
        }
        if (!fresh && stat->start != k.start) {
            // Another process took the pid since a reading without a kept descriptor.
            k.exe.reset();
            k.uid.reset();
            k.ticks = 0;
            fresh = true;
        }
        Process p;
        p.pid = pid;
        if (fresh || stat->name != k.comm) {
            // Executable and whole name once per pid and again after it runs another program (its comm changes):
            // the link, and the command line only where the comm may have been cut.
            char link[4096];
            const auto n = ::readlinkat(proc_fd, at("exe"), link, sizeof link);
            if (n > 0 && static_cast<std::size_t>(n) < sizeof link) k.exe = std::string(link, static_cast<std::size_t>(n));
            std::string_view cmdline;
            const vusk_base::Fd command(stat->name.size() >= 15 ? ::openat(proc_fd, at("cmdline"), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1);
            if (command)
                if (const auto text = read_start(command.get(), buf)) cmdline = *text;
            k.name = whole_name(stat->name, k.exe, cmdline);
            k.comm = stat->name;
        }
        if (fresh) {
            // The owner once per pid: the status text's first lines in one read.
            if (const vusk_base::Fd status(::openat(proc_fd, at("status"), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)); status)
                if (const auto text = read_start(status.get(), buf)) k.uid = parse_status_uid(*text);
            k.start = stat->start;
        } else if (stat->ticks >= k.ticks) {
            p.cpu = static_cast<float>(100.0 * static_cast<double>(stat->ticks - k.ticks) / tick_span);
        }
        k.ticks = stat->ticks;
        k.generation = generation_;
        p.name = k.name;
        p.exe = k.exe;
        p.uid = k.uid;
        p.start = k.start;
        p.memory = saturating_mul(resident_pages(k.statm, proc_fd, at, *stat, buf), static_cast<std::uint64_t>(page_size_));
        processes_.push_back(std::move(p));
    }
    std::erase_if(known_, [&](const auto& entry) {
        if (entry.second.generation == generation_) return false;
        open_stats_ -= entry.second.held();
        return true;
    });
}

}  // namespace vusk_core::platform::proc
