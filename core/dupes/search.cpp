#include <vusk_core/dupes/search.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include <vusk_base/text.hpp>
#include <vusk_core/dupes/clone.hpp>
#include <vusk_core/platform/file_read.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::dupes {

namespace {

using tree::NodeFlag;
using tree::NodeKind;

// (logical size, digest): the key of the edge map and of a content entry.
struct SizedDigest {
    std::uint64_t size = 0;
    Digest digest{};
    friend bool operator==(const SizedDigest&, const SizedDigest&) = default;
};
struct SizedDigestHash {
    std::size_t operator()(const SizedDigest& k) const {
        std::uint64_t head = 0;
        std::memcpy(&head, k.digest.data(), sizeof head);
        return std::hash<std::uint64_t>{}(head ^ (k.size * 0x9E3779B97F4A7C15ULL));
    }
};
// Positions in the search's one list of candidates: each file's path is held once, whatever stage it is in.
using DigestMap = std::unordered_map<SizedDigest, std::vector<std::uint32_t>, SizedDigestHash>;


// Whether the raw path of `node` is valid UTF-8 throughout.
bool path_is_utf8(const tree::Tree& tree, std::uint32_t node) {
    for (std::uint32_t id = node; id != tree.root(); id = tree.parent(id))
        if (!tree.name_is_utf8(id)) return false;
    return vusk_base::text::is_utf8(tree.root_path());
}

template <class Map>
std::uint64_t drop_singles(Map& map) {
    std::uint64_t left = 0;
    std::erase_if(map, [](const auto& entry) { return entry.second.size() < 2; });
    for (const auto& [key, files] : map) left += files.size();
    return left;
}

// A digest of one file and whether it was computed from the file's bytes (what "read" counts).
struct Taken {
    std::optional<Digest> digest;
    bool from_file = false;
};

// Hands the hash stage's keys to the cache for the stage's length: it lets go of them before the paths move
// into the report, also when the stage ends on a cancel.
class Expecting {
public:
    Expecting(HashCache* cache, std::span<const CacheKey> keys) : cache_(cache) {
        if (cache_) cache_->expect(keys);
    }
    Expecting(const Expecting&) = delete;
    Expecting& operator=(const Expecting&) = delete;
    ~Expecting() {
        if (cache_) cache_->expect({});
    }

private:
    HashCache* cache_;
};

// The content digest of one hash-stage file: from the cache while the open file still is what the tree recorded,
// else read (and then stored when it is).
Taken content_digest(const CacheKey& file, HashCache* cache) {
    if (!cache) {
        auto digest = hash_file(file.path, file.size);
        return {digest, digest.has_value()};
    }
    auto fd = platform::open_quietly(file.path);
    if (!fd) return {};
    const auto as_recorded = [&] {
        struct stat st{};
        return ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) &&
               static_cast<std::uint64_t>(st.st_size) == file.size &&
               std::max<std::int64_t>(st.st_mtim.tv_sec, 0) == static_cast<std::int64_t>(file.mtime);
    };
    const bool unchanged = as_recorded();
    if (unchanged)
        if (auto stored = cache->get(file.path, file.size, file.mtime)) return {stored, false};
    auto digest = hash_descriptor(fd->get(), file.size);
    if (!digest) return {};
    if (unchanged) {
        // A file cut short or rewritten while it was read has a digest of neither version: it drops out, and the
        // cache never keeps it under the size and time the tree recorded.
        if (!as_recorded()) return {};
        cache->put(file.path, file.size, file.mtime, *digest);
    }
    return {digest, true};
}

// The answers for a stage's items (files, or groups to compare), computed on up to `threads` threads at most
// WINDOW items ahead of the driver, which takes them strictly in its own order, so messages, counts and
// checkpoints stay those of one thread. With `skip_when` given, no further item is worked on once that flag is
// set (its answer is the empty one; the driver's next checkpoint ends the stage). Destroying it waits for the
// items being worked on. A finished item wakes the driver only when it waits for that very item, and a taken one
// wakes one worker only when some wait for room: a wake-up per item on every thread cost more than small reads.
// It starts `active` of its threads at work (all when 0); use_threads() changes how many work. A worker claims up
// to `batch` items at once and hands them over together: for items of a few microseconds each, the lock taken per
// item cost as much as the work.
template <class Item, class Result>
class Ahead {
public:
    static constexpr std::size_t WINDOW = 128;
    static constexpr std::size_t MOST_CLAIMED = 16;

    Ahead(std::span<const Item> items, std::function<Result(const Item&)> work, const std::atomic<bool>* skip_when,
          unsigned threads, unsigned active = 0, std::size_t batch = 1)
        : files_(items), work_(std::move(work)), skip_when_(skip_when), slots_(WINDOW),
          batch_(std::clamp<std::size_t>(batch, 1, MOST_CLAIMED)), active_(active == 0 ? threads : std::min(active, threads)) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(threads, files_.size()));
        try {
            for (unsigned t = 0; t < count; ++t) threads_.emplace_back([this, t] { run(t); });
        } catch (const std::system_error&) {
            // Fewer threads, or none: take() then reads the file itself.
        }
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        room_.notify_all();
        idle_.notify_all();
        threads_.clear();
    }

    // `batch` 0 keeps the claim size.
    void use_threads(unsigned count, std::size_t batch = 0) {
        {
            std::lock_guard guard(lock_);
            active_ = std::max(1U, count);
            if (batch != 0) batch_ = std::min(batch, MOST_CLAIMED);
        }
        idle_.notify_all();
    }

    // The mean time a worker took per item so far (zero before any).
    std::chrono::nanoseconds mean_work() {
        std::lock_guard guard(lock_);
        return finished_ == 0 ? std::chrono::nanoseconds{0} : work_time_ / static_cast<std::int64_t>(finished_);
    }

    // The answer for item `i`; items are taken in order 0, 1, 2 ...
    Result take(std::size_t i) {
        if (threads_.empty()) return compute(i);
        std::unique_lock guard(lock_);
        Slot& slot = slots_[i % WINDOW];
        if (!(slot.ready && slot.index == i)) {
            driver_waits_ = true;
            ready_.wait(guard, [&] { return slot.ready && slot.index == i; });
            driver_waits_ = false;
        }
        slot.ready = false;
        taken_ = i + 1;
        Result out = std::move(slot.value);
        const std::exception_ptr failure = std::exchange(slot.failure, nullptr);
        const bool wake = waiting_workers_ > 0;
        guard.unlock();
        if (wake) room_.notify_one();
        if (failure) std::rethrow_exception(failure);
        return out;
    }

private:
    struct Slot {
        std::size_t index = 0;
        bool ready = false;
        Result value;
        std::exception_ptr failure;
    };

    Result compute(std::size_t i) {
        if (skip_when_ && skip_when_->load(std::memory_order_relaxed)) return {};
        return work_(files_[i]);
    }

    void run(unsigned t) {
        // On the stack: a thread that never works must not take an allocator arena of its own, which the later
        // stages' threads would then share and keep.
        std::array<std::pair<Result, std::exception_ptr>, MOST_CLAIMED> done;
        std::unique_lock guard(lock_);
        const auto may_go = [&] { return stop_ || next_ >= files_.size() || next_ < taken_ + WINDOW; };
        for (;;) {
            // An idle thread never counts as waiting for room, so a wake-up for room always reaches a working one.
            if (t >= active_) idle_.wait(guard, [&] { return stop_ || t < active_; });
            if (!may_go()) {
                ++waiting_workers_;
                room_.wait(guard, may_go);
                --waiting_workers_;
            }
            if (stop_ || next_ >= files_.size()) return;
            // Never past the window: the slots of the claimed items are all free.
            const std::size_t first = next_;
            const std::size_t count = std::min({batch_, files_.size() - first, taken_ + WINDOW - first});
            next_ += count;
            guard.unlock();
            const auto began = std::chrono::steady_clock::now();
            for (std::size_t i = first; i < first + count; ++i) {
                auto& [value, failure] = done[i - first];
                failure = nullptr;
                try {
                    value = compute(i);
                } catch (...) {
                    failure = std::current_exception();  // rethrown to the driver, as if it had read the file
                }
            }
            const auto took = std::chrono::steady_clock::now() - began;
            guard.lock();
            work_time_ += took;
            finished_ += count;
            for (std::size_t k = 0; k < count; ++k)
                slots_[(first + k) % WINDOW] = {first + k, true, std::move(done[k].first), done[k].second};
            // The driver waits for the item after the last it took, never another.
            if (driver_waits_ && taken_ >= first && taken_ < first + count) ready_.notify_one();
        }
    }

    std::span<const Item> files_;  // the caller's, kept until this goes
    std::function<Result(const Item&)> work_;
    const std::atomic<bool>* skip_when_;
    std::vector<Slot> slots_;
    std::size_t batch_;
    std::mutex lock_;
    std::condition_variable ready_;  // the driver's
    std::condition_variable room_;   // the workers'
    std::condition_variable idle_;   // the threads not at work
    std::size_t next_ = 0, taken_ = 0;
    unsigned waiting_workers_ = 0;
    bool driver_waits_ = false;
    bool stop_ = false;
    unsigned active_;
    std::chrono::nanoseconds work_time_{0};
    std::uint64_t finished_ = 0;
    std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// Threads for each stage. The edge stage mostly waits for small reads, which a cold disk answers faster the more
// are asked at once; from memory they take microseconds and more threads only contend, so it starts with as many
// as the others and takes the disk's count when its first EDGE_PROBE reads took DISK_READ or more each. The
// others also hash or compare what they read.
unsigned cores() { return std::max(1U, std::thread::hardware_concurrency()); }
unsigned edge_threads() { return std::min(16U, 4 * cores()); }
unsigned work_threads() { return std::min(4U, cores()); }
constexpr std::uint64_t EDGE_PROBE = 128;
constexpr std::chrono::microseconds DISK_READ{150};
// Edge items a worker claims at once (two small reads each).
constexpr std::size_t EDGE_BATCH = 8;

// The content map, flat: each hash-stage file with its content digest. Sorted by (size, digest, place in the
// candidates), a run of equal keys is one entry with its files in the order they were added (a run's files come
// from one edge entry, whose files stand in collection order, as their places do). A third of a hash map's memory.
struct Hashed {
    Digest digest;
    std::uint32_t index;
};
struct Run {
    std::size_t start = 0;  // in the sorted list
    std::size_t count = 0;
};

// Sorts `hashed` and answers its runs of two files or more, in (size, digest) order, with their file count.
std::vector<Run> content_entries(std::vector<Hashed>& hashed, const std::vector<Candidate>& files,
                                 std::uint64_t& in_entries) {
    const auto size_of = [&files](const Hashed& h) { return files[h.index].logical; };
    std::sort(hashed.begin(), hashed.end(), [&](const Hashed& a, const Hashed& b) {
        if (size_of(a) != size_of(b)) return size_of(a) < size_of(b);
        if (a.digest != b.digest) return a.digest < b.digest;
        return a.index < b.index;
    });
    std::vector<Run> runs;
    in_entries = 0;
    for (std::size_t start = 0; start < hashed.size();) {
        std::size_t end = start + 1;
        while (end < hashed.size() && size_of(hashed[end]) == size_of(hashed[start]) &&
               hashed[end].digest == hashed[start].digest)
            ++end;
        if (end - start >= 2) {
            runs.push_back({start, end - start});
            in_entries += end - start;
        }
        start = end;
    }
    return runs;
}

// What the verifying stage learns of one file of a group: its place in the candidates and its clone probe. The
// driver then moves the path into the report, so no path is ever held twice.
struct Kept {
    std::uint32_t index = 0;
    bool is_clone = false;
    std::uint64_t reclaimable = 0;
};

Kept probe_file(std::uint32_t index, const Candidate& c) {
    Kept k{index, false, c.alloc};
    if (const auto probe = clone::imp::probe(c.path, c.alloc); probe && probe->shared) {
        k.is_clone = true;
        k.reclaimable = std::min(probe->private_size, c.alloc);
    }
    return k;
}

// Orders the files and stamps the group's reclaimable: all but the largest single value.
DupeGroup make_group(const SizedDigest& key, std::vector<DupeFile> files) {
    std::stable_sort(files.begin(), files.end(), [](const DupeFile& a, const DupeFile& b) {
        if (a.mtime != b.mtime) return a.mtime > b.mtime;
        return a.path < b.path;
    });
    std::vector<std::uint64_t> values;
    for (const auto& f : files) values.push_back(f.reclaimable);
    std::sort(values.begin(), values.end(), std::greater<>());
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i < values.size(); ++i) sum += values[i];
    return {hex(key.digest), key.size, std::move(files), sum};
}

}  // namespace

void collect(const tree::Tree& tree, std::uint32_t node, std::uint32_t root, const DupeOptions& options,
             SizeMap& out) {
    // Explicit stack (a deep tree must not exhaust the thread's stack), children pushed in reverse so they are
    // met in child order, each with its whole subtree first.
    std::vector<std::pair<std::uint32_t, bool>> stack{{node, path_is_utf8(tree, node)}};
    while (!stack.empty()) {
        const auto [id, utf8] = stack.back();
        stack.pop_back();
        if (id != root && tree.has(id, NodeFlag::Hidden) && !options.include_hidden) continue;
        const NodeKind kind = tree.kind(id);
        if (kind == NodeKind::File) {
            if (tree.has(id, NodeFlag::HardlinkDup) || !utf8) continue;
            if (tree.logical(id) >= options.min_bytes)
                out[tree.logical(id)].push_back({id, tree.alloc(id), tree.logical(id), tree.mtime(id), {}});
        } else if (kind == NodeKind::Dir || (kind == NodeKind::Package && options.include_packages)) {
            const auto children = tree.children(id);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.emplace_back(*it, utf8 && tree.name_is_utf8(*it));
        }
    }
}

Collected take_candidates(const tree::Tree& tree, std::uint32_t root, const DupeOptions& options) {
    SizeMap sizes;
    collect(tree, root, root, options, sizes);
    Collected out;
    out.candidates = drop_singles(sizes);
    // One list, each size's vector released as it is copied out, so the candidates are held once.
    out.files.reserve(static_cast<std::size_t>(out.candidates));
    for (auto& [size, members] : sizes) {
        for (auto& f : members) {
            out.files.push_back(f);
            out.files.back().path = tree.raw_path(f.id);
        }
        std::vector<Candidate>().swap(members);
    }
    return out;
}

DupeReport search(Collected collected, const DupeOptions& options, HashCache* cache, const std::atomic<bool>& cancel,
                  const ProgressSink& progress, Clock::time_point start) {
    DupeReport report;
    report.candidates = collected.candidates;
    const std::uint64_t candidates = collected.candidates;
    const auto send = [&](DupeStage stage, std::uint64_t done, std::uint64_t total, std::uint32_t groups,
                          std::uint64_t reclaimable) {
        if (progress) progress({stage, done, total, groups, reclaimable});
    };
    const auto ended_cancelled = [&] {
        report.cancelled = true;
        return finish(std::move(report), start);
    };

    send(DupeStage::sizing, candidates, candidates, 0, 0);
    if (cancel.load()) return ended_cancelled();

    std::vector<Candidate> files = std::move(collected.files);

    DigestMap edges;
    std::uint64_t attempted = 0;
    {
        Ahead<Candidate, Taken> ahead(
            files,
            [](const Candidate& f) {
                auto digest = edge_digest(f.path, f.logical);
                return Taken{digest, digest.has_value()};
            },
            &cancel, edge_threads(), work_threads(), EDGE_BATCH);
        for (std::uint32_t i = 0; i < files.size(); ++i) {
            if (attempted % 64 == 0 && cancel.load()) return ended_cancelled();
            const auto digest = ahead.take(attempted).digest;
            ++attempted;
            // On a disk a read waits far longer than the lock, and the driver's next file would wait behind a batch.
            if (attempted == EDGE_PROBE && ahead.mean_work() >= DISK_READ) ahead.use_threads(edge_threads(), 1);
            if (!digest) continue;
            ++report.read;
            edges[{files[i].logical, *digest}].push_back(i);
            if (attempted % 128 == 0) send(DupeStage::edges, attempted, candidates, 0, 0);
        }
    }
    const std::uint64_t hashing_total = drop_singles(edges);
    send(DupeStage::edges, candidates, candidates, 0, 0);

    // The hash stage's files in the edge map's order, each with what the cache is asked; the map itself goes
    // before the content digests come in.
    std::vector<std::uint32_t> hashing_order;
    std::vector<CacheKey> keys;
    hashing_order.reserve(static_cast<std::size_t>(hashing_total));
    keys.reserve(static_cast<std::size_t>(hashing_total));
    for (const auto& [key, members] : edges)
        for (const std::uint32_t i : members) {
            hashing_order.push_back(i);
            keys.push_back({files[i].path, files[i].logical, files[i].mtime});
        }
    DigestMap().swap(edges);

    std::vector<Hashed> hashed;
    hashed.reserve(static_cast<std::size_t>(hashing_total));
    attempted = 0;
    {
        const Expecting expecting(cache, keys);
        Ahead<CacheKey, Taken> ahead(
            keys, [cache](const CacheKey& f) { return content_digest(f, cache); }, &cancel, work_threads());
        for (const std::uint32_t i : hashing_order) {
            if (attempted % 64 == 0 && cancel.load()) return ended_cancelled();
            const Taken taken = ahead.take(attempted);
            ++attempted;
            if (!taken.digest) continue;
            if (taken.from_file) ++report.read;
            hashed.push_back({*taken.digest, i});
            if (attempted % 32 == 0) send(DupeStage::hashing, attempted, hashing_total, 0, 0);
        }
    }
    std::vector<std::uint32_t>().swap(hashing_order);
    std::vector<CacheKey>().swap(keys);
    std::uint64_t group_total = 0;
    const std::vector<Run> entries = content_entries(hashed, files, group_total);

    // The comparisons and clone probes of each entry run ahead too; the driver accepts the entries in order.
    // No entry is skipped on cancel: the driver's check before each entry decides, as on one thread.
    const auto member = [&hashed](const Run& run, std::size_t m) { return hashed[run.start + m].index; };
    Ahead<Run, std::vector<Kept>> verifying(
        entries,
        [&options, &files, &member](const Run& run) {
            const std::uint32_t first = member(run, 0);
            std::vector<std::uint32_t> kept{first};
            if (files[first].logical >= options.verify_below) {
                for (std::size_t m = 1; m < run.count; ++m) kept.push_back(member(run, m));
            } else {
                std::vector<std::string_view> others;
                others.reserve(run.count - 1);
                for (std::size_t m = 1; m < run.count; ++m) others.push_back(files[member(run, m)].path);
                const std::vector<bool> same = same_bytes_as(files[first].path, others);
                for (std::size_t m = 1; m < run.count; ++m)
                    if (same[m - 1]) kept.push_back(member(run, m));
            }
            std::vector<Kept> out;
            if (kept.size() >= 2)
                for (const std::uint32_t i : kept) out.push_back(probe_file(i, files[i]));
            return out;
        },
        nullptr, work_threads());
    std::uint64_t verified = 0;
    std::size_t taken = 0;
    for (const Run& run : entries) {
        if (cancel.load()) {
            report.cancelled = true;
            break;
        }
        const SizedDigest key{files[member(run, 0)].logical, hashed[run.start].digest};
        const std::vector<Kept> kept = verifying.take(taken++);
        if (key.size < options.verify_below) {
            verified += run.count - 1;
            report.read += run.count;
            send(DupeStage::verifying, verified, group_total, static_cast<std::uint32_t>(report.groups.size()),
                 report.reclaimable);
        }
        if (kept.size() < 2) continue;
        if (options.ignore_clones && std::all_of(kept.begin(), kept.end(), [](const Kept& k) { return k.is_clone; }))
            continue;
        // Each file belongs to one entry, whose work is done: its path may move (the workers still running read
        // other files only).
        std::vector<DupeFile> out;
        out.reserve(kept.size());
        for (const Kept& k : kept) {
            Candidate& c = files[k.index];
            out.push_back({c.id, std::move(c.path), c.alloc, c.logical, c.mtime, k.is_clone, k.reclaimable});
        }
        report.groups.push_back(make_group(key, std::move(out)));
        report.reclaimable += report.groups.back().reclaimable;
    }

    std::stable_sort(report.groups.begin(), report.groups.end(), [](const DupeGroup& a, const DupeGroup& b) {
        if (a.reclaimable != b.reclaimable) return a.reclaimable > b.reclaimable;
        return a.size > b.size;
    });
    send(DupeStage::done, group_total, group_total, static_cast<std::uint32_t>(report.groups.size()),
         report.reclaimable);
    return finish(std::move(report), start);
}

DupeReport run_cached(const tree::Tree& tree, std::uint32_t root, const DupeOptions& options, HashCache* cache,
                      const std::atomic<bool>& cancel, const ProgressSink& progress) {
    const auto start = Clock::now();
    return search(take_candidates(tree, root, options), options, cache, cancel, progress, start);
}

DupeReport finish(DupeReport report, Clock::time_point start) {
    const auto now = Clock::now();
    report.elapsed_ms =
        now < start ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
    return report;
}

}  // namespace vusk_core::dupes
