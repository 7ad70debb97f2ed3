// The one walk under a node that the summaries and the largest items share: an explicit stack (no recursion, so
// a deep tree cannot exhaust the call stack), each node's children in the tree's order, folders entered.
#pragma once
#include <cstdint>
#include <vector>

#include <vusk_core/tree.hpp>

namespace vusk_core::query::detail {

// Calls visit(child) for every node below `root` (never `root` itself). Folders and packages are entered after
// their parent's children have all been visited, the most recently found first.
template <class Visit>
void walk_below(const tree::Tree& tree, std::uint32_t root, Visit&& visit) {
    std::vector<std::uint32_t> stack{root};
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        for (const std::uint32_t child : tree.children(id)) {
            if (tree.is_folder(child)) stack.push_back(child);
            visit(child);
        }
    }
}

}  // namespace vusk_core::query::detail
