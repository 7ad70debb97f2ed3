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

std::string third_ancestor(std::string_view p) {
    for (int i = 0; i < 3; ++i) {
        const auto slash = p.rfind('/');
        if (slash == std::string_view::npos || slash == 0) return {};
        p = p.substr(0, slash);
    }
    return std::string(p);
}

using vusk_base::path::parent_of;

}  // namespace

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

RestoreResult restore(Transaction& tx, const Recovery& recovery, const RestoreProgress& progress) {
    RestoreResult result;
    // A running sum: each item put back takes its bytes off, so a progress save costs no walk of the items.
    tx.bytes_held = held_by_items(tx);
    TxFolders folders;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != Outcome::held || !item.held_at) continue;
        const auto problem = [&](std::string_view sentence) {
            result.problems.push_back(vusk_base::text::printable(item.path) + ": " + std::string(sentence));
            item.error = std::string(sentence);
        };
        const auto place = held_place(recovery, *item.held_at, tx.id, i, item.path);
        if (!place) {
            problem(LEFT_RECOVERY);  // not a place of ours: never moved from
            continue;
        }
        // The held copy is looked at and moved through its item folder, opened below the transaction folder
        // that stays open from item to item.
        auto from = folders.open_item(recovery, *place);
        const auto held = from ? platform::stat_at(from->get(), place->name)
                               : platform::SysResult<struct stat>(std::unexpected(from.error()));
        if (!held && held.error() == std::errc::no_such_file_or_directory) {
            const auto base = third_ancestor(*item.held_at);
            const bool away = !base.empty() && gone(base);
            problem(away ? NOT_CONNECTED : LEFT_RECOVERY);
            continue;
        }
        if (!from) {
            problem(sentence_for(from.error()));
            continue;
        }
        const auto slash = item.path.rfind('/');
        const std::string folder = item.path.substr(0, slash == 0 ? 1 : slash);
        const std::string own_name = item.path.substr(slash + 1);
        auto dest = platform::make_dirs(folder, 0777);
        if (!dest) {
            problem(sentence_for(dest.error()));
            continue;
        }
        // The target: the item's own name, else the first free "(restored k)" name beside it. The search ends
        // at the first error other than "not found" or "exists": nothing else can give a usable name.
        std::string target = own_name;
        auto at_path = platform::stat_at(dest->get(), own_name);
        std::optional<std::error_code> search_error;
        if (at_path) {
            const std::string name = vusk_base::text::lossy_utf8(own_name);
            const bool is_folder = S_ISDIR(at_path->st_mode);
            target.clear();
            for (std::uint32_t k = 1; k != 0; ++k) {
                const std::string candidate = restored_name(name, is_folder, k);
                const auto seen = platform::stat_at(dest->get(), candidate);
                if (!seen && seen.error() == std::errc::no_such_file_or_directory) {
                    target = candidate;
                    break;
                }
                if (!seen) {
                    search_error = seen.error();
                    break;
                }
            }
        } else if (at_path.error() != std::errc::no_such_file_or_directory) {
            search_error = at_path.error();
        }
        if (search_error || target.empty()) {
            problem(sentence_for(search_error.value_or(std::make_error_code(std::errc::file_exists))));
            continue;
        }
        if (auto moved = platform::rename_noreplace_at(from->get(), place->name, dest->get(), target); !moved) {
            problem(sentence_for(moved.error()));
            continue;
        }
        item.outcome = Outcome::restored;
        tx.bytes_held -= std::min(tx.bytes_held, item.bytes_done);
        if (target != own_name)
            item.error = "Its place was taken, so it was put back as " + vusk_base::text::printable(target) + ".";
        from->reset();
        if (const auto tx_dir = folders.open(recovery, *place, false))
            (void)platform::remove_empty_dir_at(*tx_dir, place->index());
        ++result.restored;
        if (progress && result.restored % SAVE_EVERY_RESTORED == 0) progress(tx, i + 1);
    }
    if (result.restored > 0 && result.problems.empty()) tx.status = TxStatus::restored;
    settle_manifests(tx, recovery);
    return result;
}

}  // namespace vusk_core::engine
