// What is inside a folder, one page at a time in a chosen order, and the largest items anywhere under a folder.
// `children` copies and sorts only the asked node's children and builds rows for the page; `top_items` walks the
// subtree once with an explicit stack and keeps at most `limit` candidates.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/query/rows.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::query {

enum class ChildSort : std::uint8_t { size, name, modified, files };

constexpr auto json_words(std::type_identity<ChildSort>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{ChildSort::size, "size"}, json::Word{ChildSort::name, "name"},
                      json::Word{ChildSort::modified, "modified"}, json::Word{ChildSort::files, "files"}};
}

enum class TopMode : std::uint8_t { in_folder, files, folders };

constexpr auto json_words(std::type_identity<TopMode>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{TopMode::in_folder, "inFolder"}, json::Word{TopMode::files, "files"},
                      json::Word{TopMode::folders, "folders"}};
}

// Defaults of the commands' optional arguments.
inline constexpr std::uint64_t DEFAULT_CHILDREN_LIMIT = 500;
inline constexpr std::uint64_t DEFAULT_TOP_LIMIT = 200;

// One page of a node's children. "size" keeps the tree's order (largest first, lower id among equals); the
// others sort that order stably: "name" ascending by the lower-cased name (code-point order, no natural numbers),
// "modified" newest first, "files" most files first. An unknown id, a node without children or an unfinished
// tree gives an empty page.
[[nodiscard]] std::vector<NodeRow> children(const tree::Tree& tree, std::uint32_t id, std::uint64_t offset,
                                            std::uint64_t limit, ChildSort sort);

// The largest items under `root`, largest first: its direct children ("inFolder"), or every file and link, or
// every folder and package, anywhere below it. Synthetic nodes are never listed by the walk, and further hard
// links of a file are left out. The root itself never appears; an unknown root gives an empty list.
[[nodiscard]] std::vector<NodeRow> top_items(const tree::Tree& tree, std::uint32_t root, TopMode mode,
                                             std::uint64_t limit);

}  // namespace vusk_core::query
