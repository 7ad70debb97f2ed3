// Search by name: a pattern when the text holds '*' or '?', else a case-insensitive substring, else the
// characters in order (fuzzy). One pass over all nodes with names folded to lower case once per tree; only the
// matches are kept and ranked, and rows are built only for those returned.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include <vusk_core/query/rows.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::query {

inline constexpr std::uint64_t DEFAULT_FIND_LIMIT = 200;
// How many matches find_ids looks at before adding their ancestors.
inline constexpr std::uint64_t FIND_IDS_LIMIT = 20'000;

// The best matches, best first (higher score, then more bytes, then lower id), at most `limit`. Empty for a text
// of only white space or a limit of 0. Empty files (no bytes, no children) are never found.
[[nodiscard]] std::vector<NodeRow> find(const tree::Tree& tree, std::string_view query_text, std::uint64_t limit);

// The ids of the best 20,000 matches and of all their ancestors, each once, ascending.
[[nodiscard]] std::vector<std::uint32_t> find_ids(const tree::Tree& tree, std::string_view query_text);

}  // namespace vusk_core::query
