// The installed-applications commands: the list with last use, one application's footprint with its signing
// team, its icon (cached for the process) and whether it runs. The logic is the core's (vusk_core/apps/).
#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <vusk_core/apps/footprint.hpp>
#include <vusk_core/apps/installed.hpp>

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

[[nodiscard]] dispatch::Reply apps_list(App& app);
[[nodiscard]] dispatch::Reply app_footprint(App& app, const FootprintArgs& args);
[[nodiscard]] dispatch::Reply app_icon(App& app, const PathArgs& args);
[[nodiscard]] dispatch::Reply app_is_running(App& app, const PathArgs& args);

}  // namespace vusk_desktop_lib::commands::apps
