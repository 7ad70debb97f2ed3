/*
 * Puts the held items of a transaction back where they came from. restore walks the items in
 * order, checks each recorded place and hands it to the actor or to put_back_one, which finds a
 * free name and moves the copy without replacing anything. Outcomes, the held sum and the problems
 * are updated along the way, and a problem with one item doesn't stop the rest.
 */
#include <vusk_core/engine/undo.hpp>

#include <fcntl.h>

#include <algorithm>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/repair.hpp>
#include <vusk_core/engine/upkeep.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::engine {
namespace {

constexpr std::uint32_t SAVE_EVERY_RESTORED = 25;

}  // namespace

// The mark goes before the last extension: a.txt becomes "a (restored).txt", then "a (restored
// 2).txt", and x.tar.gz becomes "x.tar (restored).gz". A folder's name is never split, nor is one
// whose only dot comes first, so .profile becomes ".profile (restored)".
std::string restored_name(std::string_view name, bool folder, std::uint32_t k) {
    std::string_view stem = name, ext;
    if (!folder) {
        const auto dot = name.rfind('.');
        if (dot != std::string_view::npos && dot != 0) {
            stem = name.substr(0, dot);
            ext = name.substr(dot);
        }
    }
    std::string out(stem);
    out += k == 1 ? " (restored)" : " (restored " + std::to_string(k) + ")";
    out += ext;
    return out;
}

platform::SysResult<std::string> free_name(int dir, const std::string& own) {
    auto at_path = platform::stat_at(dir, own);
    if (!at_path) {
        // A free name is returned byte for byte; only the marked candidates below are built from
        // the UTF-8 form.
        if (at_path.error() == std::errc::no_such_file_or_directory) return own;
        return std::unexpected(at_path.error());
    }
    const std::string name = vusk_base::text::lossy_utf8(own);
    const bool is_folder = S_ISDIR(at_path->st_mode);
    // The count ends when k wraps round to 0, which then reports file_exists.
    for (std::uint32_t k = 1; k != 0; ++k) {
        std::string candidate = restored_name(name, is_folder, k);
        const auto seen = platform::stat_at(dir, candidate);
        if (!seen && seen.error() == std::errc::no_such_file_or_directory) return candidate;
        if (!seen) return std::unexpected(seen.error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

PutBack put_back_one(TxFolders& folders, const Recovery& recovery, const TxItem& item, const HeldPlace& place) {
    const auto failed = [](const std::error_code& e) { return PutBack{PutBack::Done::failed, {}, sentence_for(e)}; };
    auto from = folders.open_item(recovery, place);
    const auto held = from ? platform::stat_at(from->get(), place.name)
                           : platform::SysResult<struct stat>(std::unexpected(from.error()));
    // A missing item folder and a missing copy both count as absent; other errors on the way are
    // failures.
    if (!held && held.error() == std::errc::no_such_file_or_directory) return {PutBack::Done::absent, {}, {}};
    if (!from) return failed(from.error());
    const auto slash = item.path.rfind('/');
    // For an item directly below the root, such as /notes, the slash is at 0 and the folder must
    // be "/", not an empty text.
    const std::string folder = item.path.substr(0, slash == 0 ? 1 : slash);
    auto dest = platform::make_dirs(folder, 0777);
    if (!dest) return failed(dest.error());
    auto target = free_name(dest->get(), item.path.substr(slash + 1));
    if (!target) return failed(target.error());
    // The name was free a moment ago but may be taken by now; the move then fails and the copy
    // stays in Recovery.
    if (auto moved = platform::rename_noreplace_at(from->get(), place.name, dest->get(), *target); !moved)
        return failed(moved.error());
    from->reset();
    // The item is back already, so a failure to remove its emptied folder doesn't change the
    // answer.
    if (const auto tx_dir = folders.open(recovery, place, false))
        (void)platform::remove_empty_dir_at(*tx_dir, place.index());
    return {PutBack::Done::back, std::move(*target), {}};
}

RestoreResult restore(Transaction& tx, const Recovery& recovery, const RestoreProgress& progress, const Actor& actor) {
    RestoreResult result;
    // A running sum: each item put back takes its bytes off, so a progress save costs no walk of the items.
    tx.bytes_held = held_by_items(tx);
    TxFolders folders;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != Outcome::held || !item.held_at) continue;
        // The outcome stays held, so a later restore tries this item again.
        const auto problem = [&](std::string_view sentence) {
            result.problems.push_back(vusk_base::text::printable(item.path) + ": " + std::string(sentence));
            item.error = std::string(sentence);
        };
        const auto place = trusted_place(recovery, *item.held_at, tx.id, i, item.path);
        if (!place) {
            problem(LEFT_RECOVERY);  // not a place of ours: never moved from
            continue;
        }
        const auto back = actor.put_back ? actor.put_back(item, i, *place)
                                         : put_back_one(folders, recovery, item, *place);
        if (back.done == PutBack::Done::absent) {
            problem(gone(place->base) ? NOT_CONNECTED : LEFT_RECOVERY);
            continue;
        }
        if (back.done == PutBack::Done::failed) {
            problem(back.why);
            continue;
        }
        item.outcome = Outcome::restored;
        // The min keeps the unsigned sum from wrapping below zero.
        tx.bytes_held -= std::min(tx.bytes_held, item.bytes_done);
        const auto slash = item.path.rfind('/');
        // The item counts as restored, yet its error carries the new name, as the recorded path no
        // longer leads to it.
        if (back.name != std::string_view(item.path).substr(slash + 1))
            item.error = "Its place was taken, so it was put back as " + vusk_base::text::printable(back.name) + ".";
        ++result.restored;
        // With 30 items put back this runs once, at the 25th; the caller finds the last five in
        // tx.
        if (progress && result.restored % SAVE_EVERY_RESTORED == 0) progress(tx, i + 1);
    }
    if (actor.close) actor.close();
    // One problem, or nothing put back, leaves the status as it was.
    if (result.restored > 0 && result.problems.empty()) tx.status = TxStatus::restored;
    settle_manifests(tx, recovery);
    return result;
}

}  // namespace vusk_core::engine
