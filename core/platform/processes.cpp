/*
 * Reads process details from a proc folder the caller names, and opens and signals processes
 * through pidfds. The readers turn a missing or unreadable entry into an empty result, because a
 * process may exit between being listed and being looked at. The pidfd calls take no folder and
 * act on the running kernel, whatever root the pid was read from.
 */
#include <vusk_core/platform/processes.hpp>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <climits>

#include <vusk_core/platform/proc_stats.hpp>
#include <vusk_core/platform/roots.hpp>

namespace vusk_core::platform::processes {

std::string proc_root() { return rooted("proc", "/proc"); }

std::vector<std::int32_t> list_pids(std::string_view proc_root) {
    std::vector<std::int32_t> out;
    const std::string root(proc_root);
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        // Needed because from_chars stops at the first non-digit and would accept "12ab" as 12.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t v = 0;
        // Parsing into 64 bits lets 2147483648 through to the range check, which drops it; longer
        // digit strings that overflow even that fail through r.ec.
        const auto r = std::from_chars(name.data(), name.data() + name.size(), v);
        if (r.ec == std::errc{} && v <= static_cast<std::uint64_t>(INT32_MAX)) out.push_back(static_cast<std::int32_t>(v));
    }
    ::closedir(dir);
    return out;
}

std::string folder_of(std::string_view proc_root, std::int32_t pid) {
    std::string out(proc_root);
    out += '/';
    out += std::to_string(pid);
    return out;
}

std::optional<std::string> executable(std::string_view proc_root, std::int32_t pid) {
    char buf[4096];
    const auto n = ::readlink((folder_of(proc_root, pid) + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    // readlink writes no terminator, so the returned length bounds the string.
    return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::uint64_t> start_time(std::string_view proc_root, std::int32_t pid) {
    const auto stat = proc::parse_pid_stat(proc::read_small(folder_of(proc_root, pid) + "/stat"));
    if (!stat) return std::nullopt;
    return stat->start;
}

ProcessFd open_process(std::int32_t pid) {
    if (pid <= 0) return {};
    // Debian 12's kernel has pidfd_open (5.3) and pidfd_send_signal (5.1); its C library wraps neither.
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
    if (fd >= 0) return {Opened::open, vusk_base::Fd(static_cast<int>(fd))};
    return {errno == ENOSYS ? Opened::unsupported : Opened::gone, vusk_base::Fd()};
}

// A pidfd stays tied to one process, so a reused pid number cannot receive the signal.
bool signal_process(const vusk_base::Fd& process, int signal) {
    return process.get() >= 0 && ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0u) == 0;
}

}  // namespace vusk_core::platform::processes
