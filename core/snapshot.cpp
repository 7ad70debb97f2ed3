#include <vusk_core/snapshot.hpp>

#include <algorithm>

namespace vusk_core::snapshot {

namespace {

// A node with more ancestors than this counts as one step deeper.
constexpr std::uint32_t MAX_DEPTH_STEPS = 4096;

}  // namespace

Snapshot Snapshot::capture(const tree::Tree& tree, std::uint32_t max_depth, std::uint64_t min_bytes) {
    Snapshot out;
    const std::uint32_t count = tree.node_count();
    // A parent is pushed before its children, so one ascending pass fills every depth from its parent's.
    std::vector<std::uint16_t> depth(count, 0);
    static_assert(MAX_DEPTH_STEPS + 1 <= 0xFFFF);
    // The captured nodes' ids, beside out.entries (ascending). A parent holds at least its children's bytes, so a
    // kept folder's parent is nearly always kept already: its entry's path is then extended instead of built
    // again. One folder's children come as one run, so the last parent looked up is usually the next one too.
    std::vector<std::uint32_t> kept_ids;
    std::uint32_t last_parent = tree::no_node;
    std::size_t last_index = 0;
    const auto kept_index = [&](std::uint32_t id) -> std::size_t {
        if (id == last_parent) return last_index;
        const auto at = std::lower_bound(kept_ids.begin(), kept_ids.end(), id);
        last_parent = id;
        last_index = at != kept_ids.end() && *at == id ? static_cast<std::size_t>(at - kept_ids.begin())
                                                       : kept_ids.size();
        return last_index;
    };
    const std::uint32_t root = tree.root();
    // What path_of puts before a child's "/name" when the parent is the root: the root path without its
    // trailing slashes (path_of gives "/" for the root when nothing is left).
    std::string root_prefix;
    if (tree.contains(root)) {
        root_prefix = tree.path_of(root);
        if (root_prefix == "/") root_prefix.clear();
    }
    for (std::uint32_t id = 0; id < count; ++id) {
        const std::uint32_t parent = tree.parent(id);
        if (parent != tree::no_node && parent < id) {
            depth[id] = static_cast<std::uint16_t>(std::min<std::uint32_t>(depth[parent] + 1u, MAX_DEPTH_STEPS + 1));
        } else if (parent != tree::no_node) {
            // Not a tree a scan builds; count the links the slow way.
            std::uint32_t steps = 0;
            for (std::uint32_t at = parent; at != tree::no_node && steps <= MAX_DEPTH_STEPS; at = tree.parent(at))
                ++steps;
            depth[id] = static_cast<std::uint16_t>(steps);
        }
        if (!tree.is_folder(id)) continue;
        const std::uint64_t alloc = tree.alloc(id);
        if (depth[id] > max_depth && alloc < min_bytes) continue;

        // The parent's entry when it is captured (and so comes before this one).
        const std::size_t p =
            parent != tree::no_node && parent < id && id != root ? kept_index(parent) : kept_ids.size();
        Entry e;
        if (p < kept_ids.size()) {
            const std::string& base = parent == root ? root_prefix : out.entries[p].path;
            const std::string_view name = tree.name(id);
            e.path.reserve(base.size() + 1 + name.size());
            e.path.append(base).append(1, '/').append(name);
        } else {
            e.path = tree.path_of(id);
        }
        e.path_hash = path_hash(e.path);
        if (id != root && parent != tree::no_node)
            e.parent_hash = p < kept_ids.size() ? out.entries[p].path_hash : path_hash(tree.path_of(parent));
        e.alloc = alloc;
        e.files = tree.files(id);
        e.dirs = tree.dirs(id);
        e.depth = static_cast<std::uint8_t>(std::min<std::uint16_t>(depth[id], 255));
        kept_ids.push_back(id);
        out.entries.push_back(std::move(e));
    }
    out.root_path = tree.root_path();
    out.scanned_at = tree.scanned_at();
    if (tree.contains(root)) out.total_alloc = tree.alloc(root);
    out.total_files = tree.total_files();
    out.total_dirs = tree.total_dirs();
    return out;
}

}  // namespace vusk_core::snapshot
