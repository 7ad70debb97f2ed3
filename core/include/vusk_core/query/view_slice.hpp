// The visible part of the tree below one node, as the map views draw it: opened best-first by size within a
// depth and a row budget, small or over-budget children folded into one "smaller items" row per opened folder,
// and its little-endian columnar encoding ("VSK1"). Costs the children of each opened folder once; memory grows
// with the rows kept.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/tree.hpp>

namespace vusk_core::query {

// Defaults and bounds of the view_slice command's arguments.
inline constexpr double DEFAULT_MIN_FRACTION = 0.0005;
inline constexpr std::uint64_t DEFAULT_MAX_NODES = 6000;
inline constexpr std::uint64_t MIN_MAX_NODES = 16;
inline constexpr std::uint8_t MAX_DEPTH = 12;

// A smaller-items row's node id.
inline constexpr std::uint32_t SMALLER_ITEMS = tree::no_node;

// A table of rows, one element per row in every column; names back to back in row order.
struct ViewSlice {
    std::vector<std::uint32_t> ids;
    std::vector<std::int32_t> parents;  // row index of the parent row, -1 for the root row
    std::vector<double> alloc;
    std::vector<std::uint32_t> files;
    std::vector<std::uint32_t> mtime;
    std::vector<std::uint8_t> kind;
    std::vector<std::uint8_t> category;
    std::vector<std::uint8_t> depth;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint32_t> name_offset;
    std::vector<std::uint16_t> name_length;
    std::string names;
    std::uint32_t root_index = 0;

    [[nodiscard]] std::size_t size() const { return ids.size(); }
    [[nodiscard]] std::string_view name(std::size_t row) const {
        return {names.data() + name_offset[row], name_length[row]};
    }

    // Appends one row (the name cut to 65,535 bytes) and returns its index.
    std::int32_t push_row(std::uint32_t id, std::int32_t parent, std::uint64_t alloc, std::uint32_t files,
                          std::uint32_t mtime, std::uint8_t kind, std::uint8_t category, std::uint8_t depth,
                          std::uint8_t flags, std::string_view name);

    // The binary form: a 32-byte header ("VSK1", version 1, count, name bytes, root index), then each column
    // padded to a multiple of 8 bytes, then the names.
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
};

// The slice below `root`: depth clamped to 1..12, rows smaller than min_fraction of the whole scan's alloc folded,
// max_nodes raised to at least 16. A root outside the tree gives an empty slice. Never fails.
[[nodiscard]] ViewSlice view_slice(const tree::Tree& tree, std::uint32_t root, std::uint8_t depth,
                                   double min_fraction = DEFAULT_MIN_FRACTION,
                                   std::uint64_t max_nodes = DEFAULT_MAX_NODES);

}  // namespace vusk_core::query
