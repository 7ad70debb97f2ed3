// Private to core/engine: root's own folders and manifest in root's place of the administrator's moves, shared by
// root's side of the leftovers' moves (admin_root.cpp) and of the package manager's (packages_root.cpp).
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/fd.hpp>
#include <vusk_core/engine/admin.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/transaction.hpp>

namespace vusk_core::engine::admin::detail {

[[nodiscard]] RootAnswer failed(std::string why, int status = ROOT_FAILED);
// A folder of root's (the effective user's) that nobody else may write.
[[nodiscard]] bool alone(int fd);
// The folders of a place root computed itself.
[[nodiscard]] HeldPlace split(const std::string& held_at);

// One piece of root's work: its record and the transaction folders it holds open and locked.
struct Job {
    Transaction tx;       // hold: the record as checked; undo and purge: root's own manifest
    std::string owner;    // the data folder's mark, so the user's start-up repair finds root's manifest
    std::uint32_t uid = 0;
    std::map<std::string, vusk_base::Fd> folders;           // transaction folders by path, open and locked
    std::vector<std::optional<HeldPlace>> places;  // per item: root's place, when root may act on it
    std::size_t changed = 0;

    // Root's manifest written again in every folder; false when one could not be.
    bool record(bool flush);
    int folder(const HeldPlace& place) const { return folders.at(place.tx_folder).get(); }
};

// Opens and locks root's transaction folder at `path`; the failure's sentence.
[[nodiscard]] std::optional<std::string> lock(Job& job, const std::string& path, vusk_base::Fd tx);
// Makes root's transaction folder of `place`; `full` tells that it could not be made for want of room.
[[nodiscard]] std::optional<std::string> make_folder(Job& job, const HeldPlace& place, bool* full);
// The item folder of a held place, root's alone.
[[nodiscard]] platform::SysResult<vusk_base::Fd> item_folder(Job& job, const HeldPlace& place, bool make);
// Folders whose items are all gone: the manifest and the emptied folders go.
void settle(Job& job);

// Root's transaction folder for a transaction, opened, with root's manifest there.
struct Found {
    std::string path;
    vusk_base::Fd folder;
    Transaction tx;
    std::optional<std::string> owner;
    std::optional<std::uint32_t> uid;
};

[[nodiscard]] std::expected<std::optional<Found>, std::string> find_manifest(const std::string& place_text,
                                                                             std::string_view tx_id);
// Whether `caller` may undo or purge what root holds for a manifest.
[[nodiscard]] bool belongs_to(const Found& found, std::uint32_t caller);
// Root's own record of `asked` into `job`: its manifest found at root's place on the volume of each item whose path
// `ours` accepts, each such folder locked, and all of it `caller`'s (`what` names the items in the refusal).
[[nodiscard]] std::optional<RootAnswer> open_held(Job& job, const Transaction& asked,
                                                  const std::function<bool(std::string_view)>& ours,
                                                  std::string_view what, std::uint32_t caller);

}  // namespace vusk_core::engine::admin::detail
