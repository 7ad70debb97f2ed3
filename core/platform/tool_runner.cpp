/*
 * Runs external programs by absolute path, without a shell, and collects their output and exit
 * status. A call looks the path up in the tool table, start sets up the child's streams and
 * environment, drain reads the pipes to their end, and only then is the child waited for. The
 * run_tool calls return when the tool has ended or been killed, while spawn_tool returns at once
 * and leaves the waiting to a thread. The calls share the tool table, guarded by a mutex, and an
 * atomic cap on time limits.
 */
#include <vusk_core/platform/tool_runner.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace vusk_core::platform {

namespace {

// 0 means no cap. It can only shorten a limit that a call already has; calls without one still
// wait as long as the tool runs.
std::atomic<std::int64_t> g_limit_cap_ms{0};

// A static inside a function is built on first use, once even with several threads, so static
// initialisers elsewhere may use the table too.
std::mutex& table_lock() {
    static std::mutex lock;
    return lock;
}

// Callers must hold table_lock while they use the reference. std::less<> lets find take a
// string_view without building a string. Nothing here checks that a path exists; a missing tool
// shows up when it is started.
std::map<std::string, std::string, std::less<>>& table() {
    static std::map<std::string, std::string, std::less<>> tools{
        {"xdg-open", "/usr/bin/xdg-open"},
        {"sh", "/bin/sh"},
        {"gdbus", "/usr/bin/gdbus"},
        {"xcrun", "/usr/bin/xcrun"},
        {"system_profiler", "/usr/sbin/system_profiler"},
        // The security checks' tools, at their macOS paths (absent here, so each check's "cannot run" holds).
        {"codesign", "/usr/bin/codesign"},
        {"spctl", "/usr/sbin/spctl"},
        {"csrutil", "/usr/bin/csrutil"},
        {"fdesetup", "/usr/bin/fdesetup"},
        {"socketfilterfw", "/usr/libexec/ApplicationFirewall/socketfilterfw"},
        {"xprotect", "/usr/bin/xprotect"},
        {"sfltool", "/usr/bin/sfltool"},
        {"pluginkit", "/usr/bin/pluginkit"},
        {"tccutil", "/usr/bin/tccutil"},
        {"osascript", "/usr/bin/osascript"},
        {"launchctl", "/bin/launchctl"},
        {"systemctl", "/usr/bin/systemctl"},
        // The Linux facilities of the security checks outside /usr/bin.
        {"nft", "/usr/sbin/nft"},
        {"ufw", "/usr/sbin/ufw"},
        // System status and maintenance
        {"tmutil", "/usr/bin/tmutil"},
        {"brctl", "/usr/bin/brctl"},
        {"dscacheutil", "/usr/bin/dscacheutil"},
        {"killall", "/usr/bin/killall"},
        {"periodic", "/usr/sbin/periodic"},
        {"qlmanage", "/usr/bin/qlmanage"},
        {"atsutil", "/usr/bin/atsutil"},
        {"mdutil", "/usr/bin/mdutil"},
        {"lsregister", "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister"},
        // Their Linux facilities.
        {"pkexec", "/usr/bin/pkexec"},
        {"timeout", "/usr/bin/timeout"},
        {"resolvectl", "/usr/bin/resolvectl"},
        {"nscd", "/usr/sbin/nscd"},
        {"snapper", "/usr/bin/snapper"},
        {"run-parts", "/usr/bin/run-parts"},
        {"update-desktop-database", "/usr/bin/update-desktop-database"},
        {"update-mime-database", "/usr/bin/update-mime-database"},
        {"fc-cache", "/usr/bin/fc-cache"},
        {"localsearch", "/usr/bin/localsearch"},
        {"tracker3", "/usr/bin/tracker3"},
        {"balooctl", "/usr/bin/balooctl"},
        // Applications: Homebrew's three places.
        {"brew", "/opt/homebrew/bin/brew"},
        {"brew-usr-local", "/usr/local/bin/brew"},
        {"linuxbrew", "/home/linuxbrew/.linuxbrew/bin/brew"},
    };
    return tools;
}

// Closes the descriptors it holds when it goes out of scope.
struct Pipe {
    // -1 marks an end that is not held. Code that closes an end early must put -1 back, or the
    // destructor would close that number again, perhaps after it has been given to another file.
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

// Ties destroy to init, so start can return early on an error without leaking the actions.
struct Actions {
    posix_spawn_file_actions_t actions;
    Actions() { posix_spawn_file_actions_init(&actions); }
    ~Actions() { posix_spawn_file_actions_destroy(&actions); }
};

// Reaps the child and gives its exit code, or 128 plus the signal as shells do: SIGKILL (9) gives
// 137. -1 means the wait itself failed. The pid must not be used afterwards.
int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Capture without a descriptor falls back to /dev/null. Any other mode adds no action, so the
// child keeps our own stream. dup2 leaves the copy open across exec, although the pipe's own ends
// are close-on-exec.
void direct(Actions& a, int target, Output mode, int write_end) {
    if (mode == Output::discard || (mode == Output::capture && write_end < 0))
        posix_spawn_file_actions_addopen(&a.actions, target, "/dev/null", O_WRONLY, 0);
    else if (mode == Output::capture)
        posix_spawn_file_actions_adddup2(&a.actions, write_end, target);
}

// The inherited environment with `extra` set over it; the strings live in `storage`.
std::vector<char*> environment(const std::vector<std::pair<std::string, std::string>>& extra,
                               std::vector<std::string>& storage) {
    // Holds pointers into environ and into `storage`, not copies, so both must stay unchanged
    // until the child is started.
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string_view name(*e, eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
        bool replaced = false;
        for (const auto& [key, value] : extra) replaced = replaced || key == name;
        // The old entry is left out, so the child does not find two values for one name.
        if (!replaced) env.push_back(*e);
    }
    storage.reserve(extra.size());
    for (const auto& [key, value] : extra) storage.push_back(key + "=" + value);
    // Pointers are taken only when all strings are in: a vector that grows moves its strings, and
    // a short string keeps its characters inside the object.
    for (auto& s : storage) env.push_back(s.data());
    env.push_back(nullptr);
    return env;
}

// On success the caller owns the pid and has to wait for it, or a zombie remains. The descriptors
// passed in stay open on our side and are the caller's to close.
CallResult<pid_t> start(std::string_view tool, std::span<const std::string> args, Output out_mode, int out_fd,
                        Output err_mode, int err_fd,
                        const std::vector<std::pair<std::string, std::string>>* extra_env = nullptr, int in_fd = -1) {
    // A local copy, because argv[0] points into it until posix_spawn returns.
    const std::string path = tool_path(tool);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Actions actions;
    // Without an input descriptor the tool reads from /dev/null and meets the end at once, instead
    // of waiting on our own standard input.
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions.actions, in_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
    direct(actions, 1, out_mode, out_fd);
    direct(actions, 2, err_mode, err_fd);
    std::vector<std::string> env_storage;
    std::vector<char*> env;
    // environment always ends its list with a null pointer, so an empty vector below can only mean
    // that nothing extra was asked for.
    if (extra_env && !extra_env->empty()) env = environment(*extra_env, env_storage);
    char** envp = env.empty() ? environ : env.data();
    pid_t pid = 0;
    // posix_spawn (not posix_spawnp): the table's absolute path, no search path, no shell.
    if (const int rc = posix_spawn(&pid, path.c_str(), &actions.actions, nullptr, argv.data(), envp); rc != 0)
        return std::unexpected(CallError{"posix_spawn", rc});
    return pid;
}

using Clock = std::chrono::steady_clock;

// Reads both pipes to their end without letting either fill up, keeping at most `cap` bytes of each (0: all).
// False when `deadline` passed first.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err, std::size_t cap = 0,
           std::optional<Clock::time_point> deadline = std::nullopt) {
    // poll skips entries with a negative descriptor, so a stream that is not captured, or has
    // already ended, needs no special case.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buf[8192];
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        int timeout = -1;
        if (deadline) {
            // Rounded up, so 0.4 ms left counts as 1 ms; rounding down would give 0 and report the
            // deadline as passed too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            // The bound keeps the value within an int. A longer wait just goes round the loop
            // again and works out the time left anew.
            timeout = static_cast<int>(std::min<long long>(left, 60'000));
        }
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (ready == 0) continue;
        for (int i = 0; i < 2; ++i) {
            // When the writer has closed its end, POLLHUP may come without POLLIN; the read then
            // returns 0 and ends that stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                const auto got = static_cast<std::size_t>(n);
                // With a cap of 10, 8 bytes kept and 5 just read, room is 2 and 3 bytes are
                // dropped. Reading goes on past the cap, since a tool facing a full pipe would
                // block and never finish.
                const std::size_t room = cap == 0 ? got : cap - std::min(cap, sinks[i]->size());
                sinks[i]->append(buf, std::min(got, room));
            } else if (n == 0 || errno != EINTR) {
                // Reached at the end of the stream or on a real error; an interrupted read leaves
                // the stream open for the next round.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

// Waits for `pid` until `deadline`; nullopt when it is still running then.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
    // Looks every 2 ms without blocking, and before checking the clock, so a tool that has already
    // ended is reported even at the deadline. With nullopt the child is not reaped yet and the
    // caller still has to do it.
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        ::usleep(2'000);
    }
}

}  // namespace

// Returns a copy, so the path stays valid after the lock is released. A tool that is not in the
// table is taken from /usr/bin: "ls" gives "/usr/bin/ls".
std::string tool_path(std::string_view tool) {
    std::lock_guard lock(table_lock());
    if (auto it = table().find(tool); it != table().end()) return it->second;
    return "/usr/bin/" + std::string(tool);
}

// Adds or replaces an entry; it affects tools started afterwards, not those already running.
void set_tool_path(std::string_view tool, std::string path) {
    std::lock_guard lock(table_lock());
    table().insert_or_assign(std::string(tool), std::move(path));
}

// A negative cap is stored as 0, which turns the cap off.
void set_time_limit_cap(std::chrono::milliseconds cap) { g_limit_cap_ms.store(std::max<std::int64_t>(0, cap.count())); }

// Waits for as long as the tool runs. An error means that a pipe or the start failed; a tool that
// ran and failed is still a result, with its status set.
CallResult<ToolResult> run_tool(std::string_view tool, std::span<const std::string> args, Output stdout_mode,
                                Output stderr_mode) {
    Pipe out, err;
    // Close-on-exec matters with several threads: a tool started elsewhere at the same moment
    // would otherwise inherit the write end and keep our read from ending.
    if (stdout_mode == Output::capture && ::pipe2(out.fd, O_CLOEXEC) != 0) return last_call_error("pipe2");
    if (stderr_mode == Output::capture && ::pipe2(err.fd, O_CLOEXEC) != 0) return last_call_error("pipe2");
    auto pid = start(tool, args, stdout_mode, out.fd[1], stderr_mode, err.fd[1]);
    if (!pid) return std::unexpected(pid.error());
    // Our copies of the write ends must go, or the reads below never see the end.
    for (Pipe* p : {&out, &err})
        if (p->fd[1] >= 0) ::close(std::exchange(p->fd[1], -1));
    ToolResult result;
    // Must come before the wait: a tool that writes more than a pipe holds cannot exit until
    // someone reads.
    drain(out.fd[0], err.fd[0], result.out, result.err);
    result.status = wait_status(*pid);
    return result;
}

CallResult<ToolResult> run_tool(std::string_view tool, std::span<const std::string> args, const ToolLimits& limits,
                                Output stdout_mode, Output stderr_mode) {
    Pipe out, err;
    // The caller's own descriptor takes the tool's standard output, whatever stdout_mode says. No
    // pipe is made for it, so result.out stays empty.
    const bool given = limits.output >= 0;
    if (!given && stdout_mode == Output::capture && ::pipe2(out.fd, O_CLOEXEC) != 0) return last_call_error("pipe2");
    if (stderr_mode == Output::capture && ::pipe2(err.fd, O_CLOEXEC) != 0) return last_call_error("pipe2");
    auto pid = start(tool, args, given ? Output::capture : stdout_mode, given ? limits.output : out.fd[1],
                     stderr_mode, err.fd[1], &limits.env, limits.input);
    if (!pid) return std::unexpected(pid.error());
    for (Pipe* p : {&out, &err})
        if (p->fd[1] >= 0) ::close(std::exchange(p->fd[1], -1));
    std::optional<Clock::time_point> deadline;
    if (limits.time_limit.count() > 0) {
        auto limit = limits.time_limit;
        // A limit of 30000 ms under a cap of 200 ms becomes 200 ms.
        if (const auto cap = g_limit_cap_ms.load(); cap > 0) limit = std::min(limit, std::chrono::milliseconds(cap));
        deadline = Clock::now() + limit;
    }
    ToolResult result;
    const bool drained = drain(out.fd[0], err.fd[0], result.out, result.err, limits.max_output, deadline);
    std::optional<int> status;
    // Reading and waiting share one deadline, which also catches a tool that closes its output and
    // keeps running. If the reading ran out of time, status stays empty and the tool is killed
    // below.
    if (drained) status = deadline ? wait_until(*pid, *deadline) : std::optional<int>(wait_status(*pid));
    if (!status) {
        // A grandchild may still hold the pipes open; the tool itself is what we kill and reap.
        ::kill(*pid, SIGKILL);
        // The child has not been reaped before this point, so its pid cannot have passed to
        // another process when the signal is sent. The status is normally 137, or the tool's own
        // if it ended just before.
        result.status = wait_status(*pid);
        result.timed_out = true;
    } else {
        result.status = *status;
    }
    return result;
}

// Success means only that the tool was started; its exit status is not reported. Nobody would read
// a pipe here, so capture is treated as discard.
CallResult<void> spawn_tool(std::string_view tool, std::span<const std::string> args, Output output) {
    const Output mode = output == Output::capture ? Output::discard : output;
    auto pid = start(tool, args, mode, -1, mode, -1);
    if (!pid) return std::unexpected(pid.error());
    // The thread takes over the pid and reaps the child, so no zombie is left while this process
    // runs on.
    std::thread([p = *pid] { (void)wait_status(p); }).detach();
    return {};
}

}  // namespace vusk_core::platform
