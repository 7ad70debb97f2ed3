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

// Orders `ids` (in size order) by `before` up to position `upto`, the rest left unordered. The key of each
// comparison ends with the position in the size order, so the result is the stable order and a partial sort
// gives the same page as a full one.
template <class Key, class KeyOf>
void order(std::vector<std::uint32_t>& ids, std::size_t upto, KeyOf key_of) {
    struct Entry {
        Key key;
        std::uint32_t position;
    };
    std::vector<Entry> entries;
    entries.reserve(ids.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i) entries.push_back({key_of(ids[i]), i});
    const auto before = [](const Entry& a, const Entry& b) {
        if (a.key < b.key) return true;
        if (b.key < a.key) return false;
        return a.position < b.position;
    };
    if (upto >= entries.size())
        std::sort(entries.begin(), entries.end(), before);
    else
        std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(upto), entries.end(), before);
    std::vector<std::uint32_t> sorted(ids.size());
    for (std::size_t i = 0; i < entries.size(); ++i) sorted[i] = ids[entries[i].position];
    ids = std::move(sorted);
}

// A lower-cased name, compared as UTF-8 bytes (code-point order; a prefix first). Its first eight bytes as a
// big-endian number decide most comparisons without reading the names.
struct NameKey {
    std::uint64_t prefix;
    std::string_view name;

    explicit NameKey(std::string_view folded) : prefix(0), name(folded) {
        for (std::size_t k = 0; k < 8; ++k)
            prefix = prefix << 8 | (k < name.size() ? static_cast<std::uint8_t>(name[k]) : 0u);
    }
    friend bool operator<(const NameKey& a, const NameKey& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.name < b.name;
    }
};

}  // namespace

std::vector<NodeRow> children(const tree::Tree& tree, std::uint32_t id, std::uint64_t offset, std::uint64_t limit,
                              ChildSort sort) {
    if (!tree.contains(id) || !tree.finalized() || limit == 0) return {};
    const auto range = tree.children(id);
    std::vector<std::uint32_t> ids(range.begin(), range.end());
    // A clean took these out of the tree: they are neither shown nor offered again.
    std::erase_if(ids, [&](std::uint32_t c) { return tree.removed(c); });
    if (offset >= ids.size()) return {};
    const std::size_t end = offset + std::min<std::uint64_t>(limit, ids.size() - offset);
    if (ids.size() >= 2) {
        switch (sort) {
            case ChildSort::size: break;
            case ChildSort::name: {
                const auto folded = detail::FoldedNames::of(tree);
                order<NameKey>(ids, end, [&](std::uint32_t c) { return NameKey(folded->full(tree, c)); });
                break;
            }
            case ChildSort::modified:  // newest first: the complement orders descending
                order<std::uint32_t>(ids, end, [&](std::uint32_t c) { return ~tree.mtime(c); });
                break;
            case ChildSort::files:
                order<std::uint32_t>(ids, end, [&](std::uint32_t c) { return ~tree.files(c); });
                break;
        }
    }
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
