#include <vusk_core/engine/upkeep.hpp>

#include <algorithm>

#include <fcntl.h>

#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::engine {

std::uint64_t held_by_items(const Transaction& tx) {
    std::uint64_t bytes = 0;
    for (const auto& item : tx.items)
        if (item.outcome == Outcome::held) bytes += item.bytes_done;
    return bytes;
}

std::uint64_t held_total(const Transaction& tx) { return std::max(tx.bytes_held, held_by_items(tx)); }

bool holds_any(const Transaction& tx) {
    return tx.bytes_held != 0 || std::any_of(tx.items.begin(), tx.items.end(), [](const TxItem& item) { return item.outcome == Outcome::held; });
}

RecoveryStatus status_of(const std::vector<Transaction>& txs) {
    RecoveryStatus s;
    for (const auto& tx : txs) {
        if (!holds_any(tx)) continue;
        s.bytes += held_total(tx);
        ++s.transactions;
        for (const auto& item : tx.items)
            if (item.outcome == Outcome::held) ++s.items;
        if (!s.oldest || tx.started_at < *s.oldest) s.oldest = tx.started_at;
    }
    return s;
}

namespace {

// Deletes the held copy in its item folder, then the emptied item folder; true when the copy is gone. The
// transaction folder keeps its manifest until the purge settles it: asking at every item would only scan a
// folder of thousands of emptied entries again each time.
bool delete_in(int tx_dir, vusk_base::Fd item_dir, const HeldPlace& place) {
    (void)platform::remove_tree_at(item_dir.get(), place.name);
    const auto left = platform::stat_at(item_dir.get(), place.name);
    if (left || !platform::is_absent(left.error())) return false;
    item_dir.reset();
    (void)platform::remove_empty_dir_at(tx_dir, place.index());
    return true;
}

}  // namespace

bool delete_held_copy(const TxItem& item, const HeldPlace& place) {
    if (!item.held_at) return false;
    const auto tx_dir = platform::open_dir(place.tx_folder);
    if (!tx_dir) return false;
    auto item_dir = platform::open_at(tx_dir->get(), place.index(), O_PATH | O_DIRECTORY);
    return item_dir && delete_in(tx_dir->get(), std::move(*item_dir), place);
}

PurgeDone delete_one(TxFolders& folders, const Recovery& recovery, const HeldPlace& place) {
    auto item_dir = folders.open_item(recovery, place);
    const auto st = item_dir ? platform::stat_at(item_dir->get(), place.name)
                             : platform::SysResult<struct stat>(std::unexpected(item_dir.error()));
    if (!st && st.error() == std::errc::no_such_file_or_directory) return PurgeDone::absent;
    if (!item_dir) return PurgeDone::kept;
    const auto tx_dir = folders.open(recovery, place, false);  // open already: the item folder is below it
    if (!tx_dir) return PurgeDone::kept;
    return delete_in(*tx_dir, std::move(*item_dir), place) ? PurgeDone::deleted : PurgeDone::kept;
}

std::uint64_t purge(Transaction& tx, const Recovery& recovery, const PurgeRecord& record, const Actor& actor) {
    std::uint64_t purged = 0;
    // A running sum, kept as items change, so recording a batch costs no walk of every item.
    tx.bytes_held = held_by_items(tx);
    const auto set_outcome = [&](TxItem& item, Outcome to) {
        if (item.outcome == Outcome::held) tx.bytes_held -= std::min(tx.bytes_held, item.bytes_done);
        item.outcome = to;
        if (to == Outcome::held) tx.bytes_held += item.bytes_done;
    };
    TxFolders folders;
    std::size_t recorded_from = 0;  // the items before it are recorded as they stand
    for (std::size_t i = 0; i < tx.items.size();) {
        const std::size_t start = i;
        std::vector<std::pair<std::size_t, HeldPlace>> batch;
        for (; i < tx.items.size() && batch.size() < PURGE_EVERY; ++i) {
            auto& item = tx.items[i];
            if (item.outcome != Outcome::held || !item.held_at) continue;
            // Only a held copy in one of our own layouts for this transaction and item is ever deleted.
            auto place = trusted_place(recovery, *item.held_at, tx.id, i, item.path);
            if (!place || gone(place->base)) continue;  // its drive is not connected: purge it when it is back
            set_outcome(item, Outcome::purged);  // recorded before the copy goes
            batch.emplace_back(i, std::move(*place));
        }
        if (record && !batch.empty() && !record(tx, recorded_from, i)) {
            // Nothing goes that its record does not name.
            for (const auto& doomed : batch) set_outcome(tx.items[doomed.first], Outcome::held);
            break;
        }
        bool as_recorded = true;
        for (const auto& [index, place] : batch) {
            auto& item = tx.items[index];
            switch (actor.purge ? actor.purge(item, index, place) : delete_one(folders, recovery, place)) {
                case PurgeDone::deleted: purged += item.bytes_done; break;
                case PurgeDone::absent:
                    // Gone already: back in its place (an undo whose record was lost), or left Recovery.
                    as_recorded = false;
                    if (platform::lstat_path(item.path)) {
                        item.outcome = Outcome::restored;
                        item.error.reset();
                    } else {
                        item.error = std::string(ALREADY_LEFT);
                    }
                    break;
                case PurgeDone::kept:
                    set_outcome(item, Outcome::held);
                    as_recorded = false;
                    break;
            }
        }
        // What the disk said otherwise than recorded: the next record covers this batch once more.
        if (record && !batch.empty()) recorded_from = as_recorded ? i : start;
    }
    if (actor.close) actor.close();
    settle_manifests(tx, recovery);
    return purged;
}

std::vector<std::string> over_limit(const std::vector<Transaction>& txs, std::uint64_t limit,
                                    const std::optional<std::string>& keep) {
    std::vector<std::pair<const Transaction*, std::uint64_t>> holding;
    for (const auto& tx : txs)
        if (holds_any(tx)) holding.emplace_back(&tx, held_total(tx));
    std::stable_sort(holding.begin(), holding.end(),
                     [](const auto& a, const auto& b) { return a.first->started_at < b.first->started_at; });
    std::uint64_t total = 0;
    for (const auto& [tx, held] : holding) total += held;
    std::vector<std::string> ids;
    if (total <= limit) return ids;
    for (const auto& [tx, held] : holding) {
        if (keep && tx->id == *keep) continue;
        ids.push_back(tx->id);
        total = total > held ? total - held : 0;
        if (total <= limit) break;
    }
    return ids;
}

std::uint64_t cutoff_for(std::uint64_t now, std::uint32_t days) {
    const std::uint64_t span = static_cast<std::uint64_t>(days) * 86400;
    return now > span ? now - span : 0;
}

}  // namespace vusk_core::engine
