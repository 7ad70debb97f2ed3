// Measuring and weighing junk candidates: the parallel walk of the one walker, and the judgement of one candidate.
#include <vusk_base/fd.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/quickscan.hpp>

#include <algorithm>
#include <fcntl.h>
#include <thread>

#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::quickscan {
namespace {

unsigned processors() { return std::thread::hardware_concurrency(); }

// The last component as a plain name; none for "/" and for a path ending in "..".
std::optional<std::string_view> last_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

}  // namespace

unsigned walk_workers() {
    const unsigned n = processors();
    return n == 0 ? 8 : std::min(2 * n, 16u);
}

namespace {

// What measuring a path starts from: nothing, a regular file's own sizes, or a folder opened for the walk.
struct Start {
    std::optional<platform::Sizes> file;
    vusk_base::Fd folder;
};

Start start_of(std::string_view path) {
    Start out;
    auto parent = platform::open_parent(path);
    if (!parent) return out;
    const auto st = platform::stat_at(parent->dir.get(), parent->name);
    if (!st || S_ISLNK(st->st_mode)) return out;
    if (S_ISREG(st->st_mode)) {
        out.file = platform::Sizes{static_cast<std::uint64_t>(st->st_blocks) * 512, 1};
        return out;
    }
    // A mount inside a junk folder frees nothing when cleaned, and a dead one must not stall the scan.
    if (platform::is_mount_root_at(parent->dir.get(), parent->name)) return out;
    out.folder = vusk_base::Fd(::openat(parent->dir.get(), parent->name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.folder.get() < 0) out.file = platform::Sizes{};  // a folder that cannot be opened counts as empty
    return out;
}

// `measure` of every path, the folders walked together on the walk pool; a path is none when the flag was
// set before it was looked at.
std::vector<std::optional<platform::Sizes>> measure_all(const std::vector<std::string>& paths,
                                                        const std::atomic<bool>& cancel) {
    std::vector<std::optional<platform::Sizes>> out(paths.size());
    std::vector<Start> starts(paths.size());
    std::vector<int> roots(paths.size(), -1);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (cancel.load(std::memory_order_relaxed)) break;
        starts[i] = start_of(paths[i]);
        out[i] = starts[i].file;
        roots[i] = starts[i].folder.get();
    }
    const auto sizes = platform::walk_open(roots, {.workers = walk_workers(), .cancel = &cancel});
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (roots[i] >= 0) out[i] = sizes[i];
    return out;
}

}  // namespace

std::optional<platform::Sizes> measure(std::string_view path, const std::atomic<bool>& cancel) {
    return measure_all({std::string(path)}, cancel)[0];
}

std::vector<std::optional<std::uint64_t>> measure_many(const std::vector<std::string>& paths,
                                                       const std::atomic<bool>& cancel) {
    std::vector<std::optional<std::uint64_t>> out(paths.size());
    const auto sizes = measure_all(paths, cancel);
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (sizes[i]) out[i] = sizes[i]->bytes;
    return out;
}

namespace {

// A candidate's item without its sizes; none when it is never junk (an odd name, a blocked place).
std::optional<JunkItem> judged(std::string_view path, const protect::Context& context,
                               const knowledge::RunningApps& running) {
    if (!vusk_base::text::is_utf8(path)) return std::nullopt;
    const auto verdict = protect::check(path, context, {});
    if (verdict.kind == protect::Kind::block) return std::nullopt;
    const auto name = last_name(path);
    if (!name) return std::nullopt;
    const bool warned = verdict.kind == protect::Kind::warn;
    JunkItem item;
    item.path = std::string(path);
    item.name = std::string(*name);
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

}  // namespace

std::optional<JunkItem> weigh(std::string_view path, const protect::Context& context,
                              const knowledge::RunningApps& running) {
    auto item = judged(path, context, running);
    if (!item) return std::nullopt;
    const std::atomic<bool> never{false};  // one candidate is always measured whole
    const auto sizes = measure(path, never);
    if (!sizes) return std::nullopt;
    item->bytes = sizes->bytes;
    item->files = sizes->files;
    return item;
}

std::vector<JunkItem> weigh_all(const std::vector<std::string>& paths, const protect::Context& context,
                                const std::atomic<bool>& cancel, const knowledge::RunningApps& running) {
    // Judged first, then every kept candidate measured together on the walk pool; the list keeps input order.
    const std::atomic<bool> never{false};
    const auto& flag = paths.size() < 2 ? never : cancel;
    std::vector<JunkItem> items;
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        if (flag.load(std::memory_order_relaxed)) break;
        if (auto item = judged(path, context, running)) {
            items.push_back(std::move(*item));
            kept.push_back(path);
        }
    }
    const auto sizes = measure_all(kept, flag);
    std::vector<JunkItem> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!sizes[i]) continue;
        items[i].bytes = sizes[i]->bytes;
        items[i].files = sizes[i]->files;
        out.push_back(std::move(items[i]));
    }
    return out;
}

}  // namespace vusk_core::quickscan
