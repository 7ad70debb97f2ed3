// The size tree of one scan: every entry the walk reached, with its sizes, times, kind, category and flags, and
// after finalize the sums of everything below each folder.
//
// Storage is columnar (one tightly packed vector per attribute, indexed by the u32 node id) and all names share one
// byte arena, so a node costs about 63 bytes plus its name bytes. Two invariants of a scan make this work: a parent
// is pushed before its children, and one folder's children are pushed as one consecutive run of ids.
//
// Lifecycle: building (push, set_children, mark, driver fields) until finalize, then finalized; after that only
// add_synthetic_child (once, by the driver), remove_subtree (by the cleanup engine) and graft (by an undo) change
// it. Not thread-safe: one builder thread, then shared read-only behind the application state's lock
// (remove_subtree and graft need the exclusive side).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <vusk_core/tree/column.hpp>
#include <vusk_core/tree/volume_info.hpp>

namespace vusk_core::tree {

// Stands for "no node" wherever a node id is stored.
inline constexpr std::uint32_t no_node = 0xFFFFFFFF;
// Names are stored cut to this many bytes.
inline constexpr std::size_t max_name_len = 65535;

enum class NodeKind : std::uint8_t { File = 0, Dir = 1, Package = 2, Symlink = 3, Synthetic = 4 };

// The type class of a file or folder; a stored byte of 8 or more reads as Other.
enum class Category : std::uint8_t {
    Video = 0,
    Image = 1,
    Developer = 2,
    Audio = 3,
    Document = 4,
    Apps = 5,
    Archive = 6,
    System = 7,
    Other = 8,
};
inline constexpr std::size_t category_count = 9;

[[nodiscard]] constexpr Category category_of(std::uint8_t byte) {
    return byte >= category_count ? Category::Other : static_cast<Category>(byte);
}
// The text shown to the user: "Video", "Images", "Developer", "Audio", "Documents", "Apps", "Archives", "System",
// "Other".
[[nodiscard]] std::string_view category_label(Category category);

// Bits of a node's flags byte. The tree sets only Hidden, Unreadable, HardlinkDup, Compressed and Partial; the
// others travel to the front end, which sets them itself.
enum class NodeFlag : std::uint8_t {
    Hidden = 1,
    Unreadable = 2,
    HardlinkDup = 4,  // a further link of a file already counted: keeps its sizes, adds nothing upwards
    Clone = 8,
    ProtectedBlock = 16,
    ProtectedWarn = 32,
    Compressed = 64,
    Partial = 128,  // the root of a cancelled scan
};
[[nodiscard]] constexpr std::uint8_t bit(NodeFlag flag) { return static_cast<std::uint8_t>(flag); }

// Age buckets of type/age tables: up to 7, 30, 90, 365, 730 days, older (bounds inclusive).
inline constexpr std::size_t age_bucket_count = 6;
inline constexpr std::array<std::uint32_t, age_bucket_count - 1> age_bucket_bounds{
    604'800, 2'592'000, 7'776'000, 31'536'000, 63'072'000};
// The bucket of an mtime seen at `now`; an mtime later than `now` is age 0.
[[nodiscard]] std::size_t age_bucket(std::uint32_t mtime, std::uint32_t now);

namespace detail {
// Threads a finalize may use: 0 lets it choose (one thread for a small tree), 1 keeps it on the calling thread.
// Process-wide; lets a test run both ways over the same tree.
void set_finalize_threads(unsigned threads);
}  // namespace detail

class Tree {
public:
    // An empty building tree. The driver reserves, then pushes the root (parent no_node, Dir, other, sizes 0,
    // times scanned_at).
    Tree(std::string root_path, VolumeInfo volume, std::uint32_t scanned_at);
    Tree() : Tree({}, {}, 0) {}

    // Move-only: a whole-volume tree is large, copy it only on purpose.
    Tree(Tree&&) noexcept = default;
    Tree& operator=(Tree&&) noexcept = default;
    Tree& operator=(const Tree&) = delete;
    [[nodiscard]] Tree clone() const;

    // ---- building ----

    // Room for n more nodes in every column and 16·n more name bytes.
    void reserve(std::size_t n);
    // Appends one node and returns its id (the node count before the call). The name is cut to max_name_len bytes
    // (a byte cut). The parent id is stored as given (no_node for the root).
    std::uint32_t push(std::uint32_t parent, std::string_view name, NodeKind kind, Category category,
                       std::uint64_t alloc, std::uint64_t logical, std::uint64_t compressed, std::uint32_t mtime,
                       std::uint32_t ctime, std::uint8_t flags);
    // Records a folder's children as the run [first, first + count) of ids; called once per listed folder.
    void set_children(std::uint32_t id, std::uint32_t first, std::uint32_t count);
    // ORs one flag bit into a node's flags.
    void mark(std::uint32_t id, NodeFlag flag);
    void set_errors(std::uint64_t errors) { errors_ = errors; }
    void set_elapsed_ms(std::uint64_t ms) { elapsed_ms_ = ms; }
    void set_partial(bool partial) { partial_ = partial; }

    // Sums sizes and counts into parents, resolves folder categories, orders every children range largest first,
    // fills the type and age tables. Runs once; a second call does nothing.
    void finalize();
    // Pushes a Synthetic node of `bytes` under `parent` on a finalized tree, slots it into the parent's children by
    // size and adds the bytes to the alloc of the parent and its ancestors (nothing else changes). Returns its id.
    std::uint32_t add_synthetic_child(std::uint32_t parent, std::string_view name, std::uint64_t bytes);
    // Takes a node's sizes and counts out of every ancestor and empties it (no children, zero sums); the node keeps
    // its place, name, kind and times. Returns the alloc taken. An id outside the tree, the root, a node already
    // removed and a node inside a removed subtree change nothing and give 0.
    std::uint64_t remove_subtree(std::uint32_t id);
    // The inverse, for an item put back on disk: `measured` (a finalized tree whose root is the item) goes under
    // `parent` as `name` (raw bytes), filling the node of that name remove_subtree emptied, or as a new child when
    // there is none; its sums go into every ancestor, whose children are ordered again. Returns the alloc added;
    // a parent outside the tree, not a folder or inside a removed subtree, and a name that is there and was never
    // removed change nothing and give 0. `own_alloc` and `own_logical` are the item's own bytes (a folder's
    // entry), which a scan rooted at it does not count.
    std::uint64_t graft(std::uint32_t parent, std::string_view name, const Tree& measured,
                        std::uint64_t own_alloc = 0, std::uint64_t own_logical = 0);

    // ---- whole tree ----

    // A number no other tree of this process has (a clone gets its own; a move keeps it): lets a cache built from
    // one tree tell it apart from a later tree that happens to live at the same address.
    [[nodiscard]] std::uint64_t instance() const { return instance_; }
    [[nodiscard]] std::uint32_t node_count() const { return static_cast<std::uint32_t>(parent_.size()); }
    [[nodiscard]] bool contains(std::uint32_t id) const { return id < parent_.size(); }
    [[nodiscard]] std::uint32_t root() const { return root_; }
    // As resolved by the driver, possibly with trailing slashes ("/" for the whole volume).
    [[nodiscard]] const std::string& root_path() const { return root_path_; }
    [[nodiscard]] const VolumeInfo& volume() const { return volume_; }
    [[nodiscard]] std::uint32_t scanned_at() const { return scanned_at_; }
    [[nodiscard]] bool finalized() const { return finalized_; }
    [[nodiscard]] std::uint64_t total_files() const { return total_files_; }
    [[nodiscard]] std::uint64_t total_dirs() const { return total_dirs_; }
    [[nodiscard]] std::uint64_t errors() const { return errors_; }
    [[nodiscard]] std::uint64_t elapsed_ms() const { return elapsed_ms_; }
    [[nodiscard]] bool partial() const { return partial_; }
    // Allocated bytes of the leaves by category value, and by age bucket at scanned_at (built by finalize).
    [[nodiscard]] const std::array<std::uint64_t, category_count>& type_bytes() const { return type_bytes_; }
    [[nodiscard]] const std::array<std::uint64_t, age_bucket_count>& age_bytes() const { return age_bytes_; }
    // Bytes held by the tree's storage (capacities), for memory figures.
    [[nodiscard]] std::size_t memory_bytes() const;

    // ---- one node (the id must be below node_count) ----

    [[nodiscard]] std::uint32_t parent(std::uint32_t id) const { return parent_[id]; }
    [[nodiscard]] std::uint32_t first_child(std::uint32_t id) const { return first_child_[id]; }
    [[nodiscard]] std::uint32_t child_count(std::uint32_t id) const { return child_count_[id]; }
    [[nodiscard]] std::uint64_t alloc(std::uint32_t id) const { return alloc_[id]; }
    [[nodiscard]] std::uint64_t logical(std::uint32_t id) const { return logical_[id]; }
    [[nodiscard]] std::uint64_t compressed(std::uint32_t id) const { return compressed_[id]; }
    [[nodiscard]] std::uint32_t mtime(std::uint32_t id) const { return mtime_[id]; }
    [[nodiscard]] std::uint32_t ctime(std::uint32_t id) const { return ctime_[id]; }
    [[nodiscard]] std::uint32_t files(std::uint32_t id) const { return files_[id]; }
    [[nodiscard]] std::uint32_t dirs(std::uint32_t id) const { return dirs_[id]; }
    [[nodiscard]] NodeKind kind(std::uint32_t id) const { return static_cast<NodeKind>(kind_[id]); }
    [[nodiscard]] Category category(std::uint32_t id) const { return category_of(category_[id]); }
    [[nodiscard]] std::uint8_t flags(std::uint32_t id) const { return flags_[id]; }
    [[nodiscard]] bool has(std::uint32_t id, NodeFlag flag) const { return (flags_[id] & bit(flag)) != 0; }
    [[nodiscard]] bool is_folder(std::uint32_t id) const {
        return kind(id) == NodeKind::Dir || kind(id) == NodeKind::Package;
    }

    // The name as text: "?" when its bytes are not valid UTF-8. Never allocates.
    [[nodiscard]] std::string_view name(std::uint32_t id) const;
    // The name's own bytes as the file system gave them (cut to max_name_len).
    [[nodiscard]] std::string_view raw_name(std::uint32_t id) const {
        return {names_.data() + name_offset_[id], name_len(id)};
    }
    [[nodiscard]] bool name_is_utf8(std::uint32_t id) const;
    [[nodiscard]] std::uint32_t name_offset(std::uint32_t id) const { return name_offset_[id]; }
    [[nodiscard]] std::uint16_t name_len(std::uint32_t id) const {
        return static_cast<std::uint16_t>(name_offset_[id + 1] - name_offset_[id]);
    }
    // Every node's raw name bytes back to back; node id's name is [name_offset(id), +name_len(id)). Lets a query
    // fold all names once (ASCII folding keeps the offsets) instead of per node.
    [[nodiscard]] std::string_view names() const { return {names_.data(), names_.size()}; }

    // The node's children: after finalize largest alloc first (lower id first among equals), before it the pushed
    // run in push order; empty when it has none.
    [[nodiscard]] std::span<const std::uint32_t> children(std::uint32_t id) const {
        if (child_count_[id] == 0) return {};
        return {children_.data() + first_child_[id], child_count_[id]};
    }
    // The three categories holding most of a folder's children's alloc, largest first, Other where there is none.
    [[nodiscard]] std::array<Category, 3> top_categories(std::uint32_t id) const;

    // True when remove_subtree took this node, or one of its ancestors, out of the tree.
    [[nodiscard]] bool removed(std::uint32_t id) const;

    // ---- paths ----

    // The node's full path as text (names via `name`, so an invalid name shows as "?"). For display only: never
    // act on it; use raw_path.
    [[nodiscard]] std::string path_of(std::uint32_t id) const;
    // The node's full path from its raw name bytes: the path the file system knows, for anything that acts on it.
    [[nodiscard]] std::string raw_path(std::uint32_t id) const;
    // The node whose full path this is, or none. The root's trailing slashes, repeated and trailing slashes of the
    // rest are ignored; pieces compare by bytes, case-sensitive. A piece matches a child's raw name, and "?" also
    // matches a child whose name is not valid UTF-8 (the first in children order).
    [[nodiscard]] std::optional<std::uint32_t> id_of(std::string_view path) const;

private:
    // What a node adds to each ancestor: its sums (none for a further hard link) and itself as a file or folder.
    struct Share {
        std::uint64_t alloc, logical, compressed;
        std::uint32_t files, dirs;
    };
    [[nodiscard]] Share share_of(std::uint32_t id) const;

    Tree(const Tree&) = default;  // through clone() only
    void append_name(std::string_view name);
    void sort_by_size(std::uint32_t start, std::uint32_t count);
    // A folder's category, when Other, from the alloc its children hold per category (`sums`), and the three largest.
    std::array<Category, 3> resolve_categories(std::uint32_t id, const std::array<std::uint64_t, category_count>& sums);
    // Finalize's sums, orders and tables over `threads` threads; false, with nothing changed, when the tree breaks
    // the scan's invariants (a parent before its children, each folder's children exactly its run).
    bool finalize_parallel(unsigned threads);
    // Over the ids [begin, end): orders each children range, and adds each leaf's alloc to `type` and `age`.
    void order_and_count(std::uint32_t begin, std::uint32_t end, std::array<std::uint64_t, category_count>& type,
                         std::array<std::uint64_t, age_bucket_count>& age);
    void fit_columns();
    std::string join_path(std::uint32_t id, bool raw) const;

    // Node columns, all of node_count() length except name_offset_ (one more: the end of the last name).
    detail::Column<std::uint32_t> parent_;
    detail::Column<std::uint32_t> first_child_;
    detail::Column<std::uint32_t> child_count_;
    detail::Column<std::uint32_t> name_offset_;
    detail::Column<std::uint64_t> alloc_;
    detail::Column<std::uint64_t> logical_;
    detail::Column<std::uint64_t> compressed_;
    detail::Column<std::uint32_t> mtime_;
    detail::Column<std::uint32_t> ctime_;
    detail::Column<std::uint32_t> files_;
    detail::Column<std::uint32_t> dirs_;
    detail::Column<std::uint8_t> kind_;
    detail::Column<std::uint8_t> category_;
    detail::Column<std::uint8_t> flags_;

    detail::Column<char> names_;
    // Kept as the identity while building, so a children range reads the same before and after finalize.
    detail::Column<std::uint32_t> children_;
    // Ids (ascending) of nodes whose name is not valid UTF-8: rare, so a sorted list beats a column.
    std::vector<std::uint32_t> bad_names_;
    // Top-categories entries, ascending by node id.
    std::vector<std::pair<std::uint32_t, std::array<Category, 3>>> top_categories_;
    // Ids emptied by remove_subtree.
    std::unordered_set<std::uint32_t> removed_;

    std::uint64_t instance_;
    std::string root_path_;
    VolumeInfo volume_;
    std::uint32_t root_ = 0;
    std::uint32_t scanned_at_ = 0;
    bool finalized_ = false;
    bool partial_ = false;
    std::uint64_t total_files_ = 0;
    std::uint64_t total_dirs_ = 0;
    std::uint64_t errors_ = 0;
    std::uint64_t elapsed_ms_ = 0;
    std::array<std::uint64_t, category_count> type_bytes_{};
    std::array<std::uint64_t, age_bucket_count> age_bytes_{};
};

}  // namespace vusk_core::tree
