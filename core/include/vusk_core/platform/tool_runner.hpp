// The one way to run an external tool: by its absolute path from one tool table, with argv and no shell.
// Tests point a tool's entry at a fake script. Waiting runs block the calling thread until the tool exits.
#pragma once
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vusk_core/platform/call_error.hpp>

namespace vusk_core::platform {

// The absolute path the table holds for `tool` ("xdg-open", "gdbus", "xcrun", "system_profiler", ...); the tool's
// own name under /usr/bin when the table has no entry.
[[nodiscard]] std::string tool_path(std::string_view tool);
// Points `tool` at another program (tests: a fake script). Safe from any thread.
void set_tool_path(std::string_view tool, std::string path);
// Tests: every time limit a run asks for is cut to at most `cap` (0, the default: as asked), so a fake tool that
// hangs is given up on in seconds. Runs without a limit keep none. Safe from any thread.
void set_time_limit_cap(std::chrono::milliseconds cap);

enum class Output : unsigned char {
    inherit,  // the child writes where this process writes
    discard,  // to /dev/null
    capture,  // collected (waiting runs only)
};

struct ToolResult {
    int status = 0;  // exit status; 128 + signal when a signal ended it
    std::string out;
    std::string err;
    bool timed_out = false;  // killed at the run's time limit
};

// What a waiting run may cost: a tool that hangs or floods its output cannot stall or swell the caller.
struct ToolLimits {
    std::vector<std::pair<std::string, std::string>> env;  // set in the child's environment (added or replaced)
    std::size_t max_output = 0;                            // bytes kept per stream; 0: no cap; the rest is drained
    std::chrono::milliseconds time_limit{0};               // 0: none; at the limit SIGKILL, reaped, `timed_out`
    int input = -1;                                        // the child's stdin (this descriptor, duplicated); -1: /dev/null
    int output = -1;  // the child's stdout (this descriptor, duplicated, left open here) in place of stdout_mode
};

// Starts the tool with `args` (argv[0] is the tool's path) and waits for it; stdin is /dev/null unless the limits
// give a descriptor.
// The error is the failure to start it ("posix_spawn: No such file or directory").
[[nodiscard]] CallResult<ToolResult> run_tool(std::string_view tool, std::span<const std::string> args,
                                              Output stdout_mode = Output::capture,
                                              Output stderr_mode = Output::capture);
// The same under `limits`.
[[nodiscard]] CallResult<ToolResult> run_tool(std::string_view tool, std::span<const std::string> args,
                                              const ToolLimits& limits, Output stdout_mode = Output::capture,
                                              Output stderr_mode = Output::capture);
// Starts the tool and returns at once; its exit is reaped by a detached waiter, its status never examined.
// `capture` counts as discard here.
[[nodiscard]] CallResult<void> spawn_tool(std::string_view tool, std::span<const std::string> args,
                                          Output output = Output::inherit);

}  // namespace vusk_core::platform
