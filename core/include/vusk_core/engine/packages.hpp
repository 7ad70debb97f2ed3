// Uninstalling and updating an app through its package manager as runs of the engine. apt's part needs root:
// root's helper holds each package that goes (apt's cached .deb when it is the installed version, else one
// rebuilt by dpkg-repack) in root's place of the administrator's moves before apt runs, so at every moment a
// package is installed or held; Undo installs the held package again offline (`dpkg -i`, then `apt-get -f
// install --no-download`), emptying Recovery deletes it. An item names its package by the path apt's cache gives
// that version ("/var/cache/apt/archives/NAME_VERSION_ARCH.deb"); the held copy bears the same name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/apps/package_road.hpp>
#include <vusk_core/engine/admin.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/run.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/engine/undo.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::engine::packages {

using apps::package_road::PackageRef;

inline constexpr std::string_view UNDO_PROMPT = "Quindle wants to install an app's package again.";
inline constexpr std::string_view PURGE_PROMPT = "Quindle wants to delete an app's held packages from Recovery.";
inline constexpr std::string_view STILL_INSTALLED = "It is still installed.";
inline constexpr std::string_view NOT_BACK = "It could not be installed again.";

// The item path of a package version, and the package an item path names (none for any other path).
[[nodiscard]] std::string item_path(const PackageRef& ref);
[[nodiscard]] std::optional<PackageRef> package_of(std::string_view path);
// True when the record holds a package: apt's in root's place (its undo and purge go through root), or a
// Flatpak app's bundle.
[[nodiscard]] bool holds_packages(const Transaction& tx);

// The uninstall of `set` (judged and not refused) for the app `name` as one run over `hooks`' store: the record
// with every package's held place before root's helper is asked, behind one prompt, to hold them and remove them.
[[nodiscard]] error::Result<Transaction> uninstall(std::string_view name, const std::vector<PackageRef>& set,
                                                   const protect::Context& context, const Recovery& recovery,
                                                   RunHooks hooks, const admin::Note& note = {});
// The update of the installed `ref` to `to`: the installed version held, then `apt-get install --only-upgrade`.
[[nodiscard]] error::Result<Transaction> update(std::string_view name, const PackageRef& ref, std::string_view to,
                                                const protect::Context& context, const Recovery& recovery,
                                                RunHooks hooks, const admin::Note& note = {});

// The same for a Flatpak app, as the user: held first as a single-file bundle built from its installation's own
// repository (`flatpak build-bundle`), then `flatpak uninstall` or `flatpak update`; Undo is `flatpak install
// --bundle` of it. The item is the app's folder in its installation; its bundle is held in the user's Recovery.
// An app of the system installation is changed there (`--system`), Flatpak's own helper asking polkit.
[[nodiscard]] error::Result<Transaction> uninstall_flatpak(std::string_view name, const apps::package_road::FlatpakRef& ref,
                                                           const protect::Context& context, const Recovery& recovery,
                                                           RunHooks hooks);
[[nodiscard]] error::Result<Transaction> update_flatpak(std::string_view name, const apps::package_road::FlatpakRef& ref,
                                                        std::string_view from, std::string_view to,
                                                        const protect::Context& context, const Recovery& recovery,
                                                        RunHooks hooks);
// The app's folder when Flatpak's own records, read again here, list `ref` as deployed in the system installation
// (the roots' own, never the user's): the one item the protection's /var/lib rule lets the uninstall take.
[[nodiscard]] std::optional<std::string> system_flatpak_app(const apps::package_road::FlatpakRef& ref);
// The Flatpak app a held item names ("{installation}/app/{ID}"), else none.
[[nodiscard]] bool is_flatpak_item(std::string_view path);

// The actor of an undo or a purge of `tx` (its put-back and purge steps): apt's held packages through one run of
// root's helper behind one prompt, at the first of them; Flatpak's bundles as the user. `recovery` must outlive it.
[[nodiscard]] Actor package_actor(const Transaction& tx, const Recovery& recovery, const admin::Note& note = {});
// Installs the held packages again behind one prompt; an item is back when dpkg lists its version installed.
// Outcomes, status and bytesHeld change in place; does not save.
[[nodiscard]] RestoreResult undo(Transaction& tx, const Recovery& recovery, const admin::Note& note = {});
// Deletes the held packages behind one prompt; the bytes purged, by what the disk says after. Does not save.
[[nodiscard]] std::uint64_t purge(Transaction& tx, const Recovery& recovery, const admin::Note& note = {});

// After the start-up repair: an interrupted record's apt items said again by what dpkg lists now. One still
// installed in its version is never "neither here nor in Recovery": it says it is still installed (a held copy of
// it stays held, for Undo or emptying). True when anything changed.
inline constexpr std::string_view HELD_BUT_INSTALLED =
    "It is still installed; the copy held in Recovery goes when Recovery is emptied.";
[[nodiscard]] bool settle_interrupted(Transaction& tx);

// Root's side ("package-remove", "package-update", "package-undo", "package-purge"), on the record's bytes: the
// record is trusted for the transaction's id and the package versions it names; what may go is judged again from
// dpkg's and apt's own answers as root, and undo and purge act only on what root's own manifest names.
[[nodiscard]] bool is_root_action(std::string_view word);
[[nodiscard]] admin::RootAnswer act_as_root(std::string_view action, std::string_view record, std::uint32_t caller);

}  // namespace vusk_core::engine::packages
