// Settling a transaction that a stop of the program interrupted, from what is on disk. Unreadable paths and
// volumes that are not connected never lead to a destructive conclusion.
#pragma once
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/transaction.hpp>

namespace vusk_core::engine {

inline constexpr std::string_view NOT_REACHED = "Not reached: the clean was interrupted.";
inline constexpr std::string_view REMOVED_UNMEASURED =
    "Removed, but Quindle stopped before it was measured, so its size is not counted.";
inline constexpr std::string_view NOWHERE = "It is neither in its place nor in Recovery.";
inline constexpr std::string_view NOT_CONNECTED = "The disk it was held on is not connected. Connect it and choose Undo again.";

// Repairs the record in place (status "partial", interrupted) and rewrites its existing manifests.
void reconcile(Transaction& tx, const Recovery& recovery);

// A finished record whose undo was stopped midway: every "held" item whose held copy is gone while something is
// at its place again is taken as put back ("restored"); the held bytes, the status and the manifests follow. An
// unreadable copy or place, or a held copy on a drive that is away, changes nothing. True when anything changed.
[[nodiscard]] bool settle_restored(Transaction& tx, const Recovery& recovery);

// A finished record whose purge was stopped midway: an item recorded as "purged" whose held copy is still at its
// trusted place has the copy deleted (and is "held" again when it cannot be), and a "held" item whose copy has
// gone from a connected Recovery while nothing is at its place is "purged" with "It had already left Recovery.",
// as a purge would find it; in root's place of the administrator's moves, by looking only, an item recorded as
// "purged" whose copy is still there is "held" again (root's helper never reached it), and a gone one as above.
// The held bytes and the manifests follow. True when anything changed.
[[nodiscard]] bool finish_purge(Transaction& tx, const Recovery& recovery);

}  // namespace vusk_core::engine
