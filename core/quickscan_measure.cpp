// Measuring and weighing junk candidates: the parallel walk of the one walker, and the judgement of one candidate.
#include <vusk_core/quickscan.hpp>

#include <algorithm>
#include <thread>

#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::quickscan {
namespace {

unsigned processors() { return std::thread::hardware_concurrency(); }

// min(2 x processors, 16) walkers per measured tree; 8 when the count is unknown.
unsigned walk_workers() {
    const unsigned n = processors();
    return n == 0 ? 8 : std::min(2 * n, 16u);
}

// min(processors, 8) for measuring or weighing many paths; 4 when the count is unknown.
unsigned outer_workers() {
    const unsigned n = processors();
    return n == 0 ? 4 : std::min(n, 8u);
}

// The last component as a plain name; none for "/" and for a path ending in "..".
std::optional<std::string_view> last_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// Runs `work(index)` for every index below `count` on `workers` scoped threads sharing one atomic index; a worker
// stops taking indices once `cancel` is set.
template <class F>
void share_indices(std::size_t count, unsigned workers, const std::atomic<bool>& cancel, F&& work) {
    std::atomic<std::size_t> next{0};
    const auto loop = [&] {
        while (!cancel.load(std::memory_order_relaxed)) {
            const auto i = next.fetch_add(1);
            if (i >= count) return;
            work(i);
        }
    };
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(loop);
}

}  // namespace

std::optional<platform::Sizes> measure(std::string_view path, const std::atomic<bool>& cancel) {
    auto parent = platform::open_parent(path);
    if (!parent) return std::nullopt;
    const auto st = platform::stat_at(parent->dir.get(), parent->name);
    if (!st || S_ISLNK(st->st_mode)) return std::nullopt;
    if (S_ISREG(st->st_mode)) return platform::Sizes{static_cast<std::uint64_t>(st->st_blocks) * 512, 1};
    // A mount inside a junk folder frees nothing when cleaned, and a dead one must not stall the scan.
    if (platform::is_mount_root_at(parent->dir.get(), parent->name)) return std::nullopt;
    return platform::walk_sizes(parent->dir.get(), parent->name, {.workers = walk_workers(), .cancel = &cancel});
}

std::vector<std::optional<std::uint64_t>> measure_many(const std::vector<std::string>& paths,
                                                       const std::atomic<bool>& cancel) {
    std::vector<std::optional<std::uint64_t>> out(paths.size());
    if (paths.empty()) return out;
    const auto workers = static_cast<unsigned>(std::clamp<std::size_t>(outer_workers(), 1, paths.size()));
    share_indices(paths.size(), workers, cancel, [&](std::size_t i) {
        if (const auto sizes = measure(paths[i], cancel)) out[i] = sizes->bytes;  // each index is one worker's
    });
    return out;
}

std::optional<JunkItem> weigh(std::string_view path, const protect::Context& context,
                              const knowledge::RunningApps& running) {
    if (error::lossy_utf8(path) != path) return std::nullopt;
    const auto verdict = protect::check(path, context, {});
    if (verdict.kind == protect::Kind::block) return std::nullopt;
    const std::atomic<bool> never{false};  // one candidate is always measured whole
    const auto sizes = measure(path, never);
    if (!sizes) return std::nullopt;
    const auto name = last_name(path);
    if (!name) return std::nullopt;
    const bool warned = verdict.kind == protect::Kind::warn;
    JunkItem item;
    item.path = std::string(path);
    item.name = std::string(*name);
    item.bytes = sizes->bytes;
    item.files = sizes->files;
    if (warned) item.warn = verdict.reason;
    if (auto judgement = knowledge::judge(path, context.home, running)) {
        item.why = std::move(judgement->why);
        item.open = std::move(judgement->open);
        item.safety = judgement->safety == Safety::safe && warned ? Safety::review : judgement->safety;
    } else if (warned) {
        item.why = std::string(verdict.reason.value_or(""));
        item.safety = Safety::review;
    }
    return item;
}

std::vector<JunkItem> weigh_all(const std::vector<std::string>& paths, const protect::Context& context,
                                const std::atomic<bool>& cancel, const knowledge::RunningApps& running) {
    const unsigned threads = outer_workers();
    std::vector<JunkItem> out;
    if (paths.size() < 2 || threads < 2) {
        for (const auto& path : paths)
            if (auto item = weigh(path, context, running)) out.push_back(std::move(*item));
        return out;
    }
    // Kept by index, so the list comes back in input order whichever worker weighed what.
    std::vector<std::optional<JunkItem>> slots(paths.size());
    share_indices(paths.size(), threads, cancel, [&](std::size_t i) { slots[i] = weigh(paths[i], context, running); });
    for (auto& slot : slots)
        if (slot) out.push_back(std::move(*slot));
    return out;
}

}  // namespace vusk_core::quickscan
