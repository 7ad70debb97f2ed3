// The update swap: the installed version of an application traded for the new one in one step of the file system,
// so its place is never empty, and the old version held in Recovery, as one run of the engine. What a kill leaves
// midway is settled at the next start (settle_at_start), so the history says which version is where.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <vusk_core/engine/classify.hpp>
#include <vusk_core/engine/history.hpp>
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

// The new version, checked, and how to tell it is the right one.
struct NewVersion {
    std::string path;  // outside the place (the work folder); moved, or copied from another disk
    std::function<bool(const std::string& bundle)> takes;
};

// The steps of a swap, in order, each reached once it is done on disk (the kill trials stop there).
enum class Step { staged, noted, exchanged, held };

// The swap, as one run of the engine over `store` with the run's tail of `hooks`: the new version is staged in the
// old one's Recovery item folder, checked (`takes`), its identity noted there, then traded with the installed
// version in one exchange (the place is never empty), and the old version, now at the staged name, takes its held
// name. A new version that cannot be staged or does not take changes nothing; one whose record is not stored is
// traded back. The transaction (its one item held), or the user's sentence.
[[nodiscard]] std::expected<Transaction, std::string> swap_in(const Swap& swap, const PlanInputs& inputs,
                                                              const Recovery& recovery, TxStore& store,
                                                              RunHooks hooks, const NewVersion& fresh,
                                                              const std::function<void(Step)>& reached = {});

// Puts what `staged_name` in `dir` holds at `place_name` in `place_dir`, and what was there at `aside_name` in
// `dir` (which must not exist). The two trade in one exchange, so the place is never empty, then the old object
// takes its aside name; `traded` is called between. Where the file system cannot exchange (EINVAL), the old object
// goes aside first and the place is empty between two renames. All three names on one volume (EXDEV otherwise).
[[nodiscard]] platform::SysResult<void> put_in_place(int dir, const std::string& staged_name,
                                                     const std::string& aside_name, int place_dir,
                                                     const std::string& place_name,
                                                     const std::function<void()>& traded = {});

// Before the start-up repair: each unfinished record's swap that a kill left midway, told by the note of the new
// version's identity in its item folder, is finished when the new version is in its place (or only the old one
// left it), else taken back (the staged new version removed). The repair then reads the old version at its held
// name as any hold, or finds it at its place. One line for `note` per swap settled.
void settle_at_start(TxStore& store, const Recovery& recovery, const RepairNote& note);

}  // namespace vusk_core::engine::swap
