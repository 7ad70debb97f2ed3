#include <vusk_core/snapshot.hpp>

#include <algorithm>
#include <unordered_map>

namespace vusk_core::snapshot {

namespace {

// A node with more ancestors than this counts as one step deeper.
constexpr std::uint32_t MAX_DEPTH_STEPS = 4096;

}  // namespace

Snapshot Snapshot::capture(const tree::Tree& tree, std::uint32_t max_depth, std::uint64_t min_bytes) {
    Snapshot out;
    const std::uint32_t count = tree.node_count();
    // A parent is pushed before its children, so one ascending pass fills every depth from its parent's.
    std::vector<std::uint32_t> depth(count, 0);
    // The hash of every captured node, so a child finds its parent's without building the path again.
    std::unordered_map<std::uint32_t, std::uint64_t> kept;
    for (std::uint32_t id = 0; id < count; ++id) {
        const std::uint32_t parent = tree.parent(id);
        if (parent != tree::no_node && parent < id) {
            depth[id] = std::min(depth[parent] + 1, MAX_DEPTH_STEPS + 1);
        } else if (parent != tree::no_node) {
            // Not a tree a scan builds; count the links the slow way.
            std::uint32_t steps = 0;
            for (std::uint32_t at = parent; at != tree::no_node && steps <= MAX_DEPTH_STEPS; at = tree.parent(at))
                ++steps;
            depth[id] = steps;
        }
        if (!tree.is_folder(id)) continue;
        const std::uint64_t alloc = tree.alloc(id);
        if (depth[id] > max_depth && alloc < min_bytes) continue;

        Entry e;
        e.path = tree.path_of(id);
        e.path_hash = path_hash(e.path);
        if (id != tree.root() && parent != tree::no_node) {
            const auto found = kept.find(parent);
            e.parent_hash = found != kept.end() ? found->second : path_hash(tree.path_of(parent));
        }
        e.alloc = alloc;
        e.files = tree.files(id);
        e.dirs = tree.dirs(id);
        e.depth = static_cast<std::uint8_t>(std::min<std::uint32_t>(depth[id], 255));
        kept.emplace(id, e.path_hash);
        out.entries.push_back(std::move(e));
    }
    out.root_path = tree.root_path();
    out.scanned_at = tree.scanned_at();
    if (tree.contains(tree.root())) out.total_alloc = tree.alloc(tree.root());
    out.total_files = tree.total_files();
    out.total_dirs = tree.total_dirs();
    return out;
}

}  // namespace vusk_core::snapshot
