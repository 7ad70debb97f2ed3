// The one measuring walk every feature shares: a path's allocated bytes and file count, many paths walked
// together on the walk pool.
#include <vusk_core/measure.hpp>

#include <algorithm>
#include <fcntl.h>
#include <thread>

#include <vusk_base/fd.hpp>

namespace vusk_core::measuring {

unsigned walk_workers() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 8 : std::min(2 * n, 16u);
}

namespace {

// What measuring a path starts from: nothing, a regular file's own sizes, or a folder opened for the walk; and
// the object the path named, when it could be examined.
struct Start {
    std::optional<platform::Sizes> file;
    vusk_base::Fd folder;
    std::optional<platform::Identity> identity;
};

Start start_of(std::string_view path) {
    Start out;
    auto parent = platform::open_parent(path);
    if (!parent) return out;
    const auto st = platform::stat_at(parent->dir.get(), parent->name);
    if (!st) return out;
    out.identity = platform::Identity{st->st_dev, st->st_ino};
    if (S_ISLNK(st->st_mode)) return out;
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

}  // namespace

std::optional<std::string> Measured::token() const {
    if (!identity) return std::nullopt;
    return platform::identity_token(*identity);
}

std::vector<Measured> measure_identified(const std::vector<std::string>& paths, const std::atomic<bool>& cancel) {
    std::vector<Measured> out(paths.size());
    std::vector<Start> starts(paths.size());
    std::vector<int> roots(paths.size(), -1);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (cancel.load(std::memory_order_relaxed)) break;
        starts[i] = start_of(paths[i]);
        out[i] = {starts[i].file, starts[i].identity};
        roots[i] = starts[i].folder.get();
    }
    const auto sizes = platform::walk_open(roots, {.workers = walk_workers(), .cancel = &cancel});
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (roots[i] >= 0) out[i].sizes = sizes[i];
    return out;
}

std::vector<std::optional<platform::Sizes>> measure_all(const std::vector<std::string>& paths,
                                                        const std::atomic<bool>& cancel) {
    std::vector<std::optional<platform::Sizes>> out;
    out.reserve(paths.size());
    for (auto& measured : measure_identified(paths, cancel)) out.push_back(measured.sizes);
    return out;
}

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

}  // namespace vusk_core::measuring
