#include <vusk_core/platform/thread_priority.hpp>

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace vusk_core::platform {

// On Linux a nice value belongs to each thread: PRIO_PROCESS with a thread id sets that thread alone.
int this_thread_nice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return errno == 0 ? nice : 0;
}

bool lower_this_thread(int steps) {
    const int target = std::min(19, this_thread_nice() + std::max(0, steps));
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), target) == 0;
}

long this_thread_sleeps() {
    struct rusage usage{};
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

}  // namespace vusk_core::platform
