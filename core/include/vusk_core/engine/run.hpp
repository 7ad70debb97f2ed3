// One cleanup run: plan the items again, choose their held paths, record the transaction before anything
// moves, act item by item with a progress message each, verify on disk, total, record again, answer "done".
// Runs on the caller's thread; the cleanup log and the tree update follow in the caller, after "done".
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <vusk_core/engine/classify.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/transaction.hpp>

namespace vusk_core::engine {

struct RunRequest {
    std::string module;
    std::string label;
    std::vector<PlanItem> items;
    PlanOptions options;
};

struct RunHooks {
    std::function<void(const std::string&)> send;    // progress messages, compact JSON
    std::function<void(const Transaction&)> save;    // empty when there is no database
    const std::atomic<bool>* cancel = nullptr;       // read before each item
    std::function<bool(const std::string&)> id_taken;  // an id already stored; the run takes the next one
};

// The database is saved at the start, after every 25th item, before verification and at the end.
inline constexpr std::size_t SAVE_EVERY = 25;

[[nodiscard]] Transaction run_cleanup(const RunRequest& request, const PlanInputs& inputs, const Recovery& recovery,
                                      const RunHooks& hooks);

// The progress messages, compact: {"event":"started","data":{"total":n}} and the rest.
[[nodiscard]] std::string started_message(std::uint32_t total);
[[nodiscard]] std::string item_message(std::uint32_t index, const TxItem& item);
[[nodiscard]] std::string verifying_message();
[[nodiscard]] std::string done_message(const Transaction& tx);

}  // namespace vusk_core::engine
