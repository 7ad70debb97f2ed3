// The process table under /proc: which processes run and what each one runs. Reads below a root that tests
// move (roots.hpp, place "proc"); every call lists anew, and a process that ends meanwhile is simply missing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/fd.hpp>

namespace vusk_core::platform::processes {

// "/proc", or the fixture tree's proc folder in tests.
[[nodiscard]] std::string proc_root();

// The numeric entries of `proc_root` (the process ids), in directory order.
[[nodiscard]] std::vector<std::int32_t> list_pids(std::string_view proc_root);
// The folder of one process: "<proc_root>/<pid>".
[[nodiscard]] std::string folder_of(std::string_view proc_root, std::int32_t pid);
// Where the process's "exe" link points; none when it cannot be read (another user's process, a kernel thread).
[[nodiscard]] std::optional<std::string> executable(std::string_view proc_root, std::int32_t pid);
// When the process started, in clock ticks after boot (its stat's field 22): with the pid, which process it is.
// None when it has ended or cannot be read.
[[nodiscard]] std::optional<std::uint64_t> start_time(std::string_view proc_root, std::int32_t pid);

// A descriptor that stays with the one process that had `pid` when it was opened, however the pid is used after.
enum class Opened { open, gone, unsupported };
struct ProcessFd {
    Opened state = Opened::gone;
    vusk_base::Fd fd;
};
[[nodiscard]] ProcessFd open_process(std::int32_t pid);
// Sends `signal` to that very process; false when it has ended meanwhile or may not be signalled.
[[nodiscard]] bool signal_process(const vusk_base::Fd& process, int signal);

}  // namespace vusk_core::platform::processes
