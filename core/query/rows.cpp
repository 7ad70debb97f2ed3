/*
 * Turns node ids into the rows and detail records that describe them, and translates between ids
 * and paths. node_row is the shared step: details, their child rows and ancestor chains all go
 * through it. It does not check its id, so the functions here test that the tree contains the id
 * before calling it. The tree is only read, and each call builds its result afresh.
 */
#include <vusk_core/query/rows.hpp>

#include <algorithm>

namespace vusk_core::query {

using tree::NodeKind;

TopCats top_cats(const tree::Tree& tree, std::uint32_t id) {
    const auto cats = tree.top_categories(id);
    return {static_cast<std::uint8_t>(cats[0]), static_cast<std::uint8_t>(cats[1]), static_cast<std::uint8_t>(cats[2])};
}

std::string_view kind_label(tree::NodeKind kind, tree::Category category) {
    switch (kind) {
        // Only files are labelled by category; for other kinds the category is ignored.
        case NodeKind::File: return tree::category_label(category);
        case NodeKind::Dir: return "Folder";
        case NodeKind::Package: return "Package";
        case NodeKind::Symlink: return "Alias";
        // Leaves the switch for the final return, which also covers a value outside the enum.
        // Having no default lets the compiler warn when a new kind is not handled.
        case NodeKind::Synthetic: break;
    }
    return "Summary";
}

NodeRow node_row(const tree::Tree& tree, std::uint32_t id) {
    // The share is measured against the whole tree, not the parent; a tree without a root counts
    // as 0 bytes.
    const std::uint64_t total = tree.contains(tree.root()) ? tree.alloc(tree.root()) : 0;
    NodeRow row;
    row.id = id;
    row.name = tree.name(id);
    row.path = tree.path_of(id);
    row.kind = static_cast<std::uint8_t>(tree.kind(id));
    row.category = static_cast<std::uint8_t>(tree.category(id));
    row.alloc = tree.alloc(id);
    row.files = tree.files(id);
    row.dirs = tree.dirs(id);
    row.mtime = tree.mtime(id);
    row.flags = tree.flags(id);
    // Avoids 0 / 0, which would give NaN. A node of 250 bytes in a tree of 1,000 gets 0.25.
    row.share = total == 0 ? 0.0 : static_cast<double>(row.alloc) / static_cast<double>(total);
    row.top_cats = top_cats(tree, id);
    row.has_children = tree.child_count(id) != 0;
    return row;
}

std::optional<NodeDetails> node_details(const tree::Tree& tree, std::uint32_t id) {
    // A cleaned item stays in the columns but is gone from disk: the page must not describe or stage it again.
    if (!tree.contains(id) || tree.removed(id)) return std::nullopt;
    NodeDetails d;
    d.row = node_row(tree, id);
    const std::uint32_t parent = tree.parent(id);
    // The root has no parent, so both parent fields then keep their defaults.
    if (parent != tree::no_node && tree.contains(parent)) {
        d.parent = parent;
        const std::uint64_t of = tree.alloc(parent);
        d.of_parent = of > 0 ? static_cast<double>(tree.alloc(id)) / static_cast<double>(of) : 0.0;
    }
    d.kind_label = kind_label(tree.kind(id), tree.category(id));
    // Child lists are read only from a finalized tree; before that the list of largest children
    // stays empty.
    if (tree.finalized()) {
        for (const std::uint32_t c : tree.children(id)) {
            // The limit counts rows kept, not children visited, so removed children do not use up
            // a place. Children are taken in the tree's own order, with no sorting here.
            if (d.largest.size() == 8) break;
            if (!tree.removed(c)) d.largest.push_back(node_row(tree, c));
        }
    }
    d.logical = tree.logical(id);
    d.compressed = tree.compressed(id);
    d.ctime = tree.ctime(id);
    d.unreadable = tree.has(id, tree::NodeFlag::Unreadable);
    return d;
}

// Ids outside the tree are dropped without an error, so there may be fewer rows than ids; the
// order of the rest is kept.
std::vector<NodeRow> ancestors_rows(const tree::Tree& tree, std::span<const std::uint32_t> ids) {
    std::vector<NodeRow> rows;
    rows.reserve(ids.size());
    for (const std::uint32_t id : ids)
        if (tree.contains(id)) rows.push_back(node_row(tree, id));
    return rows;
}

Result<std::vector<NodeRow>> ancestors(const tree::Tree& tree, std::uint32_t id) {
    if (!tree.contains(id)) return std::unexpected(Error::unknown_node(id));
    std::vector<std::uint32_t> chain{id};
    // A parent always has a smaller id, so the climb ends; the bound also stops a parent column that lies.
    for (std::uint32_t up = tree.parent(id);
         up != tree::no_node && tree.contains(up) && chain.size() <= tree.node_count(); up = tree.parent(up))
        chain.push_back(up);
    // The climb collects the node first and the root last. A chain of 7, 3, 0 becomes 0, 3, 7, so
    // the rows read from the root down and end with the node itself; for the root there is one
    // row.
    std::reverse(chain.begin(), chain.end());
    return ancestors_rows(tree, chain);
}

Result<std::string> path_of(const tree::Tree& tree, std::uint32_t id) {
    // Checked first so that an unknown id comes back as an error value and not as a path.
    if (!tree.contains(id)) return std::unexpected(Error::unknown_node(id));
    return tree.path_of(id);
}

std::optional<std::uint32_t> id_of_path(const tree::Tree& tree, std::string_view path) { return tree.id_of(path); }

}  // namespace vusk_core::query
