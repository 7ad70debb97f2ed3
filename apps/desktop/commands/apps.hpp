// The installed-applications commands: the list with last use, one application's footprint with its signing
// team, its icon (cached for the process) and whether it runs. The logic is the core's (vusk_core/apps/).
#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <vusk_core/apps/footprint.hpp>
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/apps/package_road.hpp>

#include <vusk_core/engine/run.hpp>
#include <vusk_core/engine/store.hpp>
#include <vusk_core/protect.hpp>

#include "../app.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::apps {

namespace json = vusk_base::json;

struct FootprintArgs {
    vusk_core::apps::AppInfo app;
};
constexpr auto json_fields(std::type_identity<FootprintArgs>) {
    return std::tuple{json::field("app", &FootprintArgs::app)};
}

struct PathArgs {
    std::string path;
};
constexpr auto json_fields(std::type_identity<PathArgs>) { return std::tuple{json::field("path", &PathArgs::path)}; }

// The footprint of one application record, asking codesign for the team of an "unknown" one. Blocking.
[[nodiscard]] vusk_core::apps::Footprint footprint_of(const vusk_core::apps::AppInfo& app);
// The installed applications with their last use. Blocking.
[[nodiscard]] std::vector<vusk_core::apps::AppInfo> installed_with_last_use();
// The path of the first installed application with this identifier (used by the permission listing).
[[nodiscard]] std::optional<std::string> app_path_for_bundle(std::string_view bundle_id);

// An app's uninstall through the package manager that installed it (apt behind one administrator prompt, or
// Flatpak), each package held in Recovery first: what it takes, and the run itself. The app and its packages are
// found from its path in dpkg's and Flatpak's own records, never from the wire.
[[nodiscard]] vusk_core::apps::package_road::UninstallPlan uninstall_plan(const vusk_core::apps::AppInfo& app);
// The engine's record, or the user's sentence. Blocking.
[[nodiscard]] std::expected<vusk_core::engine::Transaction, std::string> uninstall_packaged(
    const vusk_core::apps::AppInfo& app, const vusk_core::protect::Context& context,
    const vusk_core::engine::Recovery& recovery, vusk_core::engine::TxStore* store, vusk_core::engine::RunHooks tail);

// An update of the app at `path` through its package manager, the installed version held first: its name, the
// versions and the transaction; none when no package manager installed it (the app's own feed is asked then).
struct PackageUpdate {
    std::string name, from, to, tx_id;
};
[[nodiscard]] std::optional<std::expected<PackageUpdate, std::string>> update_packaged(
    const std::string& path, const vusk_core::protect::Context& context, const vusk_core::engine::Recovery& recovery,
    vusk_core::engine::TxStore* store, vusk_core::engine::RunHooks tail);

[[nodiscard]] dispatch::Reply apps_list(App& app);
[[nodiscard]] dispatch::Reply app_uninstall_plan(App& app, const FootprintArgs& args);
[[nodiscard]] dispatch::Reply app_uninstall(App& app, const FootprintArgs& args);
[[nodiscard]] dispatch::Reply app_footprint(App& app, const FootprintArgs& args);
[[nodiscard]] dispatch::Reply app_icon(App& app, const PathArgs& args);
[[nodiscard]] dispatch::Reply app_is_running(App& app, const PathArgs& args);

}  // namespace vusk_desktop_lib::commands::apps
