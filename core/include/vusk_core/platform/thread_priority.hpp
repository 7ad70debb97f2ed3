// The priority of a worker thread against the rest of the machine, the window's threads above all, and whether a
// slow thread waited or only lacked a processor.
#pragma once

namespace vusk_core::platform {

// The steps a scan's readers and read-ahead workers take below the window.
inline constexpr int BULK_NICE = 10;

// Lowers the calling thread's scheduling priority by `steps` nice levels (at most to the lowest), never its
// process's or other threads'. For threads that do bulk work while a person waits on the window: with the cores
// full, the window still gets them first. False when the system refused.
bool lower_this_thread(int steps);

// The calling thread's nice value.
int this_thread_nice();

// Times the calling thread gave up its processor to wait (on the disk, a lock, ...) so far. A stretch of work that
// was slow while this did not move was slow for want of a processor, not for the disk.
[[nodiscard]] long this_thread_sleeps();

}  // namespace vusk_core::platform
