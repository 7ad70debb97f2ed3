// The quick reading of a snapshot's JSON text: one pass over the text straight into the records, no document in
// between. It takes only the exact shape the writer makes (every key once, known keys only, numbers in range) and
// gives up on anything else, so the caller falls back to the strict reader, which accepts the same and more and
// words every refusal. Private to the snapshot module.
#pragma once
#include <optional>
#include <string_view>

#include <vusk_core/snapshot.hpp>

namespace vusk_core::snapshot::detail {

// The snapshot of `text` when it has exactly the writer's shape (keys in any order); none otherwise.
[[nodiscard]] std::optional<Snapshot> read_plain(std::string_view text);

}  // namespace vusk_core::snapshot::detail
