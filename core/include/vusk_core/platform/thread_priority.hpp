// The priority of a worker thread against the rest of the machine, the window's threads above all.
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

}  // namespace vusk_core::platform
