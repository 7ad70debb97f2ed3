#include <vusk_core/engine/swap.hpp>

#include <charconv>
#include <optional>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/try.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace vusk_core::engine::swap {
namespace {

// In the old version's item folder, beside its held name: the new version until it is traded in (then the old
// one until it takes its held name), and the note of the new version's identity, written before the trade.
constexpr std::string_view STAGED = ".incoming";
constexpr std::string_view NOTE = ".incoming-identity";

std::optional<Identity> identity_at(int dir, const std::string& name) {
    const auto st = platform::stat_at(dir, name);
    if (!st) return std::nullopt;
    return Identity{st->st_dev, st->st_ino};
}

bool same(const std::optional<Identity>& a, const std::optional<Identity>& b) {
    return a && b && a->dev == b->dev && a->ino == b->ino;
}

std::string note_path(const HeldPlace& place) { return place.item_folder + "/" + std::string(NOTE); }

bool write_note(const HeldPlace& place, const Identity& id) {
    const auto text = std::to_string(id.dev) + " " + std::to_string(id.ino) + "\n";
    return vusk_base::fs::write_atomic(note_path(place), note_path(place) + ".tmp", text,
                                       vusk_base::fs::Durability::flushed)
        .has_value();
}

// The noted identity; none when there is no note or it is not whole (then the trade never began).
std::optional<Identity> read_note(const HeldPlace& place) {
    const auto text = vusk_base::fs::read_regular_file(note_path(place), 64);
    if (!text) return std::nullopt;
    Identity id;
    const char* p = text->data();
    const char* end = p + text->size();
    auto [after_dev, e1] = std::from_chars(p, end, id.dev);
    if (e1 != std::errc{} || after_dev == end || *after_dev != ' ') return std::nullopt;
    auto [after_ino, e2] = std::from_chars(after_dev + 1, end, id.ino);
    if (e2 != std::errc{} || after_ino == end || *after_ino != '\n') return std::nullopt;
    return id;
}

void drop_note(const HeldPlace& place) { (void)platform::unlink_path(note_path(place)); }

// The new version into the item folder's staged name: moved when it lies on the same disk, else copied.
bool stage(const std::string& from, const HeldPlace& place, int item_dir) {
    if (auto src = platform::open_parent(from))
        if (platform::rename_noreplace_at(src->dir.get(), src->name, item_dir, std::string(STAGED))) return true;
    const std::string to = place.item_folder + "/" + std::string(STAGED);
    const std::vector<std::string> args{"-a", "-T", "--", from, to};
    const auto copied = platform::run_tool("cp", args);
    if (copied && copied->status == 0) return true;
    (void)platform::remove_tree_at(item_dir, std::string(STAGED));
    return false;
}

// What the actor did beyond the item's own outcome.
struct Progress {
    bool placing = false;           // the old version was found and the new one was being put in its place
    std::optional<Identity> fresh;  // the new version's identity, once staged
};

// The swap as the run's actor holds its one item: the old version leaves its place only by the trade. A hold whose
// place is not ours is held as any other.
std::optional<Identity> hold_swap(Transaction& tx, std::size_t index, const Recovery& recovery,
                                  const NewVersion& fresh, const std::function<void(Step)>& reached,
                                  Progress& progress) {
    auto& item = tx.items.at(index);
    const auto step = [&](Step s) {
        if (reached) reached(s);
    };
    const auto place = item.disposition == Disposition::hold && item.held_at
                           ? held_place(recovery, *item.held_at, tx.id, index, item.path)
                           : std::nullopt;
    if (!place) return act(item, recovery, tx.id, index);
    const auto fail = [&](std::string text) -> std::optional<Identity> {
        item.outcome = Outcome::failed;
        item.error = std::move(text);
        return std::nullopt;
    };
    auto at = platform::open_parent(item.path);
    if (!at) return fail(sentence_for(at.error()));
    const auto old = identity_at(at->dir.get(), at->name);
    if (!old) return fail(std::string(ALREADY_GONE));
    TxFolders folders;
    auto item_dir = folders.make_item(recovery, *place);
    if (!item_dir) return fail(sentence_for(item_dir.error()));
    const int dir = item_dir->get();
    progress.placing = true;
    const auto give_up = [&](std::string text) {
        (void)platform::remove_tree_at(dir, std::string(STAGED));
        drop_note(*place);
        return fail(std::move(text));
    };
    if (!stage(fresh.path, *place, dir)) return give_up("The new version could not be copied beside it.");
    step(Step::staged);
    const std::string staged = place->item_folder + "/" + std::string(STAGED);
    progress.fresh = identity_at(dir, std::string(STAGED));
    if (!progress.fresh || (fresh.takes && !fresh.takes(staged)))
        return give_up("The new version is not the one the update offers.");
    if (!write_note(*place, *progress.fresh)) return give_up("The new version could not be noted beside it.");
    step(Step::noted);
    const auto put = put_in_place(dir, std::string(STAGED), place->name, at->dir.get(), at->name,
                                  [&] { step(Step::exchanged); });
    if (!put) {
        // Traded in but the old version could not take its held name: traded back, so nothing changed.
        if (same(identity_at(at->dir.get(), at->name), progress.fresh) &&
            !platform::rename_exchange_at(dir, std::string(STAGED), at->dir.get(), at->name))
            return fail(sentence_for(put.error()));  // the note stays: the next start settles it
        return give_up(sentence_for(put.error()));
    }
    step(Step::held);
    drop_note(*place);
    item.outcome = Outcome::held;
    item.bytes_done = platform::measure_at(dir, place->name);
    return old;
}

// The old version back in its place, traded with the new one, which goes: the record then says restored.
bool trade_back(Transaction& tx, const Recovery& recovery) {
    auto& item = tx.items.at(0);
    const auto place = item.held_at ? held_place(recovery, *item.held_at, tx.id, 0, item.path) : std::nullopt;
    if (!place) return false;
    TxFolders folders;
    auto item_dir = folders.open_item(recovery, *place);
    auto at = platform::open_parent(item.path);
    if (!item_dir || !at) return false;
    if (!put_in_place(item_dir->get(), place->name, std::string(STAGED), at->dir.get(), at->name)) return false;
    (void)platform::remove_tree_at(item_dir->get(), std::string(STAGED));
    (void)platform::remove_empty_dir_at(folders.open(recovery, *place, false).value_or(-1), place->index());
    item.outcome = Outcome::restored;
    item.held_at.reset();
    tx.status = TxStatus::restored;
    tx.bytes_held = 0;
    return true;
}

}  // namespace

platform::SysResult<void> put_in_place(int dir, const std::string& staged_name, const std::string& aside_name,
                                       int place_dir, const std::string& place_name,
                                       const std::function<void()>& traded) {
    if (auto swapped = platform::rename_exchange_at(dir, staged_name, place_dir, place_name)) {
        if (traded) traded();
        return platform::rename_noreplace_at(dir, staged_name, dir, aside_name);
    } else if (swapped.error() != std::errc::invalid_argument) {
        return swapped;
    }
    VUSK_TRY(platform::rename_noreplace_at(place_dir, place_name, dir, aside_name));
    if (traded) traded();
    return platform::rename_noreplace_at(dir, staged_name, place_dir, place_name);
}

std::expected<Transaction, std::string> swap_in(const Swap& swap, const PlanInputs& inputs, const Recovery& recovery,
                                                TxStore& store, RunHooks hooks, const NewVersion& fresh,
                                                const std::function<void(Step)>& reached) {
    hooks.store = &store;
    Progress progress;
    hooks.actor.hold = [&](Transaction& tx, std::size_t index) {
        return hold_swap(tx, index, recovery, fresh, reached, progress);
    };
    // Only a held old version makes the update's record complete; anything else is a failed one.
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
        if (text == NOT_RECORDED) return std::unexpected(std::string(UPDATE_NOT_RECORDED));
        if (text == NO_HISTORY_STORE) return std::unexpected(std::string(UPDATE_NO_HISTORY));
        return std::unexpected(text);
    }
    auto tx = std::move(ran->tx);
    const auto& it = tx.items[0];
    const std::string not_in_place =
        "The new version could not be put in place, so " + swap.name + " " + swap.from + " is back where it was. ";
    if (it.outcome != Outcome::held) {
        if (progress.placing) return std::unexpected(not_in_place);
        const std::string detail = it.error ? *it.error : it.reason;
        return std::unexpected("The installed version could not be set aside, so nothing was changed. " + detail);
    }
    if (!ran->recorded || !write_manifests_in(tx, recovery, false)) {
        // A set-aside version no record names as held: it is traded back, and the update does not go on.
        if (trade_back(tx, recovery)) (void)store.save(tx);
        return std::unexpected(std::string(UPDATE_NOT_RECORDED));
    }
    // What the place holds now is what was staged and checked.
    auto at = platform::open_parent(swap.path);
    if (at && same(identity_at(at->dir.get(), at->name), progress.fresh)) return tx;
    if (trade_back(tx, recovery)) (void)store.save(tx);
    return std::unexpected(not_in_place);
}

void settle_at_start(TxStore& store, const Recovery& recovery, const RepairNote& note) {
    auto listed = store.newest(NEWEST_ROWS);
    if (!listed) return;
    for (const auto& tx : *listed) {
        if (!is_unfinished(tx.status) || is_running(tx.id)) continue;
        for (std::size_t i = 0; i < tx.items.size(); ++i) {
            const auto& item = tx.items[i];
            const auto place = item.held_at ? held_place(recovery, *item.held_at, tx.id, i, item.path) : std::nullopt;
            if (!place) continue;
            TxFolders folders;
            auto item_dir = folders.open_item(recovery, *place);
            if (!item_dir) continue;
            const int dir = item_dir->get();
            const auto noted = read_note(*place);
            const auto staged = identity_at(dir, std::string(STAGED));
            if (!noted && !staged) continue;  // no swap, or one that finished
            auto at = platform::open_parent(item.path);
            if (!at) continue;
            const auto in_place = platform::stat_at(at->dir.get(), at->name);
            std::string done;
            if (noted && in_place && same(Identity{in_place->st_dev, in_place->st_ino}, noted)) {
                // Traded in: the old version takes its held name, if it had not yet.
                if (staged && !platform::stat_at(dir, place->name))
                    (void)platform::rename_noreplace_at(dir, std::string(STAGED), dir, place->name);
                done = "finished";
            } else if (noted && !in_place && platform::is_absent(in_place.error()) && same(staged, noted)) {
                // Where the file system cannot exchange: the old version went aside, the new one had not come.
                if (!platform::rename_noreplace_at(dir, std::string(STAGED), at->dir.get(), at->name)) continue;
                done = "finished";
            } else if (!noted || same(staged, noted)) {
                // The new version never went in: the old one is in its place, the staged copy goes.
                (void)platform::remove_tree_at(dir, std::string(STAGED));
                done = "took back";
            } else {
                continue;  // nothing this swap made: left for the repair to judge
            }
            drop_note(*place);
            if (note) note(done + " the interrupted update swap of " + tx.id);
        }
    }
}

}  // namespace vusk_core::engine::swap
