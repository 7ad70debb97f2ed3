/*
 * Replaces an installed version by setting the old one aside through a cleanup run of one item,
 * then calling put_in to place the new one. The old version must be held and recorded, by the run
 * and in the manifests, before put_in is called. When the recording or put_in fails, restore is
 * asked to bring the old version back and the record is saved again.
 */
#include <vusk_core/engine/swap.hpp>

#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/undo.hpp>

namespace vusk_core::engine::swap {
namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : " ") + line;
    return out;
}

}  // namespace

platform::SysResult<void> remove_path(std::string_view path) {
    // Removal goes by name inside the opened parent directory, not by the full path again.
    auto parent = platform::open_parent(path);
    if (!parent) return std::unexpected(parent.error());
    return platform::remove_tree_at(parent->dir.get(), parent->name);
}

std::expected<Transaction, std::string> swap_in(const Swap& swap, const PlanInputs& inputs, const Recovery& recovery,
                                                TxStore& store, RunHooks hooks, const std::function<bool()>& put_in) {
    // hooks is a by-value copy, so setting its store and finish here leaves the caller's hooks
    // alone.
    hooks.store = &store;
    // Only a set-aside old version makes the update's record complete; anything else is a failed one.
    hooks.actor.finish = [](Transaction& tx) {
        if (tx.items.empty() || tx.items[0].outcome != Outcome::held) tx.status = TxStatus::failed;
    };
    PlanInputs held = inputs;
    held.options = {true, false};
    const RunRequest request{"applications", "Updated " + swap.name + " from " + swap.from + " to " + swap.to,
                             {{swap.path, 0, swap.name}}, held.options};
    auto ran = run_cleanup(request, held, recovery, hooks);
    if (!ran) {
        const auto text = ran.error().text();
        // Errors are told apart by their text: two get update wording, and others pass through
        // unchanged.
        if (text == NOT_RECORDED) return std::unexpected(std::string(UPDATE_NOT_RECORDED));
        if (text == NO_HISTORY_STORE) return std::unexpected(std::string(UPDATE_NO_HISTORY));
        return std::unexpected(text);
    }
    auto tx = std::move(ran->tx);
    const auto& it = tx.items[0];
    if (it.outcome != Outcome::held) {
        const std::string detail = it.error ? *it.error : it.reason;
        return std::unexpected("The installed version could not be set aside, so nothing was changed. " + detail);
    }
    if (!ran->recorded || !write_manifests_in(tx, recovery, false)) {
        // A set-aside version no record names as held: it goes back, and the update does not go on.
        (void)restore(tx, recovery);
        (void)store.save(tx);
        return std::unexpected(std::string(UPDATE_NOT_RECORDED));
    }
    // A failed put_in may leave something at swap.path, so that path is cleared before restore
    // runs.
    if (put_in()) return tx;
    (void)remove_path(swap.path);
    const auto back = restore(tx, recovery);
    (void)store.save(tx);
    return std::unexpected("The new version could not be put in place, so " + swap.name + " " + swap.from +
                           " is back where it was. " + joined(back.problems));
}

}  // namespace vusk_core::engine::swap
