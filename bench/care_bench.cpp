// Easy wins and smart care over a seeded in-memory home of 5,000,000 nodes: Downloads with installers, caches in
// Library/Caches and ~/.cache, logs, both Trash folders, large films, Xcode data, package caches and 3,000
// projects with node_modules, build folders beside their markers and generated folders, the rest ordinary files.
// The target is under 0.5 s for each; "kinds" and "items" show that the rules found something to answer.
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vusk_core/easywins.hpp>
#include <vusk_core/tree.hpp>

namespace {

namespace tree = vusk_core::tree;
namespace easywins = vusk_core::easywins;
using tree::Category;
using tree::NodeKind;

// A fixed scan time, not the clock, keeps the files' ages the same from run to run.
constexpr std::uint32_t SCANNED_AT = 1'700'000'000;
// Used both for the tree and for the options of the search, so the two stay in step.
constexpr const char* HOME = "/home/bench";

// What a folder holds; ordinary folders hold a random mix until the node budget is spent.
enum class Shape : unsigned char { home, library, developer, xcode, projects, project, filler };

// A folder that is already in the tree but whose children are not.
struct Pending {
    std::uint32_t node;
    Shape shape;
};

// Builds the tree breadth first. Each folder taken from the queue gets all its direct children in
// one go, and its subfolders wait at the back of the queue, so the children of a folder occupy one
// unbroken range of node numbers. build moves the tree out, so a Builder serves once.
class Builder {
public:
    explicit Builder(std::uint32_t nodes) : budget_(nodes), t_(HOME, {}, SCANNED_AT) { t_.reserve(nodes); }

    tree::Tree build() {
        const std::uint32_t root = dir(tree::no_node, "bench");
        queue_.push_back({root, Shape::home});
        while (!queue_.empty()) {
            // Copied, not referenced, because the entry is popped before fill uses it.
            const Pending p = queue_.front();
            queue_.pop_front();
            // The count before and after fill delimits the children. The home shape pushes 15
            // folders and 100 files, so its range is 115 nodes long.
            const std::uint32_t first = t_.node_count();
            fill(p);
            t_.set_children(p.node, first, t_.node_count() - first);
        }
        t_.finalize();
        return std::move(t_);
    }

private:
    std::uint32_t dir(std::uint32_t parent, std::string_view name, NodeKind kind = NodeKind::Dir) {
        return t_.push(parent, name, kind, Category::Other, 4096, 4096, 0, SCANNED_AT, SCANNED_AT, 0);
    }
    // Only the folder's own node is pushed now. Filling it at once would put its children among
    // its siblings and break the parent's range.
    void sub(std::uint32_t parent, std::string_view name, Shape shape) { queue_.push_back({dir(parent, name), shape}); }
    void file(std::uint32_t parent, std::string_view name, std::uint64_t size) {
        // Spreads the times over the five years before the scan, 157,680,000 seconds, so the
        // subtraction stays well above zero.
        const auto mtime = static_cast<std::uint32_t>(SCANNED_AT - rng_() % (5u * 365 * 86'400));
        t_.push(parent, name, NodeKind::File, static_cast<Category>(rng_() % 9), size, size, 0, mtime, mtime, 0);
    }
    // The exponent is uniform, not the size: files run from 1 byte to 16 MiB and about half are
    // below 4 KiB.
    std::uint64_t small() { return static_cast<std::uint64_t>(std::exp2(std::uniform_real_distribution<double>(0, 24)(rng_))); }
    // Asked by filler folders only. The fixed shapes are written in full, whatever the budget.
    bool spent() const { return t_.node_count() >= budget_; }
    // The running number keeps generated names distinct across the whole tree.
    std::string name(std::string_view stem) { return std::string(stem) + std::to_string(serial_++); }

    // May push direct children of p.node only, since build takes every node added here as one of
    // them.
    void fill(const Pending& p) {
        const std::uint32_t n = p.node;
        switch (p.shape) {
            case Shape::home:
                sub(n, "Downloads", Shape::filler);
                sub(n, "Library", Shape::library);
                sub(n, ".cache", Shape::filler);
                sub(n, ".Trash", Shape::filler);
                sub(n, "Movies", Shape::filler);
                sub(n, "Projects", Shape::projects);
                for (const char* p : {".npm", ".cargo", ".gradle"}) sub(n, p, Shape::filler);
                for (int i = 0; i < 6; ++i) sub(n, name("Documents"), Shape::filler);
                for (int i = 0; i < 40; ++i) file(n, name("installer") + ".dmg", 50'000'000 + rng_() % 400'000'000);
                for (int i = 0; i < 60; ++i) file(n, name("film") + ".mov", 100'000'000 + rng_() % 3'000'000'000ull);
                return;
            case Shape::library:
                sub(n, "Caches", Shape::filler);
                sub(n, "Logs", Shape::filler);
                sub(n, "Developer", Shape::developer);
                return;
            case Shape::developer: sub(n, "Xcode", Shape::xcode); return;
            case Shape::xcode:
                sub(n, "DerivedData", Shape::filler);
                sub(n, "Archives", Shape::filler);
                return;
            case Shape::projects:
                for (int i = 0; i < 3000; ++i) sub(n, name("app"), Shape::project);
                return;
            case Shape::project:
                file(n, "package.json", 900);
                file(n, "Cargo.toml", 300);
                sub(n, "node_modules", Shape::filler);
                sub(n, "target", Shape::filler);
                sub(n, "dist", Shape::filler);
                sub(n, "__pycache__", Shape::filler);
                sub(n, "src", Shape::filler);
                return;
            case Shape::filler: {
                // Gives 2 to 40 entries, 21 on average, of which about one in six is a folder.
                // Each filler thus queues some 3.5 more, and the queue grows until the budget is
                // spent; the fillers still waiting then stay empty and the queue drains.
                const std::uint32_t count = 2 + rng_() % 39;
                for (std::uint32_t i = 0; i < count && !spent(); ++i) {
                    if (rng_() % 6 == 0)
                        sub(n, name("folder"), Shape::filler);
                    else
                        file(n, name("file") + (rng_() % 50 == 0 ? ".mp4" : ".dat"), small());
                }
                return;
            }
        }
    }

    std::uint32_t budget_;
    tree::Tree t_;
    std::deque<Pending> queue_;
    // The constant seed lets repeated runs of one build measure the same tree.
    std::mt19937_64 rng_{42};
    std::uint64_t serial_ = 0;
};

// Built on the first call and shared by both benchmarks. They call it before their timed loops,
// which keeps the construction out of the figures.
const tree::Tree& home_tree() {
    static const tree::Tree t = Builder(5'000'000).build();
    return t;
}

easywins::EasyWinOptions options() { return {HOME, {}, 100'000'000, 2000}; }

void count(benchmark::State& state, const std::vector<easywins::EasyWinCategory>& groups) {
    std::size_t items = 0;
    for (const auto& g : groups) items += g.items.size();
    state.counters["kinds"] = static_cast<double>(groups.size());
    state.counters["items"] = static_cast<double>(items);
    state.counters["nodes"] = static_cast<double>(home_tree().node_count());
}

void BM_EasyWins(benchmark::State& state) {
    const auto& t = home_tree();
    // Declared outside the loop so that the last iteration's result can be counted afterwards.
    std::vector<easywins::EasyWinCategory> groups;
    for (auto _ : state) {
        groups = easywins::easy_wins(t, options());
        benchmark::DoNotOptimize(groups);
    }
    count(state, groups);
}

void BM_SmartCare(benchmark::State& state) {
    const auto& t = home_tree();
    for (auto _ : state) {
        // The time includes finding the easy wins, as the summary is made from a fresh result in
        // each iteration.
        auto summary = easywins::smart_care(easywins::easy_wins(t, options()));
        benchmark::DoNotOptimize(summary);
    }
    // The timed loop keeps no groups, so they are computed once more, untimed, for the counters.
    count(state, easywins::easy_wins(t, options()));
}

}  // namespace

BENCHMARK(BM_EasyWins)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SmartCare)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
