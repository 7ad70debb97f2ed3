#include <vusk_core/dupes/search.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include <vusk_base/text.hpp>
#include <vusk_core/dupes/clone.hpp>
#include <vusk_core/platform/file_read.hpp>
#include <vusk_core/platform/identity.hpp>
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
bool as_recorded(int fd, const CacheKey& file) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == file.size &&
           std::max<std::int64_t>(st.st_mtim.tv_sec, 0) == static_cast<std::int64_t>(file.mtime);
}

// One hash-stage file opened: with a cache, whether it is as the tree recorded it and the digest the cache holds
// then. With `streaming` the cache was told every candidate, and a file it is not asked for is passed over.
struct Opened {
    std::optional<vusk_base::Fd> fd;
    bool unchanged = false;
    std::optional<Digest> stored;
};

Opened open_content(const CacheKey& file, HashCache* cache, bool streaming) {
    Opened o;
    auto fd = platform::open_quietly(file.path);
    if (fd) o.fd.emplace(std::move(*fd));
    if (!cache) return o;
    o.unchanged = o.fd && as_recorded(o.fd->get(), file);
    if (o.unchanged) o.stored = cache->get(file.path, file.size, file.mtime);
    else if (streaming) cache->pass(file.path);
    return o;
}

// The answer for an opened file whose bytes gave `digest`, stored when the file is as recorded.
Taken read_content(const CacheKey& file, HashCache* cache, const Opened& o, std::optional<Digest> digest) {
    if (!digest) return {};
    if (cache && o.unchanged) {
        // A file cut short or rewritten while it was read has a digest of neither version: it drops out, and the
        // cache never keeps it under the size and time the tree recorded.
        if (!as_recorded(o.fd->get(), file)) return {};
        cache->put(file.path, file.size, file.mtime, *digest);
    }
    return {digest, true};
}

Taken content_digest(const CacheKey& file, HashCache* cache, bool streaming) {
    const Opened o = open_content(file, cache, streaming);
    if (!o.fd) return {};
    if (o.stored) return {o.stored, false};
    return read_content(file, cache, o, hash_descriptor(o.fd->get(), file.size));
}

// The answers for a list of items, computed on up to `threads` threads at most `window` items ahead of the
// driver, which takes them strictly in its own order, so messages, counts and checkpoints stay those of one
// thread. Destroying it waits for the items being worked on. A finished item wakes the driver only when it waits
// for that very item, and a taken one wakes one worker only when some wait for room: a wake-up per item on every
// thread cost more than small reads. It starts `active` of its threads at work; use_threads() changes how many work.
template <class Item, class Result>
class Ahead {
public:
    Ahead(std::span<const Item> items, std::function<Result(const Item&)> work, unsigned threads, unsigned active,
          std::size_t window)
        : files_(items), work_(std::move(work)), window_(std::max<std::size_t>(window, 1)), slots_(window_),
          active_(std::min(std::max(active, 1U), std::max(threads, 1U))) {
        const auto count = static_cast<unsigned>(std::min<std::size_t>(threads, files_.size()));
        try {
            for (unsigned t = 0; t < count; ++t) threads_.emplace_back([this, t] { run(t); });
        } catch (const std::system_error&) {
            // Fewer threads, or none: take() then works on the item itself.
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

    void use_threads(unsigned count) {
        {
            std::lock_guard guard(lock_);
            active_ = std::max(1U, count);
        }
        idle_.notify_all();
    }

    // The answer for item `i`; items are taken in order 0, 1, 2 ...
    Result take(std::size_t i) {
        if (threads_.empty()) return work_(files_[i]);
        std::unique_lock guard(lock_);
        Slot& slot = slots_[i % window_];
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

    void run(unsigned t) {
        std::unique_lock guard(lock_);
        const auto may_go = [&] { return stop_ || next_ >= files_.size() || next_ < taken_ + window_; };
        for (;;) {
            // An idle thread never counts as waiting for room, so a wake-up for room always reaches a working one.
            if (t >= active_) idle_.wait(guard, [&] { return stop_ || t < active_; });
            if (!may_go()) {
                ++waiting_workers_;
                room_.wait(guard, may_go);
                --waiting_workers_;
            }
            if (stop_ || next_ >= files_.size()) return;
            // Never past the window: the claimed item's slot is free.
            const std::size_t i = next_++;
            guard.unlock();
            Result value{};
            std::exception_ptr failure;
            try {
                value = work_(files_[i]);
            } catch (...) {
                failure = std::current_exception();  // rethrown to the driver, as if it had done the work
            }
            guard.lock();
            slots_[i % window_] = {i, true, std::move(value), failure};
            // The driver waits for the item after the last it took, never another.
            if (driver_waits_ && taken_ == i) ready_.notify_one();
        }
    }

    std::span<const Item> files_;  // the caller's, kept until this goes
    std::function<Result(const Item&)> work_;
    std::size_t window_;
    std::vector<Slot> slots_;
    std::mutex lock_;
    std::condition_variable ready_;  // the driver's
    std::condition_variable room_;   // the workers'
    std::condition_variable idle_;   // the threads not at work
    std::size_t next_ = 0, taken_ = 0;
    unsigned waiting_workers_ = 0;
    bool driver_waits_ = false;
    bool stop_ = false;
    unsigned active_;
    std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// Threads. Reading edges mostly waits for small reads, which a cold disk answers faster the more are asked at
// once; from memory they take microseconds and more threads only contend, so the search starts with one a core
// (at most 8: on a quiet 8-core machine 8 beat 6 with and without a cache) and takes the disk's count when the
// first EDGE_PROBE edges took DISK_READ or more each.
unsigned cores() { return std::max(1U, std::thread::hardware_concurrency()); }
unsigned disk_threads() { return std::min(16U, 4 * cores()); }
unsigned work_threads() { return std::min(8U, cores()); }
constexpr std::uint64_t EDGE_PROBE = 128;
constexpr std::chrono::microseconds DISK_READ{150};
// Sizes a worker may be ahead of the driver: a slow size (a large file) must not keep the others waiting, and the
// files asked of the cache stay within what it looks up ahead (SqliteHashes: 8,192).
constexpr std::size_t SIZES_AHEAD = 512;

// What the verifying stage learns of one file of a group: its place in the candidates, its clone probe and the
// identity of the object opened for it. The driver then moves the path into the report, so no path is ever held
// twice.
struct Kept {
    std::uint32_t index = 0;
    bool is_clone = false;
    std::uint64_t reclaimable = 0;
    std::optional<std::string> identity;
};

// The tree keeps no inode, so the identity comes from the descriptor the probe opens anyway (one fstat): the
// object the search read under that path.
Kept probe_file(std::uint32_t index, const Candidate& c) {
    Kept k{index, false, c.alloc, std::nullopt};
    const auto fd = platform::open_quietly(c.path);
    if (!fd) return k;
    if (struct stat st{}; ::fstat(fd->get(), &st) == 0) k.identity = platform::identity_token({st.st_dev, st.st_ino});
    if (const auto probe = clone::imp::probe_open(fd->get(), c.alloc); probe && probe->shared) {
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


// One size's files: a run of the candidates (collection lists them size by size). The map orders are free, so
// the edge entries of a size come in the order their first files were met, sizes in the candidates' order, and
// the content entries likewise; a size's entries are final once its own files are read, so its content digests,
// comparisons and clone probes need not wait for the edges of other sizes.
struct Block {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

std::vector<Block> blocks_of(const std::vector<Candidate>& files) {
    std::vector<Block> out;
    for (std::size_t i = 0; i < files.size();) {
        std::size_t end = i + 1;
        while (end < files.size() && files[end].logical == files[i].logical) ++end;
        out.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end - i)});
        i = end;
    }
    return out;
}

// A content entry: its digest and its files (places in the candidates) in the order added.
struct Entry {
    Digest digest{};
    std::vector<std::uint32_t> members;  // dropped once compared: the kept files say the rest
    std::uint32_t count = 0;
};

// What is known of one size, filled in order by a worker ahead of the driver or, for what it left (on a cancel,
// or with no workers), by the driver when it comes to it, so every file is read at the place one thread reads it.
struct Answer {
    std::vector<std::optional<Digest>> edges;  // per file of the size; dropped once `order` is made
    bool ordered = false;
    std::vector<std::uint32_t> order;          // the hash stage's files of this size, entry by entry
    std::vector<Taken> contents;               // per file of `order`, as far as computed; dropped once grouped
    bool grouped = false;
    std::vector<std::uint8_t> took;            // per file of `order` once grouped: TOOK_NONE, TOOK_CACHE or TOOK_FILE
    std::vector<Entry> entries;                // two files or more
    std::vector<std::vector<Kept>> kept;       // per entry, as far as compared
};

constexpr std::uint8_t TOOK_NONE = 0, TOOK_CACHE = 1, TOOK_FILE = 2;
std::uint8_t took_of(const Taken& t) { return !t.digest ? TOOK_NONE : t.from_file ? TOOK_FILE : TOOK_CACHE; }

// Groups `keys` (one per file, in order) by equal key in the order each key was first met; only runs of two or
// more, each file as `place(k)`.
template <class Key, class Place>
std::vector<Entry> entries_of(std::span<const Key> keys, Place place) {
    // By key, stably: each file then points at the first file met with its key.
    std::vector<std::size_t> by_key;
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k]) by_key.push_back(k);
    std::stable_sort(by_key.begin(), by_key.end(), [&](std::size_t a, std::size_t b) { return *keys[a] < *keys[b]; });
    std::vector<std::size_t> first_of(keys.size(), SIZE_MAX);
    for (std::size_t r = 0; r < by_key.size();) {
        std::size_t e = r + 1;
        while (e < by_key.size() && *keys[by_key[e]] == *keys[by_key[r]]) ++e;
        if (e - r >= 2)
            for (std::size_t q = r; q < e; ++q) first_of[by_key[q]] = by_key[r];
        r = e;
    }
    std::vector<Entry> out;
    std::vector<std::size_t> entry_of(keys.size(), SIZE_MAX);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (first_of[k] == SIZE_MAX) continue;
        if (first_of[k] == k) {
            entry_of[k] = out.size();
            out.push_back({*keys[k], {}, 0});
        }
        Entry& e = out[entry_of[first_of[k]]];
        e.members.push_back(place(k));
        ++e.count;
    }
    return out;
}

// The hash stage's files of one size from its edge digests.
std::vector<std::uint32_t> order_of(const Block& b, std::span<const std::optional<Digest>> edges) {
    std::vector<std::uint32_t> order;
    for (const Entry& e : entries_of(edges, [&b](std::size_t k) { return b.start + static_cast<std::uint32_t>(k); }))
        order.insert(order.end(), e.members.begin(), e.members.end());
    return order;
}

// The content entries of one size from its hash stage's digests.
std::vector<Entry> content_entries_of(const Answer& a) {
    std::vector<std::optional<Digest>> digests;
    digests.reserve(a.contents.size());
    for (const Taken& t : a.contents) digests.push_back(t.digest);
    return entries_of(std::span<const std::optional<Digest>>(digests), [&a](std::size_t k) { return a.order[k]; });
}

// The clone probes of the files an entry keeps, none when fewer than two are kept.
std::vector<Kept> probes(const std::vector<std::uint32_t>& kept, const std::vector<Candidate>& files) {
    std::vector<Kept> out;
    if (kept.size() >= 2)
        for (const std::uint32_t i : kept) out.push_back(probe_file(i, files[i]));
    return out;
}

// The comparison against the entry's first file (below verifyBelow) and the clone probes of what is kept.
std::vector<Kept> verify(const Entry& entry, const std::vector<Candidate>& files, const DupeOptions& options) {
    const std::uint32_t first = entry.members[0];
    std::vector<std::uint32_t> kept{first};
    if (files[first].logical >= options.verify_below) {
        kept = entry.members;
    } else {
        std::vector<std::string_view> others;
        others.reserve(entry.members.size() - 1);
        for (std::size_t m = 1; m < entry.members.size(); ++m) others.push_back(files[entry.members[m]].path);
        const std::vector<bool> same = same_bytes_as(files[first].path, others);
        for (std::size_t m = 1; m < entry.members.size(); ++m)
            if (same[m - 1]) kept.push_back(entry.members[m]);
    }
    return probes(kept, files);
}

// How far a worker goes with one size.
enum class Reach : std::uint8_t { nothing, edges, all };

// The work of a size as far as `reach`, stopping between steps once `cancel` is set (the driver does the rest
// where one thread would). Files not asked for in the hash stage are passed over when the cache streams.
struct SizeWork {
    const std::vector<Candidate>& files;
    const DupeOptions& options;
    HashCache* cache;
    bool streaming;
    const std::atomic<bool>& cancel;
    std::atomic<std::int64_t>& edge_ns;
    std::atomic<std::uint64_t>& edge_files;

    CacheKey key(std::uint32_t i) const { return {files[i].path, files[i].logical, files[i].mtime}; }

    void edges(const Block& b, Answer& a) const {
        const auto began = Clock::now();
        a.edges.reserve(b.count);
        for (std::uint32_t i = b.start; i < b.start + b.count; ++i) a.edges.push_back(edge_digest(files[i].path, files[i].logical));
        edge_ns.fetch_add((Clock::now() - began).count(), std::memory_order_relaxed);
        edge_files.fetch_add(b.count, std::memory_order_relaxed);
    }
    // Once every edge of the size is in.
    void order(const Block& b, Answer& a) const {
        a.order = order_of(b, a.edges);
        a.ordered = true;
        if (cache && streaming) {
            std::vector<bool> asked(b.count, false);
            for (const std::uint32_t i : a.order) asked[i - b.start] = true;
            for (std::uint32_t k = 0; k < b.count; ++k)
                if (!asked[k]) cache->pass(files[b.start + k].path);
        }
    }
    Taken content(std::uint32_t i) const { return content_digest(key(i), cache, streaming); }
    // Once every content digest of the size is in; only what the driver counts is kept of them.
    void group(Answer& a) const {
        a.entries = content_entries_of(a);
        a.took.reserve(a.contents.size());
        for (const Taken& t : a.contents) a.took.push_back(took_of(t));
        std::vector<Taken>().swap(a.contents);
        std::vector<std::uint32_t>().swap(a.order);
        a.grouped = true;
    }

    Answer operator()(const Block& b, Reach reach) const {
        Answer a;
        if (reach == Reach::nothing || cancel.load(std::memory_order_relaxed)) return a;
        edges(b, a);
        order(b, a);
        if (reach == Reach::edges) return a;
        later(b, a);
        return a;
    }
    // The hash stage's digests, the entries and their comparisons, for a size whose order is known. With its
    // edges at hand, an edge entry to be compared whose files are all read for their digests is compared on the
    // same bytes as it is hashed.
    void later(const Block& b, Answer& a) const {
        if (cancel.load(std::memory_order_relaxed)) return;
        const std::size_t n = a.order.size();
        a.contents.reserve(n);
        std::vector<std::int8_t> same(n, -1);     // read side by side: 1 when it holds its edge entry's first's bytes
        std::vector<std::uint32_t> run_of(n, 0);  // place in `order` of its edge entry's first
        std::vector<std::uint32_t> place(b.count, 0);
        for (std::size_t k = 0; k < n; ++k) place[a.order[k] - b.start] = static_cast<std::uint32_t>(k);
        const bool edges_known = a.edges.size() == b.count;
        const auto edge_at = [&](std::size_t k) -> const std::optional<Digest>& { return a.edges[a.order[k] - b.start]; };
        for (std::size_t r = 0; r < n;) {
            // A cancel stops here, not after the size's last file (a size may hold many large ones); the driver
            // reads what is left where one thread would.
            if (cancel.load(std::memory_order_relaxed)) return;
            std::size_t end = r + 1;
            if (edges_known) {
                while (end < n && edge_at(end) == edge_at(r)) ++end;
            } else {
                end = n;
            }
            for (std::size_t k = r; k < end; ++k) run_of[k] = static_cast<std::uint32_t>(r);
            const std::uint64_t size = files[a.order[r]].logical;
            if (edges_known && size < options.verify_below && size < PARALLEL_FROM && end - r <= SIDE_BY_SIDE) {
                side_by_side(a, r, end, same);
            } else {
                for (std::size_t k = r; k < end && !cancel.load(std::memory_order_relaxed); ++k)
                    a.contents.push_back(content(a.order[k]));
            }
            r = end;
        }
        group(a);
        for (Entry& e : a.entries) {
            if (cancel.load(std::memory_order_relaxed)) return;
            // Read side by side with the edge entry's first, which is the content entry's first too: the answer is
            // at hand. Otherwise (cache hits, an entry across edge entries) compared afresh.
            const std::uint32_t p0 = place[e.members[0] - b.start];
            const bool known = same[p0] == 1 && run_of[p0] == p0 &&
                               std::all_of(e.members.begin(), e.members.end(), [&](std::uint32_t m) {
                                   const std::uint32_t p = place[m - b.start];
                                   return same[p] != -1 && run_of[p] == p0;
                               });
            if (known) {
                std::vector<std::uint32_t> kept;
                for (const std::uint32_t m : e.members)
                    if (same[place[m - b.start]] == 1) kept.push_back(m);
                a.kept.push_back(probes(kept, files));
            } else {
                a.kept.push_back(verify(e, files, options));
            }
            std::vector<std::uint32_t>().swap(e.members);
        }
    }

    // The content digests of the edge entry at order[r, end): side by side when the first opens and the cache
    // holds none of them, else one by one.
    void side_by_side(Answer& a, std::size_t r, std::size_t end, std::vector<std::int8_t>& same) const {
        std::vector<Opened> opened;
        opened.reserve(end - r);
        for (std::size_t k = r; k < end; ++k) opened.push_back(open_content(key(a.order[k]), cache, streaming));
        const bool together = opened[0].fd && std::none_of(opened.begin(), opened.end(), [](const Opened& o) {
            return o.stored.has_value();
        });
        if (!together) {
            for (std::size_t k = r; k < end; ++k) {
                const Opened& o = opened[k - r];
                const CacheKey f = key(a.order[k]);
                a.contents.push_back(!o.fd ? Taken{} : o.stored ? Taken{o.stored, false}
                                                                : read_content(f, cache, o, hash_descriptor(o.fd->get(), f.size)));
            }
            return;
        }
        std::vector<int> fds;
        std::vector<std::size_t> at;
        for (std::size_t k = r; k < end; ++k)
            if (opened[k - r].fd) {
                fds.push_back(opened[k - r].fd->get());
                at.push_back(k);
            }
        const std::vector<ReadSideBySide> read = hash_side_by_side(fds);
        std::vector<Taken> run(end - r);
        for (std::size_t j = 0; j < at.size(); ++j) {
            const std::size_t k = at[j];
            run[k - r] = read_content(key(a.order[k]), cache, opened[k - r], read[j].digest);
            same[k] = read[j].same_as_first && run[k - r].digest ? 1 : 0;
        }
        a.contents.insert(a.contents.end(), run.begin(), run.end());
    }
};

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
                  const ProgressSink& progress, Clock::time_point start, unsigned threads) {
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
    const std::vector<Block> blocks = blocks_of(files);
    std::vector<Answer> answers(blocks.size());
    if (threads == AUTO_THREADS) threads = work_threads();

    // A cache that takes every candidate lets the hash stage's work run beside the edges; with any other the
    // edges come first and the hash stage's files are told once known.
    const bool streaming = cache && cache->expect_candidates(files);
    std::atomic<std::int64_t> edge_ns{0};
    std::atomic<std::uint64_t> edge_files{0};
    const SizeWork work{files, options, cache, streaming, cancel, edge_ns, edge_files};
    const Reach first_reach = threads == 0 ? Reach::nothing : (!cache || streaming) ? Reach::all : Reach::edges;
    // The cache lets go of the candidates' paths before they move into the report, or when the search ends early.
    struct LetGo {
        HashCache* cache;
        void now() {
            if (cache) cache->expect({});
            cache = nullptr;
        }
        ~LetGo() { now(); }
    } let_go{streaming ? cache : nullptr};

    // Edge stage.
    std::uint64_t attempted = 0;
    std::uint64_t hashing_total = 0;
    {
        Ahead<Block, Answer> ahead(
            blocks, [&work, first_reach](const Block& b) { return work(b, first_reach); },
            threads == 0 ? 0 : std::max(threads, disk_threads()), threads, SIZES_AHEAD);
        bool probed = false;
        for (std::size_t s = 0; s < blocks.size(); ++s) {
            const Block& b = blocks[s];
            Answer& a = answers[s];
            a = ahead.take(s);
            const bool had_edges = a.edges.size() == b.count;
            for (std::uint32_t k = 0; k < b.count; ++k) {
                if (attempted % 64 == 0 && cancel.load()) return ended_cancelled();
                if (!had_edges) a.edges.push_back(edge_digest(files[b.start + k].path, files[b.start + k].logical));
                ++attempted;
                if (!probed && attempted >= EDGE_PROBE) {
                    probed = true;
                    const auto n = edge_files.load();
                    if (n > 0 && std::chrono::nanoseconds(edge_ns.load() / static_cast<std::int64_t>(n)) >= DISK_READ)
                        ahead.use_threads(disk_threads());
                }
                if (!a.edges[k]) continue;
                ++report.read;
                if (attempted % 128 == 0) send(DupeStage::edges, attempted, candidates, 0, 0);
            }
            if (!a.ordered) work.order(b, a);
            std::vector<std::optional<Digest>>().swap(a.edges);
            hashing_total += a.grouped ? a.took.size() : a.order.size();
        }
    }
    send(DupeStage::edges, candidates, candidates, 0, 0);

    // Hash stage. Without streaming, the workers start on it now.
    std::vector<CacheKey> told;
    std::optional<Expecting> expecting_now;
    if (cache && !streaming) {
        told.reserve(static_cast<std::size_t>(hashing_total));
        for (const Answer& a : answers)
            for (const std::uint32_t i : a.order) told.push_back(work.key(i));
        expecting_now.emplace(cache, told);
    }
    const bool second_pass = threads != 0 && first_reach == Reach::edges;
    std::optional<Ahead<Block, Answer>> later;
    if (second_pass)
        later.emplace(
            blocks,
            [&work, &answers, &blocks](const Block& b) {
                Answer a;
                a.order = answers[static_cast<std::size_t>(&b - blocks.data())].order;
                work.later(b, a);
                return a;
            },
            threads, threads, SIZES_AHEAD);
    std::uint64_t group_total = 0;
    attempted = 0;
    for (std::size_t s = 0; s < blocks.size(); ++s) {
        Answer& a = answers[s];
        if (later) {
            Answer done = later->take(s);
            a.contents = std::move(done.contents);
            a.grouped = done.grouped;
            a.took = std::move(done.took);
            a.entries = std::move(done.entries);
            a.kept = std::move(done.kept);
        }
        const std::size_t in_order = a.grouped ? a.took.size() : a.order.size();
        for (std::size_t k = 0; k < in_order; ++k) {
            if (attempted % 64 == 0 && cancel.load()) return ended_cancelled();
            if (!a.grouped && a.contents.size() == k) a.contents.push_back(work.content(a.order[k]));
            ++attempted;
            const std::uint8_t took = a.grouped ? a.took[k] : took_of(a.contents[k]);
            if (took == TOOK_NONE) continue;
            if (took == TOOK_FILE) ++report.read;
            if (attempted % 32 == 0) send(DupeStage::hashing, attempted, hashing_total, 0, 0);
        }
        if (!a.grouped) work.group(a);
        std::vector<std::uint8_t>().swap(a.took);
        std::vector<std::uint32_t>().swap(a.order);
        for (const Entry& e : a.entries) group_total += e.count;
    }
    later.reset();
    expecting_now.reset();
    std::vector<CacheKey>().swap(told);
    let_go.now();

    // Group stage: every worker is done, so the paths may move into the report.
    std::uint64_t verified = 0;
    for (std::size_t s = 0; s < blocks.size() && !report.cancelled; ++s) {
        Answer& a = answers[s];
        for (std::size_t e = 0; e < a.entries.size(); ++e) {
            if (cancel.load()) {
                report.cancelled = true;
                break;
            }
            const Entry& entry = a.entries[e];
            if (a.kept.size() == e) a.kept.push_back(verify(entry, files, options));
            std::vector<Kept>& kept = a.kept[e];
            const SizedDigest key{files[blocks[s].start].logical, entry.digest};
            if (key.size < options.verify_below) {
                verified += entry.count - 1;
                report.read += entry.count;
                send(DupeStage::verifying, verified, group_total, static_cast<std::uint32_t>(report.groups.size()),
                     report.reclaimable);
            }
            if (kept.size() < 2) continue;
            if (options.ignore_clones &&
                std::all_of(kept.begin(), kept.end(), [](const Kept& k) { return k.is_clone; }))
                continue;
            std::vector<DupeFile> out;
            out.reserve(kept.size());
            for (Kept& k : kept) {
                Candidate& c = files[k.index];
                out.push_back({c.id, std::move(c.path), c.alloc, c.logical, c.mtime, k.is_clone, k.reclaimable,
                               std::move(k.identity)});
            }
            report.groups.push_back(make_group(key, std::move(out)));
            report.reclaimable += report.groups.back().reclaimable;
        }
        a = Answer{};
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
