// Many statx calls in flight per reader thread: io_uring's IORING_OP_STATX relative to a folder's descriptor.
// A cold walk is bound by how many metadata reads the disk sees at once, not by processor time. Each thread keeps
// its own ring; where the system refuses io_uring the thread says so once and the caller keeps its statx loop.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace vusk_core::platform {

// Requests in flight per ring unless QUINDLE_STATX_DEPTH says otherwise (benchmarks: 1..4096; 0 keeps every
// thread on its statx loop).
inline constexpr unsigned STATX_RING_DEPTH = 64;

// Called once per name with its index in `names`, 0 or the errno of that statx, and the answer (valid when 0).
// Completions come in any order.
using StatxDone = void (*)(void* context, std::size_t index, int code, const struct statx& answer);

// Stats every name relative to `dir_fd` with AT_SYMLINK_NOFOLLOW (no automount) and the `wanted` mask.
// False: this thread cannot use io_uring (no ring, or the kernel or file system refuses the operation with
// EINVAL/EOPNOTSUPP/ENOSYS); the thread stays off the ring from then on, and the caller must stat the whole
// batch itself, because some names may have been reported already.
[[nodiscard]] bool ring_statx(int dir_fd, std::span<const char* const> names, unsigned wanted, StatxDone done,
                              void* context);

// Test seam: how the ring behaves on threads that have not decided yet (and, for `refuse_op`, on every thread).
enum class RingSeam : unsigned char {
    normal,
    refuse_setup,  // the ring cannot be made, as under a seccomp filter or an old kernel
    refuse_op,     // every statx completion answers EINVAL, as a kernel without IORING_OP_STATX does
};
void set_ring_seam(RingSeam seam);
// How many statx answers the rings of all threads have given so far (tests and benchmarks).
[[nodiscard]] std::uint64_t ring_answers();

}  // namespace vusk_core::platform
