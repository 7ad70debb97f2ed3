// Small trees for the query tests, built through the tree's own push/set_children/finalize as a scan would: each
// folder's children pushed as one run, parents first.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <vusk_core/query/rows.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::query::fixture {

using tree::Category;
using tree::NodeKind;

struct Node {
    std::string name;
    NodeKind kind = NodeKind::File;
    std::uint64_t alloc = 0;
    std::uint32_t mtime = 0;
    Category category = Category::Other;
    std::uint8_t flags = 0;
    std::vector<Node> children;
};

inline Node file(std::string name, std::uint64_t alloc, std::uint32_t mtime = 0, Category category = Category::Other,
                 std::uint8_t flags = 0) {
    return {std::move(name), NodeKind::File, alloc, mtime, category, flags, {}};
}
inline Node dir(std::string name, std::vector<Node> children, NodeKind kind = NodeKind::Dir) {
    return {std::move(name), kind, 0, 0, Category::Other, 0, std::move(children)};
}
inline Node node(std::string name, NodeKind kind, std::uint64_t alloc, std::uint32_t mtime = 0,
                 std::uint8_t flags = 0) {
    return {std::move(name), kind, alloc, mtime, Category::Other, flags, {}};
}

// Builds and finalizes the tree whose root folder holds `children`; the root is named after the path's last piece.
inline tree::Tree build(std::string root_path, std::vector<Node> children, std::uint32_t scanned_at = 1'000'000'000) {
    tree::Tree t(root_path, {}, scanned_at);
    const auto slash = root_path.find_last_of('/');
    const std::string root_name = slash == std::string::npos ? root_path : root_path.substr(slash + 1);
    const Node root{root_name, NodeKind::Dir, 0, scanned_at, Category::Other, 0, std::move(children)};
    std::deque<std::pair<const Node*, std::uint32_t>> queue{
        {&root, t.push(tree::no_node, root.name, root.kind, root.category, 0, 0, 0, scanned_at, scanned_at, 0)}};
    while (!queue.empty()) {
        const auto [n, id] = queue.front();
        queue.pop_front();
        if (n->children.empty()) continue;
        const std::uint32_t first = t.node_count();
        for (const Node& c : n->children)
            queue.emplace_back(&c,
                               t.push(id, c.name, c.kind, c.category, c.alloc, c.alloc, 0, c.mtime, c.mtime, c.flags));
        t.set_children(id, first, static_cast<std::uint32_t>(n->children.size()));
    }
    t.finalize();
    return t;
}

// The id of the node at `path`; fails the test when there is none.
inline std::uint32_t id(const tree::Tree& t, std::string_view path) {
    const auto found = t.id_of(path);
    EXPECT_TRUE(found.has_value()) << path;
    return found.value_or(tree::no_node);
}

// The names of rows, in their order.
inline std::vector<std::string> names(const std::vector<NodeRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

}  // namespace vusk_core::query::fixture
