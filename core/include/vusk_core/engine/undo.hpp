// Putting held items back: each held copy is moved by one rename, never replacing anything, to its own path or
// to a free name beside it. Only held paths with exactly our Recovery layout are touched.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/transaction.hpp>

namespace vusk_core::engine {

struct RestoreResult {
    std::uint32_t restored = 0;
    std::vector<std::string> problems;  // "<path>: <sentence>", one per held item that did not come back
};

inline constexpr std::string_view LEFT_RECOVERY = "It is no longer in Recovery, so it cannot be put back.";

// Changes outcomes, status and bytesHeld, and settles the manifests; does not save itself. An item that does not
// come back keeps "held" and carries its sentence. `progress`, when given, receives the record after every 25th
// item put back, so a stop midway leaves a record that agrees with the disk but for the last few, and the index
// `upto`: only items before it changed since the previous call.
using RestoreProgress = std::function<void(const Transaction&, std::size_t upto)>;
[[nodiscard]] RestoreResult restore(Transaction& tx, const Recovery& recovery, const RestoreProgress& progress = {});

// The free-name candidate k (1, 2, ...) for a taken place: "report (restored).pdf", "report (restored 2).pdf".
[[nodiscard]] std::string restored_name(std::string_view name, bool folder, std::uint32_t k);

}  // namespace vusk_core::engine
