// The readers of /proc texts (stat, meminfo, net/dev, diskstats, pressure, loadavg, a process's stat and
// status, swaps): the first byte picks one, the rest is its text. Any text gives an answer, never a crash.
#include <cstddef>
#include <cstdint>

#include <vusk_core/platform/proc_stats.hpp>
#include <vusk_core/sysdata.hpp>

#include "fuzz_support.hpp"

namespace proc = vusk_core::platform::proc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [way, text] = quindle_fuzz::pick(data, size, 9);
    switch (way) {
        case 0: (void)proc::parse_stat(text); break;
        case 1: (void)proc::parse_meminfo(text); break;
        case 2: (void)proc::parse_net_dev(text); break;
        case 3: (void)proc::parse_diskstats(text); break;
        case 4: (void)proc::pressure_level(text); break;
        case 5: (void)proc::parse_loadavg(text); break;
        case 6: (void)proc::parse_pid_stat(text); break;
        case 7: (void)proc::parse_status_uid(text); break;
        default:
            for (const auto& name : vusk_core::sysdata::parse_swaps(text)) FUZZ_CHECK(name.size() <= text.size());
    }
    return 0;
}
