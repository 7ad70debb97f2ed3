// The quick reading of a snapshot's JSON text: one pass over the text straight into the records, no document in
// between, the entries array cut into runs read on threads of their own. It takes only the exact shape the writer
// makes (every key once, known keys only, numbers in range) and gives up on anything else, so the caller falls
// back to the strict reader, which accepts the same and more and words every refusal. Private to the snapshot
// module.
#pragma once
#include <atomic>
#include <cstddef>
#include <optional>
#include <string_view>

#include <vusk_core/snapshot.hpp>

namespace vusk_core::snapshot::detail {

// The snapshot of `text` when it has exactly the writer's shape (keys in any order); none otherwise. A large
// entries array is read by up to `workers` threads (the caller's included); the result does not depend on it.
[[nodiscard]] std::optional<Snapshot> read_plain(std::string_view text, unsigned workers = 1);

// A text another thread writes front to back: its first `ready` bytes are final, `size` is its whole length, and
// `ready` becomes FAILED when the writer gives up. The writer notifies `ready` after each store.
struct GrowingText {
    static constexpr std::size_t FAILED = static_cast<std::size_t>(-1);
    const char* data = nullptr;
    std::size_t size = 0;
    std::atomic<std::size_t>* ready = nullptr;
};

// read_plain while the text is still being written: the writer's exact layout only (head keys in order, the
// entries last, no white space); each run of entries is read as soon as its bytes are in. None when the layout
// differs or the writer fails: the caller then reads the finished text as usual.
[[nodiscard]] std::optional<Snapshot> read_plain_growing(const GrowingText& text, unsigned workers);

// How many threads one blob's reading may use on this machine.
[[nodiscard]] unsigned reading_workers();

}  // namespace vusk_core::snapshot::detail
