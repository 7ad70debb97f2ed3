#include <vusk_core/scan/driver.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <vusk_base/clock.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_base/json/message.hpp>
#include <vusk_core/platform/dir_lister.hpp>
#include <vusk_core/platform/dir_prefetch.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/thread_priority.hpp>
#include <vusk_core/scan/reader.hpp>
#include <vusk_core/scan/skip.hpp>
#include <vusk_core/volume.hpp>

#include "thread.hpp"

namespace vusk_core::scan {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t THREAD_STACK = 2 * 1024 * 1024;
constexpr std::size_t RESERVED_NODES = 65536;
constexpr auto REPORT_EVERY = std::chrono::milliseconds(100);
constexpr auto PARTIAL_EVERY = std::chrono::milliseconds(250);
constexpr unsigned PUBLISH_PATH_EVERY = 64;  // folders per reader
constexpr std::size_t MAX_PARTIAL = 32;
// Folders in a row whose listing waited on the disk before a reader wakes the read-ahead stage.
constexpr unsigned WAITS_TO_WAKE = 3;
// While no listing waited, a reader times one folder in this many: timing costs a system call per folder, a good
// part of a warm walk's own work. After a wait it times each folder until the run of waits ends.
constexpr unsigned TIME_ONE_IN = 8;
constexpr std::size_t SPARE_TAKEN = 8;  // spent batches a reader takes from the pool at once
constexpr std::size_t KEPT_PATHS = 64;   // paths' storage a reader keeps
// While this many folders wait for a reader, a reader takes a few at once: with one lock a folder the readers and
// the collector waited on each other for the job queue.
constexpr std::size_t TAKE_SEVERAL_FROM = 256;
constexpr std::size_t JOBS_TAKEN = 4;

std::uint64_t elapsed_ms(Clock::time_point started) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint32_t now_seconds() {
    return entry::clamp_seconds(static_cast<std::int64_t>(vusk_base::clock::unix_seconds()));
}

// `folder` and `name` joined into `out`, whose storage is kept.
void append_joined(std::string& out, std::string_view folder, std::string_view name) {
    out.clear();
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
}

// What one run shares between its threads.
struct Shared {
    Counters counters;
    PartialList partial;
    std::mutex current_mutex;
    std::string current;
    std::atomic<bool> stop{false};
    std::mutex done_mutex;
    std::condition_variable done_signal;
    bool done = false;
    Channel<DirJob> jobs{1};  // the collector
    Channel<DirBatch> batches;
    BatchPool spent;

    explicit Shared(std::size_t readers) : batches(readers) {}
};

struct ReaderSetup {
    const ScanOptions& options;
    const std::atomic<bool>& cancel;  // looked at within a folder's listing too
    const classify::DeviceRule& devices;
    bool whole_volume;
    platform::DirPrefetch* ahead;  // none: this walk never reads ahead
};

// The read-ahead stage of a walk, or none: reading ahead is off, or a test's injected calls are in force and the
// stage is not asked for.
std::optional<platform::DirPrefetch::Mode> prefetch_mode() {
    if (platform::prefetch_workers() == 0) return std::nullopt;
    switch (platform::prefetch_seam()) {
        case platform::PrefetchSeam::off: return std::nullopt;
        case platform::PrefetchSeam::always: return platform::DirPrefetch::Mode::always;
        case platform::PrefetchSeam::automatic: break;
    }
    if (&platform::dir_calls() != &platform::system_dir_calls()) return std::nullopt;
    return platform::DirPrefetch::Mode::auto_arm;
}

// What a thread that reads folders keeps from one folder to the next.
struct ReaderState {
    std::vector<std::byte> buffer = std::vector<std::byte>(BULK_BUFFER_SIZE);
    bool bulk_on;      // off once a folder refused bulk listing
    unsigned folders = 0;  // since the current path was last published
    unsigned waits = 0;    // folders in a row whose listing waited on the disk
    unsigned untimed = TIME_ONE_IN - 1;  // folders since the last timed one: the first is timed
    std::vector<DirBatch> spare;  // spent batches taken from the pool, a few at a time
    std::vector<std::string> paths;  // storage of paths walked, for the next subfolders' paths

    explicit ReaderState(bool use_bulk) : bulk_on(use_bulk) {}

    // A subfolder's path, in the storage of a path this thread walked before when it has one: a reader takes one
    // path a folder and makes one a subfolder, about as many.
    std::string subfolder_path(std::string_view folder, std::string_view name) {
        std::string path;
        if (!paths.empty()) {
            path = std::move(paths.back());
            paths.pop_back();
        }
        append_joined(path, folder, name);
        return path;
    }
    void keep_path(std::string&& path) {
        if (paths.size() < KEPT_PATHS && path.capacity() > std::string().capacity()) paths.push_back(std::move(path));
    }

    // A batch to fill: a spent one, its storage kept, or a new one when the pool has none.
    DirBatch next_batch(BatchPool& pool) {
        if (spare.empty()) pool.take(spare, SPARE_TAKEN);
        if (spare.empty()) return {};
        DirBatch batch = std::move(spare.back());
        spare.pop_back();
        batch.descend.clear();
        return batch;
    }
};

// Reads one job's folder, bulk while the thread's switch is on, the plain reader once a folder refused bulk listing
// (that one included; the switch then stays off), and sends it to the collector with the subfolders to walk.
// False: the walk is over for this thread (cancelled, or the collector has gone).
bool read_job(Shared& shared, const ReaderSetup& setup, const DirJob& job, ReaderState& state, bulk::Stats stats,
              bool* waited) {
    if (shared.stop.load(std::memory_order_relaxed) || setup.cancel.load(std::memory_order_relaxed)) return false;
    DirBatch batch = state.next_batch(shared.spent);
    batch.node = job.node;
    batch.top_slot = job.top_slot;
    auto& listing = batch.listing;
    if (!state.bulk_on || !bulk::read_dir(job.path, listing, state.buffer, waited, stats, &setup.cancel)) {
        posix::read_dir(job.path, listing, &setup.cancel);
        state.bulk_on = false;
    }
    if (listing.stopped) return false;  // cancelled: what it had read of the folder is not counted
    if (state.folders < PUBLISH_PATH_EVERY - 1) {
        ++state.folders;
    } else {
        state.folders = 0;
        auto text = vusk_base::text::lossy_utf8(job.path);
        std::lock_guard lock(shared.current_mutex);
        shared.current = std::move(text);
    }
    const auto errors = std::uint64_t{listing.errors} + (listing.unreadable ? 1 : 0);
    if (errors) shared.counters.errors.fetch_add(errors, std::memory_order_relaxed);

    const bool test_skips = setup.whole_volume || !setup.options.exclusions.empty();
    const auto& entries = listing.entries;
    batch.descend.reserve(static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.kind == entry::directory; })));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.kind != entry::directory || !classify::admits(setup.devices, e.dev)) continue;
        auto path = state.subfolder_path(job.path, listing.name(e));
        if (test_skips &&
            skip::should_skip(vusk_base::text::lossy_utf8(path), setup.whole_volume, setup.options.exclusions)) {
            state.keep_path(std::move(path));
            continue;
        }
        batch.descend.push_back({static_cast<std::uint32_t>(i), std::move(path)});
    }
    return shared.batches.send(std::move(batch));
}

// A read-ahead worker's turn: one more thread taking jobs as the readers do, each its whole folder, for as long as
// the walk waits on the disk. It states a folder's entries on the paced road: the workers are what keeps a cold
// walk's reads in flight, and the processors are busy then. None: the walk is over.
std::optional<bool> read_ahead(Shared& shared, const ReaderSetup& setup) {
    thread_local ReaderState state(setup.options.use_bulk);
    auto job = shared.jobs.receive();
    if (!job) return std::nullopt;
    bool waited = false;
    if (!read_job(shared, setup, *job, state, bulk::Stats::paced, &waited)) return std::nullopt;
    state.keep_path(std::move(job->path));
    return waited;
}

void reader_loop(Shared& shared, const ReaderSetup& setup) {
    ReaderState state(setup.options.use_bulk);
    std::vector<DirJob> taken;
    for (std::size_t next = 0;; ++next) {
        if (next == taken.size()) {
            next = 0;
            const auto queued = shared.jobs.queued();
            if (!shared.jobs.receive_some(taken, queued >= TAKE_SEVERAL_FROM ? JOBS_TAKEN : 1)) break;
        }
        auto& job = taken[next];
        bool waited = false;
        // Timed only while the workers are not reading ahead: it is what wakes them.
        const bool cold = setup.ahead && setup.ahead->active();
        bool timed = false;
        if (setup.ahead && !cold) {
            timed = state.waits > 0 || ++state.untimed >= TIME_ONE_IN;
            if (timed) state.untimed = 0;
        }
        // Warm, a statx handed to a kernel worker and back costs more than the call itself, and with as many
        // readers as processors none is idle to take it. Cold, the read-ahead workers keep the reads in flight and a
        // reader waits in its own statx as they do: its ring's kernel workers, a hand-over and a wake-up a name,
        // cost a cold walk more processor time than the reads they added in flight saved.
        const auto stats = cold ? bulk::Stats::own : bulk::Stats::paced;
        if (!read_job(shared, setup, job, state, stats, timed ? &waited : nullptr)) break;
        state.keep_path(std::move(job.path));
        state.waits = waited && timed ? state.waits + 1 : 0;
        if (state.waits >= WAITS_TO_WAKE) setup.ahead->wake();
    }
    shared.batches.close_sender();
}

void reporter_loop(Shared& shared, const ProgressCallback& on_event, Clock::time_point started) {
    auto last_partial = Clock::now();
    for (;;) {
        {
            // Sleeps 100 ms, but wakes at once when the walk ends so a cancelled scan returns promptly.
            std::unique_lock lock(shared.done_mutex);
            if (shared.done_signal.wait_for(lock, REPORT_EVERY, [&] { return shared.done; })) return;
        }
        ScanProgress progress;
        progress.files = shared.counters.files.load(std::memory_order_relaxed);
        progress.dirs = shared.counters.dirs.load(std::memory_order_relaxed);
        progress.bytes = shared.counters.bytes.load(std::memory_order_relaxed);
        progress.errors = shared.counters.errors.load(std::memory_order_relaxed);
        {
            std::lock_guard lock(shared.current_mutex);
            progress.current = shared.current;
        }
        progress.elapsed_ms = elapsed_ms(started);
        const auto now = Clock::now();
        if (!on_event) continue;
        if (now - last_partial < PARTIAL_EVERY) {
            on_event(ScanEvent{std::move(progress)});
            continue;
        }
        last_partial = now;
        std::vector<PartialSlice> copy;
        {
            std::lock_guard lock(shared.partial.mutex);
            copy = shared.partial.slices;
        }
        on_event(ScanEvent{PartialEvent{largest_slices(std::move(copy)), std::move(progress)}});
    }
}

}  // namespace

std::string event_message(const ScanEvent& event) {
    if (const auto* p = std::get_if<ScanProgress>(&event)) return vusk_base::json::message("progress", *p);
    return vusk_base::json::message("partial", std::get<PartialEvent>(event));
}

Result<std::string> ScanTarget::resolve() const {
    std::string root;
    switch (kind_) {
        case Kind::EntireMac: root = "/"; break;
        case Kind::Home: {
            auto home = platform::places::home_text();
            if (!home) return std::unexpected(Error::refused("no home directory"));
            root = std::move(*home);
            break;
        }
        case Kind::Folder: root = path_; break;
    }
    const auto shown = vusk_base::text::lossy_utf8(root);
    struct stat st;
    if (root.find('\0') != std::string::npos) return std::unexpected(Error::not_found(shown));
    if (::lstat(root.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return std::unexpected(Error::not_found(shown));
        if (err == EACCES || err == EPERM) return std::unexpected(Error::permission_denied(shown));
        return std::unexpected(Error::from_errno(err));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(Error::not_a_directory(shown));
    return root;
}

std::size_t reader_count(std::optional<std::size_t> threads, bool network, unsigned processors) {
    if (threads) return std::max<std::size_t>(*threads, 1);  // no readers would never end the walk
    if (network) return 4;
    if (processors == 0) return 4;
    return std::clamp<std::size_t>(processors, 2, 16);
}

classify::DeviceRule device_rule(bool cross_volumes, std::uint32_t root_dev, std::optional<std::int32_t> slash_dev,
                                 std::optional<std::int32_t> data_dev) {
    classify::DeviceRule rule{.cross_volumes = cross_volumes, .root_dev = root_dev};
    if (slash_dev && static_cast<std::uint32_t>(*slash_dev) == root_dev && data_dev &&
        static_cast<std::uint32_t>(*data_dev) != root_dev) {
        rule.data_volume = true;
        rule.data_dev = static_cast<std::uint32_t>(*data_dev);
    }
    return rule;
}

std::optional<std::uint64_t> unaccounted_bytes(std::uint64_t used, std::uint64_t root_alloc) {
    if (used == 0) return std::nullopt;
    const auto missing = used > root_alloc ? used - root_alloc : 0;
    if (missing > used / 200) return missing;
    return std::nullopt;
}

std::string root_name(std::string_view root_text) {
    auto trimmed = root_text;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    const auto last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::string(root_text);
    return std::string(last);
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    append_joined(out, folder, name);
    return out;
}

std::vector<PartialSlice> largest_slices(std::vector<PartialSlice> slices) {
    std::stable_sort(slices.begin(), slices.end(),
                     [](const PartialSlice& a, const PartialSlice& b) { return a.bytes > b.bytes; });
    if (slices.size() > MAX_PARTIAL) slices.resize(MAX_PARTIAL);
    return slices;
}

tree::Tree run(std::string_view root, const ScanOptions& options, const ProgressCallback& on_event,
               const std::atomic<bool>& cancel, Clock::time_point started) {
    const std::string root_path(root);
    const auto root_text = vusk_base::text::lossy_utf8(root_path);
    const bool whole_volume = root_text == "/";

    const auto volume = volume::for_path(root_path);
    const auto own_dev = volume::dev_of(root_path);
    const std::uint32_t root_dev = own_dev ? static_cast<std::uint32_t>(*own_dev)
                                   : volume ? static_cast<std::uint32_t>(volume->dev)
                                            : 0;
    const auto slash_dev = volume::dev_of("/");
    const auto devices = device_rule(options.cross_volumes, root_dev, slash_dev,
                                     slash_dev && static_cast<std::uint32_t>(*slash_dev) == root_dev
                                         ? volume::dev_of("/System/Volumes/Data")
                                         : std::nullopt);
    const auto readers = reader_count(options.threads, volume && volume->is_network, std::thread::hardware_concurrency());

    const auto scanned_at = now_seconds();
    tree::Tree tree(root_text, volume.value_or(tree::VolumeInfo{}), scanned_at);
    tree.reserve(RESERVED_NODES);
    const auto root_id = tree.push(tree::no_node, root_name(root_text), tree::NodeKind::Dir, tree::Category::Other, 0,
                                   0, 0, scanned_at, scanned_at, 0);

    Shared shared(readers);
    shared.jobs.send(DirJob{root_path, root_id, no_slot});

    ReaderSetup setup{options, cancel, devices, whole_volume, nullptr};
    // Declared after `shared` and `setup`, which its workers use, so it ends first.
    std::optional<platform::DirPrefetch> ahead;
    if (const auto mode = prefetch_mode()) {
        ahead.emplace([&shared, &setup] { return read_ahead(shared, setup); }, platform::prefetch_workers(), *mode);
        setup.ahead = &*ahead;
    }

    std::vector<detail::StackThread> threads(readers);
    for (auto& thread : threads)
        if (!thread.start(THREAD_STACK, [&] {
                platform::lower_this_thread(platform::BULK_NICE);
                reader_loop(shared, setup);
            }))
            shared.batches.close_sender();  // a reader the system refused never sends
    detail::StackThread reporter;
    const bool reporting = reporter.start(THREAD_STACK, [&] { reporter_loop(shared, on_event, started); });

    collect(tree, shared.batches, shared.jobs, shared.spent, shared.counters, shared.partial,
            CollectOptions{options.count_hardlinks_once, devices}, cancel, shared.stop);
    shared.batches.close_receiver();  // readers still holding a batch end quietly
    if (ahead) ahead->stop();
    {
        std::lock_guard lock(shared.done_mutex);
        shared.done = true;
    }
    shared.done_signal.notify_all();
    for (auto& thread : threads) thread.join();
    if (reporting) reporter.join();

    tree.set_partial(cancel.load());
    tree.set_errors(shared.counters.errors.load());
    tree.finalize();
    if (whole_volume && volume) {
        if (const auto missing = unaccounted_bytes(volume->used, tree.alloc(root_id)))
            tree.add_synthetic_child(root_id, "System & unaccounted", *missing);
    }
    tree.set_elapsed_ms(elapsed_ms(started));
    if (tree.partial()) tree.mark(root_id, tree::NodeFlag::Partial);
    return tree;
}

std::optional<Measured> measure(const std::string& path, const ScanOptions& options, const std::atomic<bool>& cancel) {
    const auto own = platform::stat_of(path);
    if (!own) return std::nullopt;
    const struct stat& st = *own;
    const auto e = entry_from_stat(st);
    if (S_ISDIR(st.st_mode)) return Measured{run(path, options, {}, cancel, Clock::now()), e.alloc, e.logical};
    const auto name = vusk_base::path::last_component(path);
    const auto cls = classify::classify_entry(name, e.kind, e.bsd_flags, e.alloc, e.logical);
    tree::Tree tree(path, {}, now_seconds());
    (void)tree.push(tree::no_node, name, cls.kind, cls.category, e.alloc, e.logical, cls.compressed, e.mtime, e.ctime,
                    cls.flags);
    tree.finalize();
    return Measured{std::move(tree), 0, 0};
}

}  // namespace vusk_core::scan
