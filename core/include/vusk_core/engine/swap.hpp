// The update swap: the installed version of an application set aside into Recovery as one run of the engine,
// the new version put in its place, and the old one back when the new one does not take.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <vusk_core/engine/classify.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/run.hpp>
#include <vusk_core/engine/store.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::engine::swap {

// The refusals of an update whose record cannot be written: nothing is set aside without one.
inline constexpr std::string_view UPDATE_NO_HISTORY =
    "Nothing was changed: Quindle's history could not be opened, so Undo could not bring this version back. Quit "
    "Quindle and open it again.";
inline constexpr std::string_view UPDATE_NOT_RECORDED =
    "Nothing was changed: the record of this update could not be written, so Undo could not bring this version "
    "back. Make some room on the disk that holds Quindle's data, then try again.";

struct Swap {
    std::string path;  // the installed application
    std::string name;  // its name: the item's category and the sentences'
    std::string from;  // the installed version
    std::string to;    // the new version
};

// Sets the installed version aside (held, never removed: only a held old version completes the record) as one
// run of the engine over `store` with the run's tail of `hooks`, then `put_in` puts the new version at the path
// and tells whether it took. When it did not, what it left there is removed and the old version comes back. A
// set-aside version that no stored record names as held goes back too. The transaction, or the user's sentence.
[[nodiscard]] std::expected<Transaction, std::string> swap_in(const Swap& swap, const PlanInputs& inputs,
                                                              const Recovery& recovery, TxStore& store,
                                                              RunHooks hooks, const std::function<bool()>& put_in);

// Removes what is at `path`, a folder with everything in it, by descriptors and never following a link.
[[nodiscard]] platform::SysResult<void> remove_path(std::string_view path);

}  // namespace vusk_core::engine::swap
