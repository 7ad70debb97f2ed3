// Where held items go: the home Recovery folder inside the program's data folder, and one private folder per
// user at the top of every other volume. Computes and checks paths; creates folders only on request, private.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include <vusk_base/fd.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::engine {

inline constexpr std::string_view HOME_RECOVERY = "Recovery.noindex";

struct Recovery {
    std::string home_folder;  // <data folder>/Recovery.noindex
    std::uint32_t uid = 501;  // owner of HOME; names the user's folder on other volumes
    // The mark of the data folder in the manifests it writes (its path), so that of the manifests in a volume's
    // Recovery folder, which every data folder of this user shares, each start-up repairs only its own. Empty:
    // no mark, and no shared manifest is taken as ours.
    std::string owner;

    // The record for a data folder: uid from HOME (links followed), 501 when HOME is unset or unreadable.
    [[nodiscard]] static Recovery for_data_folder(std::string_view data_folder);
    // The same for the program's data folder; without one, HOME's default data folder (empty HOME: a relative
    // folder nothing is ever held in). Never fails.
    [[nodiscard]] static Recovery for_data_folder_or_home(const std::optional<std::string>& data_folder);
    // Root's place of the administrator's moves: no home folder, uid 0 ("{volume}/.Quindle Recovery.noindex/0").
    [[nodiscard]] static Recovery for_system();

    // The item's Recovery base, or the error met examining the item itself.
    [[nodiscard]] platform::SysResult<std::string> base_for(std::string_view path) const;
};

// "tx-" and lower-case hexadecimal digits: a transaction's id, safe as a folder name.
[[nodiscard]] bool is_tx_id(std::string_view id);

// base / tx id / index / last component of the item's path (lossy UTF-8); none without a base or a plain name.
[[nodiscard]] std::optional<std::string> held_path(const Recovery&, std::string_view item_path, std::string_view tx_id,
                                                   std::size_t index);

// The folders of a trusted held path: one with exactly our layout for this transaction and item.
struct HeldPlace {
    std::string base;
    std::string tx_folder;
    std::string item_folder;
    std::string name;
    bool home = false;  // the base is the home Recovery folder
    // The item folder's own name, the item's index.
    [[nodiscard]] std::string index() const { return item_folder.substr(item_folder.rfind('/') + 1); }
};
[[nodiscard]] std::optional<HeldPlace> held_place(const Recovery&, std::string_view held_at, std::string_view tx_id,
                                                  std::size_t index, std::string_view item_path);
// held_place in the user's own layout, or else in root's place of the administrator's moves (which only root
// can write, so a record naming it cannot make the user's process touch anything of another user).
[[nodiscard]] std::optional<HeldPlace> trusted_place(const Recovery&, std::string_view held_at, std::string_view tx_id,
                                                     std::size_t index, std::string_view item_path);
// The same check when the index is not known (manifest folders): any decimal item number.
[[nodiscard]] std::optional<HeldPlace> held_place_any(const Recovery&, std::string_view held_at, std::string_view tx_id);

// The existing transaction folder of `place` (O_PATH), reached beneath the folder its Recovery lies in (the data
// folder, or the top of the item's volume), never through a link or onto another mount.
[[nodiscard]] platform::SysResult<vusk_base::Fd> open_tx_folder(const HeldPlace& place);

// Why the held copy of `place` could not be reached for `error` (a link or a mount on its way, or another cause),
// as an emptying of Recovery says it.
[[nodiscard]] std::string unreachable_sentence(const HeldPlace& place, const std::error_code& error);

// Creates the transaction folder (and with `item` the item folder) of `place`: the base chain private (0700;
// a volume's shared folder sticky 01777) and used only when owned by us. Returns the deepest folder made.
[[nodiscard]] platform::SysResult<vusk_base::Fd> make_place(const Recovery&, const HeldPlace& place, bool item);

// The transaction folders one run, undo or emptying works in, each opened once rather than walked to again for
// every item. They are ours alone (0700, checked when opened), so what was found there stays ours for the run.
class TxFolders {
public:
    // The transaction folder of `place`, made as make_place makes it when `make`, else only opened.
    [[nodiscard]] platform::SysResult<int> open(const Recovery&, const HeldPlace& place, bool make);
    // make_place's item folder, below the transaction folder opened once.
    [[nodiscard]] platform::SysResult<vusk_base::Fd> make_item(const Recovery&, const HeldPlace& place);
    // The existing item folder, opened (O_PATH) below the transaction folder opened once.
    [[nodiscard]] platform::SysResult<vusk_base::Fd> open_item(const Recovery&, const HeldPlace& place);

private:
    std::vector<std::pair<std::string, vusk_base::Fd>> open_;  // one a volume
};

}  // namespace vusk_core::engine
