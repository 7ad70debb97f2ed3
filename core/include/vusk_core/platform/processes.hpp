// The process table under /proc: which processes run and what each one runs. Reads below a root that tests
// move (roots.hpp, place "proc"); every call lists anew, and a process that ends meanwhile is simply missing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::platform::processes {

// "/proc", or the fixture tree's proc folder in tests.
[[nodiscard]] std::string proc_root();

// The numeric entries of `proc_root` (the process ids), in directory order.
[[nodiscard]] std::vector<std::int32_t> list_pids(std::string_view proc_root);
// The folder of one process: "<proc_root>/<pid>".
[[nodiscard]] std::string folder_of(std::string_view proc_root, std::int32_t pid);
// Where the process's "exe" link points; none when it cannot be read (another user's process, a kernel thread).
[[nodiscard]] std::optional<std::string> executable(std::string_view proc_root, std::int32_t pid);

}  // namespace vusk_core::platform::processes
