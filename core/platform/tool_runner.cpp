#include <vusk_core/platform/tool_runner.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace vusk_core::platform {

namespace {

std::mutex& table_lock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::string, std::less<>>& table() {
    static std::map<std::string, std::string, std::less<>> tools{
        {"xdg-open", "/usr/bin/xdg-open"},
        {"gdbus", "/usr/bin/gdbus"},
        {"xcrun", "/usr/bin/xcrun"},
        {"system_profiler", "/usr/sbin/system_profiler"},
    };
    return tools;
}

// Closes the descriptors it holds when it goes out of scope.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
};

struct Actions {
    posix_spawn_file_actions_t actions;
    Actions() { posix_spawn_file_actions_init(&actions); }
    ~Actions() { posix_spawn_file_actions_destroy(&actions); }
};

int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void direct(Actions& a, int target, Output mode, int write_end) {
    if (mode == Output::discard || (mode == Output::capture && write_end < 0))
        posix_spawn_file_actions_addopen(&a.actions, target, "/dev/null", O_WRONLY, 0);
    else if (mode == Output::capture)
        posix_spawn_file_actions_adddup2(&a.actions, write_end, target);
}

CallResult<pid_t> start(std::string_view tool, std::span<const std::string> args, Output out_mode, int out_fd,
                        Output err_mode, int err_fd) {
    const std::string path = tool_path(tool);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Actions actions;
    posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
    direct(actions, 1, out_mode, out_fd);
    direct(actions, 2, err_mode, err_fd);
    pid_t pid = 0;
    // posix_spawn (not posix_spawnp): the table's absolute path, no search path, no shell.
    if (const int rc = posix_spawn(&pid, path.c_str(), &actions.actions, nullptr, argv.data(), environ); rc != 0)
        return std::unexpected(CallError{"posix_spawn", rc});
    return pid;
}

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buf[8192];
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

std::string tool_path(std::string_view tool) {
    std::lock_guard lock(table_lock());
    if (auto it = table().find(tool); it != table().end()) return it->second;
    return "/usr/bin/" + std::string(tool);
}

void set_tool_path(std::string_view tool, std::string path) {
    std::lock_guard lock(table_lock());
    table().insert_or_assign(std::string(tool), std::move(path));
}

CallResult<ToolResult> run_tool(std::string_view tool, std::span<const std::string> args, Output stdout_mode,
                                Output stderr_mode) {
    Pipe out, err;
    if (stdout_mode == Output::capture && ::pipe2(out.fd, O_CLOEXEC) != 0) return last_call_error("pipe2");
    if (stderr_mode == Output::capture && ::pipe2(err.fd, O_CLOEXEC) != 0) return last_call_error("pipe2");
    auto pid = start(tool, args, stdout_mode, out.fd[1], stderr_mode, err.fd[1]);
    if (!pid) return std::unexpected(pid.error());
    // Our copies of the write ends must go, or the reads below never see the end.
    for (Pipe* p : {&out, &err})
        if (p->fd[1] >= 0) ::close(std::exchange(p->fd[1], -1));
    ToolResult result;
    drain(out.fd[0], err.fd[0], result.out, result.err);
    result.status = wait_status(*pid);
    return result;
}

CallResult<void> spawn_tool(std::string_view tool, std::span<const std::string> args, Output output) {
    const Output mode = output == Output::capture ? Output::discard : output;
    auto pid = start(tool, args, mode, -1, mode, -1);
    if (!pid) return std::unexpected(pid.error());
    std::thread([p = *pid] { (void)wait_status(p); }).detach();
    return {};
}

}  // namespace vusk_core::platform
