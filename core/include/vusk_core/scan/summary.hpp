// The summary of one finished scan as the page and the last_scan table read it: the root's figures, the scan's
// record and the type and age tables. Built from a tree in one pass over its root figures; no I/O.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::scan {

namespace json = vusk_base::json;

// The summary of one scan; seventeen keys in this order, all required when read back, then the tree's revision
// (optional: summaries stored before it was written lack it).
struct TreeSummary {
    std::uint64_t scan_id = 0;
    std::uint32_t root = 0;
    std::string root_name;
    std::string root_path;
    std::uint64_t bytes = 0;
    std::uint64_t logical = 0;
    std::uint64_t compressed = 0;
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t nodes = 0;
    std::uint64_t errors = 0;
    bool partial = false;
    std::uint64_t elapsed_ms = 0;
    std::uint32_t scanned_at = 0;
    tree::VolumeInfo volume;
    std::array<std::uint64_t, 9> type_bytes{};  // read back only at exactly this length
    std::array<std::uint64_t, 6> age_bytes{};
    std::uint64_t revision = 0;
};
constexpr auto json_fields(std::type_identity<TreeSummary>) {
    return std::tuple{json::field("scanId", &TreeSummary::scan_id),      json::field("root", &TreeSummary::root),
                      json::field("rootName", &TreeSummary::root_name),  json::field("rootPath", &TreeSummary::root_path),
                      json::field("bytes", &TreeSummary::bytes),         json::field("logical", &TreeSummary::logical),
                      json::field("compressed", &TreeSummary::compressed), json::field("files", &TreeSummary::files),
                      json::field("dirs", &TreeSummary::dirs),           json::field("nodes", &TreeSummary::nodes),
                      json::field("errors", &TreeSummary::errors),       json::field("partial", &TreeSummary::partial),
                      json::field("elapsedMs", &TreeSummary::elapsed_ms),
                      json::field("scannedAt", &TreeSummary::scanned_at), json::field("volume", &TreeSummary::volume),
                      json::field("typeBytes", &TreeSummary::type_bytes), json::field("ageBytes", &TreeSummary::age_bytes),
                      json::optional("revision", &TreeSummary::revision)};
}
constexpr std::string_view json_name(std::type_identity<TreeSummary>) { return "struct TreeSummary"; }

// Copies the finished tree's root figures and scan record; never fails.
[[nodiscard]] TreeSummary summarize(const tree::Tree& tree, std::uint64_t scan_id);

}  // namespace vusk_core::scan
