// The consumer side of a scan: the one thread that writes the tree while the walk runs. It pushes each folder's
// listing as one run of nodes, hands every subfolder back to the readers as a job, keeps the counters and the
// top-level sums, and decides when the walk is over. Per entry it allocates nothing of its own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/classify.hpp>
#include <vusk_core/scan/channel.hpp>
#include <vusk_core/scan/entry.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::scan {

// A direct child of the scan root and the allocated bytes gathered in and under it so far.
struct PartialSlice {
    std::string name;  // the entry name as text, invalid UTF-8 replaced by U+FFFD
    std::uint64_t bytes = 0;

    friend bool operator==(const PartialSlice&, const PartialSlice&) = default;
};
constexpr auto json_fields(std::type_identity<PartialSlice>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("name", &PartialSlice::name), json::field("bytes", &PartialSlice::bytes)};
}

// The running totals of one scan, shared by all its threads; atomic additions and loads only.
struct Counters {
    std::atomic<std::uint64_t> files{0};   // pushed entries that are not folders or packages
    std::atomic<std::uint64_t> dirs{0};    // pushed folders and packages
    std::atomic<std::uint64_t> bytes{0};   // allocated bytes pushed, hard-link duplicates left out
    std::atomic<std::uint64_t> errors{0};  // added by the readers
};

// The top-level sums as last published by the collector (every 200 ms at most).
struct PartialList {
    std::mutex mutex;
    std::vector<PartialSlice> slices;
};

// The top-level slot of a node that is not under any direct child of the root (the root itself).
inline constexpr std::uint32_t no_slot = 0xFFFFFFFF;

// One folder to read. The top-level slot rides with the job, so the collector needs no column per node for it.
struct DirJob {
    std::string path;  // raw bytes, grown from the root path by joining names
    std::uint32_t node = 0;
    std::uint32_t top_slot = no_slot;
};

// A subfolder to walk: its position in the listing and its full path.
struct Descend {
    std::uint32_t position = 0;
    std::string path;
};

// One folder read, as a reader sends it to the collector.
struct DirBatch {
    entry::DirListing listing;
    std::vector<Descend> descend;  // already filtered by the device rule and the exclusions
    std::uint32_t node = 0;
    std::uint32_t top_slot = no_slot;
};

// Spent batches on their way back to the readers, so a folder's listing reuses the storage of one read before on
// the thread that reads it: a malloc on a reader and a free on the collector for every folder cost a warm walk
// more than its tree, the allocator giving pages back and faulting them in again. What it keeps is bounded.
class BatchPool {
public:
    static constexpr std::size_t KEEP = 256;            // spent batches at most
    static constexpr std::size_t KEEP_ENTRIES = 1024;   // a batch whose listing held more is freed
    static constexpr std::size_t KEEP_NAME_BYTES = 32768;
    static constexpr std::size_t KEEP_DESCEND = 256;

    // Keeps what there is room for out of `spent`, which ends empty.
    void give(std::vector<DirBatch>& spent);
    // Moves up to `count` spent batches into `into`.
    void take(std::vector<DirBatch>& into, std::size_t count);

private:
    std::mutex mutex_;
    std::vector<DirBatch> kept_;
};

struct CollectOptions {
    bool count_hardlinks_once = true;
    classify::DeviceRule devices;  // carries cross_volumes
};

// Receives batches until no job is outstanding (the root job, already queued, counts as one), the cancel flag is
// seen (then it raises `stop`), or every reader has gone (then, uncancelled, the folders still queued are marked
// Unreadable and counted as errors). Looks at `cancel` before the first batch and at least
// every 50 ms. Closes its sending side of `jobs` when it returns. `tree` holds the root already. Batches it is done
// with go to `spent`.
void collect(tree::Tree& tree, Channel<DirBatch>& batches, Channel<DirJob>& jobs, BatchPool& spent, Counters& counters,
             PartialList& partial, const CollectOptions& options, const std::atomic<bool>& cancel,
             std::atomic<bool>& stop);

}  // namespace vusk_core::scan
