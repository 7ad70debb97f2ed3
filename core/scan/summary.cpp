/*
 * Copies the headline figures of a scanned tree into one flat record, so that they can be read
 * without walking the nodes.
 */
#include <vusk_core/scan/summary.hpp>

namespace vusk_core::scan {

TreeSummary summarize(const tree::Tree& tree, std::uint64_t scan_id) {
    TreeSummary s;
    s.scan_id = scan_id;
    s.root = tree.root();
    s.root_path = tree.root_path();
    s.nodes = tree.node_count();
    s.errors = tree.errors();
    s.partial = tree.partial();
    s.elapsed_ms = tree.elapsed_ms();
    s.scanned_at = tree.scanned_at();
    s.volume = tree.volume();
    s.type_bytes = tree.type_bytes();
    s.age_bytes = tree.age_bytes();
    // If the tree lacks its root node, the name, sizes and counts keep their defaults and no node
    // is looked up.
    if (tree.contains(s.root)) {
        s.root_name = std::string(tree.name(s.root));
        s.bytes = tree.alloc(s.root);
        s.logical = tree.logical(s.root);
        s.compressed = tree.compressed(s.root);
        s.files = tree.total_files();
        s.dirs = tree.total_dirs();
    }
    return s;
}

}  // namespace vusk_core::scan
