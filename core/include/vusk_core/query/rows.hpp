// The row every list of the tree is made of (NodeRow), the inspector's record (NodeDetails) and the small node
// questions: ancestors, a node's path, the node of a path. Reads a finished tree, changes nothing; a row costs a
// walk up to the root for its path.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::query {

// A node's three largest categories as category bytes, 8 (other) where it has none.
using TopCats = std::array<std::uint8_t, 3>;

struct NodeRow {
    std::uint32_t id = 0;
    std::string name;  // "?" for a name that is not UTF-8
    std::string path;
    std::uint8_t kind = 0;
    std::uint8_t category = 8;
    std::uint64_t alloc = 0;
    std::uint32_t files = 0;
    std::uint32_t dirs = 0;
    std::uint32_t mtime = 0;
    std::uint8_t flags = 0;
    double share = 0;  // of the whole scan's alloc, never of the parent
    TopCats top_cats{8, 8, 8};
    bool has_children = false;
};

constexpr auto json_fields(std::type_identity<NodeRow>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &NodeRow::id),
                      json::field("name", &NodeRow::name),
                      json::field("path", &NodeRow::path),
                      json::field("kind", &NodeRow::kind),
                      json::field("category", &NodeRow::category),
                      json::field("alloc", &NodeRow::alloc),
                      json::field("files", &NodeRow::files),
                      json::field("dirs", &NodeRow::dirs),
                      json::field("mtime", &NodeRow::mtime),
                      json::field("flags", &NodeRow::flags),
                      json::field("share", &NodeRow::share),
                      json::field("topCats", &NodeRow::top_cats),
                      json::field("hasChildren", &NodeRow::has_children)};
}

struct NodeDetails {
    NodeRow row;
    std::uint64_t logical = 0;
    std::uint64_t compressed = 0;
    double of_parent = 1.0;  // alloc ÷ the parent's alloc; 0 when that is 0; 1 without a parent
    std::uint32_t ctime = 0;
    std::optional<std::uint32_t> parent;  // written as null for the top node
    std::vector<NodeRow> largest;         // the first 8 children, largest first
    std::string kind_label;
    bool unreadable = false;
};

constexpr auto json_fields(std::type_identity<NodeDetails>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("row", &NodeDetails::row),
                      json::field("logical", &NodeDetails::logical),
                      json::field("compressed", &NodeDetails::compressed),
                      json::field("ofParent", &NodeDetails::of_parent),
                      json::field("ctime", &NodeDetails::ctime),
                      json::field("parent", &NodeDetails::parent),
                      json::field("largest", &NodeDetails::largest),
                      json::field("kindLabel", &NodeDetails::kind_label),
                      json::field("unreadable", &NodeDetails::unreadable)};
}

// The node's entry of the tree's top-categories map, [8, 8, 8] without one. Shared by every row that carries
// "topCats".
[[nodiscard]] TopCats top_cats(const tree::Tree& tree, std::uint32_t id);

// The inspector's label: a file's category label, "Folder", "Package", "Alias", else "Summary".
[[nodiscard]] std::string_view kind_label(tree::NodeKind kind, tree::Category category);

// The row of a node; `id` must be below the node count.
[[nodiscard]] NodeRow node_row(const tree::Tree& tree, std::uint32_t id);

// The inspector's record, or none when `id` is not below the node count.
[[nodiscard]] std::optional<NodeDetails> node_details(const tree::Tree& tree, std::uint32_t id);

// The rows of `ids` in their order, leaving out every id that is not below the node count.
[[nodiscard]] std::vector<NodeRow> ancestors_rows(const tree::Tree& tree, std::span<const std::uint32_t> ids);

// The rows from the top node down to `id` itself; UnknownNode when `id` is not below the node count.
[[nodiscard]] Result<std::vector<NodeRow>> ancestors(const tree::Tree& tree, std::uint32_t id);

// The node's full path; UnknownNode when `id` is not below the node count.
[[nodiscard]] Result<std::string> path_of(const tree::Tree& tree, std::uint32_t id);

// The node whose full path this is; none (JSON null) for any path that names no node.
[[nodiscard]] std::optional<std::uint32_t> id_of_path(const tree::Tree& tree, std::string_view path);

}  // namespace vusk_core::query
