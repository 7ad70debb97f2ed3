// Many statx calls in flight per reader thread: io_uring's IORING_OP_STATX relative to a folder's descriptor.
// A cold walk is bound by how many metadata reads the disk sees at once, not by processor time. Each thread keeps
// its own ring; where the system refuses io_uring the thread says so once and the caller keeps its statx loop.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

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

// Fewer names than this are stated one after the other: the ring's round trip costs more than it saves.
// QUINDLE_STATX_MIN_BATCH overrides it (benchmarks).
inline constexpr std::size_t STATX_RING_MIN_BATCH = 4;
[[nodiscard]] std::size_t ring_min_batch();
void set_ring_min_batch(std::size_t names);  // tests

// The caller's own statx of one name: 0 or the errno.
using StatOne = int (*)(void* context, const char* name, struct statx& answer);

// Stats every name of one folder into `answers`/`codes` (0 or the errno), index by index, with `one` where the
// entries answer at memory speed, and through the thread's ring once they wait on the disk: the names after the
// first (which reads its part of the inode table for its neighbours too) are timed, and when they answer slower
// than `ring_pace_ns()` each while the thread slept, the rest of the batch goes in flight together
// (each warm statx through io_uring costs a hand-over to a kernel worker, so a warm walk stays on its loop).
// Without `use_ring`, or wherever the ring is refused, every name goes through `one`.
void stat_names(int dir_fd, std::span<const char* const> names, unsigned wanted, bool use_ring,
                std::span<struct statx> answers, std::span<int> codes, StatOne one, void* one_context);

template <class One>
void stat_names(int dir_fd, std::span<const char* const> names, unsigned wanted, bool use_ring,
                std::span<struct statx> answers, std::span<int> codes, One&& one) {
    stat_names(dir_fd, names, wanted, use_ring, answers, codes,
               [](void* context, const char* name, struct statx& answer) {
                   return (*static_cast<std::remove_reference_t<One>*>(context))(name, answer);
               },
               &one);
}

// When a batch may go to the ring: `on`; at `fewest` names or more; once the names after the first answer slower
// than `pace_ns` each (0: at once) and the thread slept meanwhile (only slow, it lacked a processor).
struct RingUse {
    bool on;
    std::uint64_t pace_ns;
    std::size_t fewest;
};

// The same road answer by answer, with the caller's own rule for the ring (stat_names: `use_ring`, ring_pace_ns()
// and ring_min_batch()): `done` gets each name's index, 0 or the errno, and the answer, in any order. A name can
// be reported twice (first by the ring, then by `one` where the ring was refused midway); the later report stands.
void stat_each(int dir_fd, std::span<const char* const> names, unsigned wanted, RingUse ring, StatxDone done,
               void* context, StatOne one, void* one_context);

// The mean time per statx above which a folder's metadata is taken to wait on the disk: QUINDLE_STATX_PACE_NS
// (benchmarks) or 10 microseconds (a warm statx takes 2 to 3); 0 sends every batch to the ring.
[[nodiscard]] std::uint64_t ring_pace_ns();
void set_ring_pace_ns(std::uint64_t ns);  // tests

// Test seam: how the ring behaves on threads that have not decided yet (and, for `refuse_op`, on every thread).
enum class RingSeam : unsigned char {
    normal,
    refuse_setup,  // the ring cannot be made, as under a seccomp filter or an old kernel
    refuse_op,     // every statx completion answers EINVAL, as a kernel without IORING_OP_STATX does
};
void set_ring_seam(RingSeam seam);
// How many statx answers the rings of all threads have given so far (tests and benchmarks).
[[nodiscard]] std::uint64_t ring_answers();

// A whole number from the environment (benchmark knobs): `fallback` when unset, not a number or above `most`.
[[nodiscard]] std::uint64_t env_count(const char* name, std::uint64_t fallback, std::uint64_t most);

}  // namespace vusk_core::platform
