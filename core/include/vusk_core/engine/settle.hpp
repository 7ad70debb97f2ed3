// Settling a finished record whose items a second writer left behind (two programs on one data folder before the
// folder was locked): an item still "pending" although its held copy sits in Recovery.
#pragma once
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/transaction.hpp>

namespace vusk_core::engine {

// A finished record: every "pending" item to hold whose copy exists (or is unreadable) at its trusted place is
// "held", with the copy's allocated size; the held and failed bytes follow, a "restored" record that holds
// something again is "partial", and the manifests are rewritten. True when anything changed.
[[nodiscard]] bool settle_held_pending(Transaction& tx, const Recovery& recovery);

}  // namespace vusk_core::engine
