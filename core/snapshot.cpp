#include <vusk_core/snapshot.hpp>

#include <algorithm>
#include <cstring>

namespace vusk_core::snapshot {

namespace {

// A node with more ancestors than this counts as one step deeper.
constexpr std::uint32_t MAX_DEPTH_STEPS = 4096;
// keep() takes blocks of at least this size, doubling up to the largest.
constexpr std::size_t FIRST_BLOCK_BYTES = std::size_t{4} << 10;
constexpr std::size_t LARGEST_BLOCK_BYTES = std::size_t{1} << 20;

// The strict reader's record: the snapshot's keys and name, the paths as texts of their own.
struct SnapshotText {
    std::string root_path;
    std::uint32_t scanned_at = 0;
    std::uint64_t total_alloc = 0;
    std::uint64_t total_files = 0;
    std::uint64_t total_dirs = 0;
    std::vector<BasicEntry<std::string>> entries;
};
constexpr auto json_fields(std::type_identity<SnapshotText>) { return snapshot_fields<SnapshotText>(); }
constexpr std::string_view json_name(std::type_identity<SnapshotText>) {
    return json_name(std::type_identity<Snapshot>{});
}

}  // namespace

// Blocks that never move, so a kept text stays where it was put.
class PathStore::Arena {
public:
    std::string_view keep(std::string_view text) {
        if (text.empty()) return {};
        if (left_ < text.size()) {
            next_ = std::min(LARGEST_BLOCK_BYTES, next_ * 2);
            const std::size_t size = std::max(next_, text.size());
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            at_ = blocks_.back().get();
            left_ = size;
        }
        char* const put = at_;
        std::memcpy(put, text.data(), text.size());
        at_ += text.size();
        left_ -= text.size();
        return {put, text.size()};
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* at_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_ = FIRST_BLOCK_BYTES / 2;
};

PathStore::~PathStore() = default;

std::string_view PathStore::keep(std::string_view text) {
    if (!open_) open_ = std::make_shared<Arena>();
    return open_->keep(text);
}

void PathStore::hold(std::shared_ptr<const void> memory) {
    if (memory) held_.push_back(std::move(memory));
}

void PathStore::adopt(PathStore&& other) {
    if (&other == this) return;
    for (auto& m : other.held_) held_.push_back(std::move(m));
    if (other.open_) held_.push_back(std::move(other.open_));
    other.held_.clear();
    other.open_.reset();
}

std::vector<std::shared_ptr<const void>> PathStore::everything() const {
    auto out = held_;
    if (open_) out.push_back(open_);
    return out;
}

std::expected<void, std::string> read_json(const vusk_base::json::Value& value, Snapshot& out) {
    SnapshotText text;
    if (auto read = vusk_base::json::read(value, text); !read) return read;
    Snapshot s;
    s.root_path = std::move(text.root_path);
    s.scanned_at = text.scanned_at;
    s.total_alloc = text.total_alloc;
    s.total_files = text.total_files;
    s.total_dirs = text.total_dirs;
    s.entries.reserve(text.entries.size());
    for (const auto& e : text.entries)
        s.entries.push_back({e.path_hash, e.parent_hash, e.alloc, e.files, e.dirs, e.depth, s.store.keep(e.path)});
    out = std::move(s);
    return {};
}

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
    std::string path;  // the kept folder's path, built here before it is kept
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
            const std::string_view base = parent == root ? std::string_view(root_prefix) : out.entries[p].path;
            path.assign(base).append(1, '/').append(tree.name(id));
        } else {
            path = tree.path_of(id);
        }
        e.path = out.store.keep(path);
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
