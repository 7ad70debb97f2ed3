// The comparison of two snapshots of one folder: which captured folders grew, shrank, appeared or went, and each
// one's own share of the change. Matches entries by path hash only; linear in the entries plus the sort of the
// changed rows. The caller makes sure both snapshots have the same root path.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/snapshot.hpp>

namespace vusk_core::snapshot {

enum class DiffChange : std::uint8_t { grew, shrank, added, removed };
constexpr auto json_words(std::type_identity<DiffChange>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{DiffChange::grew, "grew"}, json::Word{DiffChange::shrank, "shrank"},
                      json::Word{DiffChange::added, "added"}, json::Word{DiffChange::removed, "removed"}};
}

struct DiffRow {
    std::string_view path;       // held by the comparison's `texts`
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    std::int64_t delta = 0;      // after - before, never 0 (wraps rather than overflows)
    std::int64_t own_delta = 0;  // delta minus the deltas of the direct child rows
    DiffChange change = DiffChange::grew;

    friend bool operator==(const DiffRow&, const DiffRow&) = default;
};
constexpr auto json_fields(std::type_identity<DiffRow>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &DiffRow::path),   json::field("before", &DiffRow::before),
                      json::field("after", &DiffRow::after), json::field("delta", &DiffRow::delta),
                      json::field("ownDelta", &DiffRow::own_delta), json::field("change", &DiffRow::change)};
}

struct SnapshotDiff {
    std::string root_path;
    std::uint32_t before_at = 0;
    std::uint32_t after_at = 0;
    std::uint64_t before_total = 0;
    std::uint64_t after_total = 0;
    std::uint64_t grew_bytes = 0;    // positive own deltas, saturating
    std::uint64_t shrank_bytes = 0;  // magnitudes of negative own deltas, saturating
    std::uint32_t grew = 0;
    std::uint32_t shrank = 0;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    std::vector<DiffRow> rows;  // largest |delta| first, then by path bytes
    std::shared_ptr<const void> texts;  // what the rows' paths point into (not written out)
};
constexpr auto json_fields(std::type_identity<SnapshotDiff>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("rootPath", &SnapshotDiff::root_path),
                      json::field("beforeAt", &SnapshotDiff::before_at),
                      json::field("afterAt", &SnapshotDiff::after_at),
                      json::field("beforeTotal", &SnapshotDiff::before_total),
                      json::field("afterTotal", &SnapshotDiff::after_total),
                      json::field("grewBytes", &SnapshotDiff::grew_bytes),
                      json::field("shrankBytes", &SnapshotDiff::shrank_bytes),
                      json::field("grew", &SnapshotDiff::grew),
                      json::field("shrank", &SnapshotDiff::shrank),
                      json::field("added", &SnapshotDiff::added),
                      json::field("removed", &SnapshotDiff::removed),
                      json::field("rows", &SnapshotDiff::rows)};
}

// The change from `before` to `after` (either may be the older one; the same snapshot twice gives no rows).
[[nodiscard]] SnapshotDiff diff(const Snapshot& before, const Snapshot& after);

}  // namespace vusk_core::snapshot
