// Putting held items back: each held copy is moved by one rename, never replacing anything, to its own path or
// to a free name beside it. Only held paths with exactly one of our layouts are touched (the user's own, or
// root's place of the administrator's moves, which only its actor reaches).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/run.hpp>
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
// `upto`: only items before it changed since the previous call. `actor` puts each item back (its put_back step,
// then its close); the plain file actions when it has no step.
using RestoreProgress = std::function<void(const Transaction&, std::size_t upto)>;
[[nodiscard]] RestoreResult restore(Transaction& tx, const Recovery& recovery, const RestoreProgress& progress = {},
                                    const Actor& actor = {});

// The name a held copy goes back under in the folder `dir` (the item's own folder): `own` when nothing is there,
// else the first free "(restored k)" name. The search ends at the first error other than "not found" or
// "exists": nothing else can give a usable name.
[[nodiscard]] platform::SysResult<std::string> free_name(int dir, const std::string& own);
// The plain put-back step: the held copy looked at and moved through its item folder, opened below the
// transaction folder `folders` keeps open from item to item; the item's missing folders are made first.
[[nodiscard]] PutBack put_back_one(TxFolders& folders, const Recovery& recovery, const TxItem& item,
                                   const HeldPlace& place);

// The free-name candidate k (1, 2, ...) for a taken place: "report (restored).pdf", "report (restored 2).pdf".
[[nodiscard]] std::string restored_name(std::string_view name, bool folder, std::uint32_t k);

}  // namespace vusk_core::engine
