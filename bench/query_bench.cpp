// Tree queries on seeded in-memory trees of 1,000,000 and 5,000,000 nodes: view slice at the default budget,
// search by substring and by pattern, a name-sorted page of a 100,000-entry folder, largest items, age summary and
// size histogram at the root. "allocs" counts heap allocations per query, to show that none is made per node.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <new>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <vusk_core/query.hpp>
#include <vusk_core/tree.hpp>

namespace {

// Builds seeded synthetic file trees in memory and times the tree queries on them with Google
// Benchmark, reporting heap allocations beside the time. The replaced global operator new bumps
// this counter, and run() reads it before and after a query to get that query's share. Trees come
// from generate() through tree_of(), which keeps one per size, so the benchmarks of one size query
// the same tree. The counter is process-wide, so allocations on other threads during a query count
// too.
std::atomic<std::uint64_t> g_allocs{0};

}  // namespace

// Counting replacement of the global allocation functions (malloc and free underneath, as the defaults).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // Relaxed order is enough, since the counter is only a tally and orders no other memory.
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken here for exhaustion, so a request for 0
    // bytes becomes 1.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced together with the plain one, so that either route hands memory
// from malloc back to free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace tree = vusk_core::tree;
namespace query = vusk_core::query;
using tree::Category;
using tree::NodeKind;

// Every tree shares this fixed scan time, and file times are counted back from it, so ages do not
// depend on the day of the run.
constexpr std::uint32_t SCANNED_AT = 1'700'000'000;
constexpr std::uint32_t BIG_FOLDER_ENTRIES = 100'000;

// make_name() picks with rng() % 20, so the bound there must change with the length of this list;
// the same holds for the 16 extensions and the 4 accented names.
const char* const WORDS[] = {"report", "IMG",   "photo",   "Backup", "cache",   "node",  "index",
                             "data",   "Movie", "song",    "draft",  "invoice", "build", "lib",
                             "test",   "Notes", "archive", "log",    "tmp",     "src"};
const char* const EXTENSIONS[] = {".txt", ".jpg", ".JPG",  ".mov", ".pdf", ".js",  ".o",   ".log",
                                  ".zip", ".mp3", ".json", ".h",   ".cpp", ".png", ".MOV", ""};
// UTF-8 names beyond ASCII. The first is split into two literals because a hex escape takes every
// hex digit after it: joined, \x9C would swallow the "be" of "bersicht".
const char* const ACCENTED[] = {
    "\xC3\x9C"
    "bersicht",
    "caf\xC3\xA9", "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"};

// About one name in 100 is accented. The serial wraps at 100,000, so serial 100,004 gives the
// number 4 again; folders get no extension.
std::string make_name(std::mt19937_64& rng, bool folder, std::uint64_t serial) {
    std::string name = rng() % 100 == 0 ? ACCENTED[rng() % 4] : WORDS[rng() % 20];
    name += rng() % 2 ? "_" : "-";
    name += std::to_string(serial % 100'000);
    if (!folder) name += EXTENSIONS[rng() % 16];
    return name;
}

// A scan-shaped tree: folders listed breadth-first with 2 to 40 entries each (one in six a folder), log-uniform
// file sizes, times over five years, and one folder of 100,000 files under the root.
tree::Tree generate(std::uint32_t nodes, std::uint64_t seed) {
    // The seed fixes the generator's sequence, and each draw moves it on, so adding or dropping a
    // draw changes the whole tree after it.
    std::mt19937_64 rng(seed);
    tree::Tree t("/Users/bench", {}, SCANNED_AT);
    t.reserve(nodes);
    std::deque<std::uint32_t> folders;
    const std::uint32_t root =
        t.push(tree::no_node, "bench", NodeKind::Dir, Category::Other, 0, 0, 0, SCANNED_AT, SCANNED_AT, 0);
    std::uint64_t serial = 0;
    // The exponent is uniform from 0 to 33, so each doubling of size is equally likely, from 1
    // byte to just under 8 GiB. The time lies up to 157,680,000 seconds before SCANNED_AT, which
    // stays well above 0 in 32 bits.
    const auto push_file = [&](std::uint32_t parent) {
        const std::uint64_t size =
            static_cast<std::uint64_t>(std::exp2(std::uniform_real_distribution<double>(0, 33)(rng)));
        const auto mtime = static_cast<std::uint32_t>(SCANNED_AT - rng() % (5u * 365 * 86'400));
        t.push(parent, make_name(rng, false, serial++), NodeKind::File, static_cast<Category>(rng() % 9), size, size, 0,
               mtime, mtime, rng() % 50 == 0 ? tree::bit(tree::NodeFlag::Hidden) : 0);
    };
    // The root: the big folder first, then a few top folders.
    const std::uint32_t first = t.node_count();
    const std::uint32_t big =
        t.push(root, "Big Folder", NodeKind::Dir, Category::Other, 0, 0, 0, SCANNED_AT, SCANNED_AT, 0);
    for (int i = 0; i < 12; ++i)
        folders.push_back(t.push(root, make_name(rng, true, serial++), NodeKind::Dir, Category::Other, 0, 0, 0,
                                 SCANNED_AT, SCANNED_AT, 0));
    // A folder's children are one contiguous run given by first id and count, so all of the root's
    // 13 entries are pushed before anything goes into them. Here the run starts at 1, right after
    // the root.
    t.set_children(root, first, t.node_count() - first);
    const std::uint32_t big_first = t.node_count();
    for (std::uint32_t i = 0; i < BIG_FOLDER_ENTRIES; ++i) push_file(big);
    t.set_children(big, big_first, BIG_FOLDER_ENTRIES);

    // Taking folders from the front of the queue gives the breadth-first order. Folders still
    // queued when the node budget is reached stay empty.
    while (!folders.empty() && t.node_count() < nodes) {
        const std::uint32_t parent = folders.front();
        folders.pop_front();
        // Draws 2 to 40 entries, cut to what is left of the budget: with 999,990 of 1,000,000
        // nodes made, at most 10 are added. The subtraction cannot wrap, because the loop
        // condition has just checked the count.
        const std::uint32_t count = std::min<std::uint32_t>(2 + rng() % 39, nodes - t.node_count());
        const std::uint32_t run = t.node_count();
        for (std::uint32_t i = 0; i < count; ++i) {
            // A subfolder is only queued here, not filled, because pushing its entries now would
            // break up the parent's run.
            if (rng() % 6 == 0)
                folders.push_back(t.push(parent, make_name(rng, true, serial++),
                                         rng() % 40 ? NodeKind::Dir : NodeKind::Package, Category::Other, 4096, 4096, 0,
                                         SCANNED_AT, SCANNED_AT, 0));
            else
                push_file(parent);
        }
        t.set_children(parent, run, count);
    }
    // Comes last, once the nodes are pushed and the child runs are set.
    t.finalize();
    return t;
}

// Generates a tree on first request and keeps it until exit. Map entries do not move, so
// references handed out earlier stay valid when another size is added.
const tree::Tree& tree_of(std::int64_t nodes) {
    static std::map<std::int64_t, tree::Tree> trees;
    auto it = trees.find(nodes);
    if (it == trees.end()) it = trees.emplace(nodes, generate(static_cast<std::uint32_t>(nodes), 42)).first;
    return it->second;
}

template <class Query>
void run(benchmark::State& state, Query&& query) {
    // state.range(0) is the node count given through Arg(). Generation happens before the timed
    // loop and is not measured.
    const auto& t = tree_of(state.range(0));
    benchmark::DoNotOptimize(query(t));  // warms the per-tree name fold
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const auto before = g_allocs.load(std::memory_order_relaxed);
        auto result = query(t);
        // Only the query's own allocations fall between the two readings. The result is freed
        // later, within the timed iteration, but frees are not counted.
        allocs += g_allocs.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(result);
    }
    // kAvgIterations divides the sum by the iterations: 300 allocations over 100 iterations show
    // as 3.
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["nodes"] = static_cast<double>(t.node_count());
}

void BM_ViewSlice(benchmark::State& state) {
    run(state, [](const tree::Tree& t) {
        // Encoding is part of the measured work, so its time and allocations are included.
        auto slice = query::view_slice(t, t.root(), 6, query::DEFAULT_MIN_FRACTION, query::DEFAULT_MAX_NODES);
        return slice.encode();
    });
}
// No size threshold: the whole budget of 6,000 rows is spent.
void BM_ViewSliceFullBudget(benchmark::State& state) {
    run(state, [](const tree::Tree& t) {
        auto slice = query::view_slice(t, t.root(), query::MAX_DEPTH, 0.0, query::DEFAULT_MAX_NODES);
        return slice.encode();
    });
}
void BM_FindSubstring(benchmark::State& state) {
    run(state, [](const tree::Tree& t) { return query::find(t, "invoice_4", query::DEFAULT_FIND_LIMIT); });
}
void BM_FindPattern(benchmark::State& state) {
    run(state, [](const tree::Tree& t) { return query::find(t, "*.mov", query::DEFAULT_FIND_LIMIT); });
}
void BM_FindIds(benchmark::State& state) {
    run(state, [](const tree::Tree& t) { return query::find_ids(t, "movie"); });
}
void BM_ChildrenByName(benchmark::State& state) {
    run(state, [](const tree::Tree& t) {
        // The path must match the root path and folder name used in generate(); the lookup by path
        // is timed along with the page.
        return query::children(t, t.id_of("/Users/bench/Big Folder").value(), 0, query::DEFAULT_CHILDREN_LIMIT,
                               query::ChildSort::name);
    });
}
void BM_TopItemsFiles(benchmark::State& state) {
    run(state, [](const tree::Tree& t) {
        return query::top_items(t, t.root(), query::TopMode::files, query::DEFAULT_TOP_LIMIT);
    });
}
void BM_TopItemsFolders(benchmark::State& state) {
    run(state, [](const tree::Tree& t) {
        return query::top_items(t, t.root(), query::TopMode::folders, query::DEFAULT_TOP_LIMIT);
    });
}
void BM_AgeSummary(benchmark::State& state) {
    run(state, [](const tree::Tree& t) { return query::age_summary(t, t.root()).value(); });
}
void BM_SizeHistogram(benchmark::State& state) {
    run(state, [](const tree::Tree& t) { return query::size_histogram(t, t.root()).value(); });
}

// The first search on a new tree also folds every name once.
void BM_FindFirstOnNewTree(benchmark::State& state) {
    const auto& t = tree_of(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // The search runs on a fresh clone, because the shared tree may already have been
        // searched. Cloning stays outside the timer.
        auto fresh = t.clone();
        state.ResumeTiming();
        benchmark::DoNotOptimize(query::find(fresh, "invoice_4", query::DEFAULT_FIND_LIMIT));
        state.PauseTiming();
        // Assigning an empty tree releases the clone while the timer is paused, so its destruction
        // is not charged to the search.
        fresh = tree::Tree();
        state.ResumeTiming();
    }
}

#define QUERY_BENCH(fn) BENCHMARK(fn)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond)
QUERY_BENCH(BM_ViewSlice);
QUERY_BENCH(BM_ViewSliceFullBudget);
QUERY_BENCH(BM_FindSubstring);
QUERY_BENCH(BM_FindPattern);
QUERY_BENCH(BM_FindIds);
QUERY_BENCH(BM_ChildrenByName);
QUERY_BENCH(BM_TopItemsFiles);
QUERY_BENCH(BM_TopItemsFolders);
QUERY_BENCH(BM_AgeSummary);
QUERY_BENCH(BM_SizeHistogram);
// The fixed 3 iterations keep the library from repeating the costly untimed clone until it has
// gathered enough measured time.
BENCHMARK(BM_FindFirstOnNewTree)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
