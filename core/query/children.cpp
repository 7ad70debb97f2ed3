#include <vusk_core/query/children.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

#include "folded_names.hpp"
#include "largest_kept.hpp"
#include "subtree_walk.hpp"

namespace vusk_core::query {

using tree::NodeFlag;
using tree::NodeKind;

namespace {

void sort_by_name(const tree::Tree& tree, std::vector<std::uint32_t>& ids) {
    const auto folded = detail::FoldedNames::of(tree);
    // The first eight bytes as a big-endian number decide most comparisons without touching the names; the
    // position in the size order breaks ties, which makes the sort stable.
    struct Key {
        std::uint64_t prefix;
        std::string_view name;
        std::uint32_t position;
    };
    std::vector<Key> keys;
    keys.reserve(ids.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
        const std::string_view name = folded->full(tree, ids[i]);
        std::uint64_t prefix = 0;
        for (std::size_t k = 0; k < 8; ++k)
            prefix = prefix << 8 | (k < name.size() ? static_cast<std::uint8_t>(name[k]) : 0);
        keys.push_back({prefix, name, i});
    }
    // string_view compares bytes as unsigned chars, which for UTF-8 is code-point order; a prefix comes first.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (const int c = a.name.compare(b.name); c != 0) return c < 0;
        return a.position < b.position;
    });
    std::vector<std::uint32_t> sorted(ids.size());
    for (std::size_t i = 0; i < keys.size(); ++i) sorted[i] = ids[keys[i].position];
    ids = std::move(sorted);
}

}  // namespace

std::vector<NodeRow> children(const tree::Tree& tree, std::uint32_t id, std::uint64_t offset, std::uint64_t limit,
                              ChildSort sort) {
    if (!tree.contains(id) || !tree.finalized() || limit == 0) return {};
    const auto range = tree.children(id);
    if (offset >= range.size()) return {};
    std::vector<std::uint32_t> ids(range.begin(), range.end());
    if (ids.size() >= 2) {
        switch (sort) {
            case ChildSort::size: break;
            case ChildSort::name: sort_by_name(tree, ids); break;
            case ChildSort::modified:
                std::stable_sort(ids.begin(), ids.end(),
                                 [&](std::uint32_t a, std::uint32_t b) { return tree.mtime(a) > tree.mtime(b); });
                break;
            case ChildSort::files:
                std::stable_sort(ids.begin(), ids.end(),
                                 [&](std::uint32_t a, std::uint32_t b) { return tree.files(a) > tree.files(b); });
                break;
        }
    }
    const std::size_t end = offset + std::min<std::uint64_t>(limit, ids.size() - offset);
    std::vector<NodeRow> rows;
    rows.reserve(end - offset);
    for (std::size_t i = offset; i < end; ++i) rows.push_back(node_row(tree, ids[i]));
    return rows;
}

std::vector<NodeRow> top_items(const tree::Tree& tree, std::uint32_t root, TopMode mode, std::uint64_t limit) {
    if (limit == 0 || !tree.contains(root)) return {};
    if (mode == TopMode::in_folder) return children(tree, root, 0, limit, ChildSort::size);
    if (!tree.finalized()) return {};

    detail::LargestKept heap(limit);
    const auto offer = [&](std::uint32_t c) {
        if (!tree.has(c, NodeFlag::HardlinkDup)) heap.offer(tree.alloc(c), c);
    };

    detail::walk_below(tree, root, [&](std::uint32_t c) {
        switch (tree.kind(c)) {
            case NodeKind::Dir:
            case NodeKind::Package:
                if (mode == TopMode::folders) offer(c);
                break;
            case NodeKind::File:
            case NodeKind::Symlink:
                if (mode == TopMode::files) offer(c);
                break;
            case NodeKind::Synthetic: break;
        }
    });

    const auto ids = heap.take_ids();
    std::vector<NodeRow> rows;
    rows.reserve(ids.size());
    for (const std::uint32_t id : ids) rows.push_back(node_row(tree, id));
    return rows;
}

}  // namespace vusk_core::query
