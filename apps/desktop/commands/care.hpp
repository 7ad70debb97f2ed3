// Care commands of several features that the command table places together: similar images and thumbnails,
// system status and maintenance, privacy care. Each feature keeps its own section.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../app.hpp"
#include "../decode.hpp"
#include "../dispatch.hpp"

namespace vusk_desktop_lib::commands::care {

// ---- Similar images and thumbnails ----
// similar_start runs the core search (vusk_core/similar) on the blocking pool; its cancel flag lives in the
// process-wide SIMILAR_CANCEL, which a new start replaces without setting. image_thumb answers from THUMBS, the
// process-wide cache of thumbnails by path, which only grows. Each holds its mutex for one swap, lookup or insert.

struct SimilarStartArgs {
    std::optional<std::vector<std::string>> roots;  // absent, null or empty: the four folders of the home folder
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<SimilarStartArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::optional("roots", &SimilarStartArgs::roots),
                      json::field("onEvent", &SimilarStartArgs::on_event)};
}

struct ImageThumbArgs {
    std::string path;
};
constexpr auto json_fields(std::type_identity<ImageThumbArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &ImageThumbArgs::path)};
}

inline constexpr std::string_view SIMILAR_FAILED = "Similar images could not be compared.";
inline constexpr std::string_view THUMB_FAILED = "That image could not be drawn.";
inline constexpr std::uint32_t THUMB_PIXELS = 320;

// The given roots as they are, or (none or empty) Pictures, Desktop, Downloads and Documents of the home folder,
// the bare names when there is no home folder.
[[nodiscard]] std::vector<std::string> similar_roots(const std::optional<std::vector<std::string>>& given);
// "data:image/jpeg;base64," and the bytes in standard Base64.
[[nodiscard]] std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg);

[[nodiscard]] dispatch::Reply similar_start(App& app, const SimilarStartArgs& args);
[[nodiscard]] dispatch::Reply similar_cancel(App& app);
[[nodiscard]] dispatch::Reply image_thumb(App& app, const ImageThumbArgs& args);

// ---- Privacy care: the privacy traces and the three protection actions ----

struct PermissionResetArgs {
    std::string service;
    std::string client;
};
constexpr auto json_fields(std::type_identity<PermissionResetArgs>) {
    return std::tuple{vusk_base::json::field("service", &PermissionResetArgs::service),
                      vusk_base::json::field("client", &PermissionResetArgs::client)};
}
struct LoginItemRemoveArgs {
    std::string name;
};
constexpr auto json_fields(std::type_identity<LoginItemRemoveArgs>) {
    return std::tuple{vusk_base::json::field("name", &LoginItemRemoveArgs::name)};
}
struct StartupUnloadArgs {
    std::string plist;
};
constexpr auto json_fields(std::type_identity<StartupUnloadArgs>) {
    return std::tuple{vusk_base::json::field("plist", &StartupUnloadArgs::plist)};
}

[[nodiscard]] dispatch::Reply privacy_traces(App& app);
[[nodiscard]] dispatch::Reply permission_reset(App& app, const PermissionResetArgs& args);
[[nodiscard]] dispatch::Reply login_item_remove(App& app, const LoginItemRemoveArgs& args);
[[nodiscard]] dispatch::Reply startup_unload(App& app, const StartupUnloadArgs& args);

// ---- System status and maintenance: System Data, local snapshots, drives, cloud folders, maintenance ----

struct NamesArgs {
    std::vector<std::string> names;
};
constexpr auto json_fields(std::type_identity<NamesArgs>) {
    return std::tuple{vusk_base::json::field("names", &NamesArgs::names)};
}
struct MountArgs {
    std::string mount;
};
constexpr auto json_fields(std::type_identity<MountArgs>) {
    return std::tuple{vusk_base::json::field("mount", &MountArgs::mount)};
}
struct PathsArgs {
    std::vector<std::string> paths;
};
constexpr auto json_fields(std::type_identity<PathsArgs>) {
    return std::tuple{vusk_base::json::field("paths", &PathsArgs::paths)};
}
struct MaintenanceRunArgs {
    std::vector<std::string> ids;
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<MaintenanceRunArgs>) {
    return std::tuple{vusk_base::json::field("ids", &MaintenanceRunArgs::ids),
                      vusk_base::json::field("onEvent", &MaintenanceRunArgs::on_event)};
}

// The maintenance ledger: maintenance.json in the data folder (else below HOME's Library/Application Support/Quindle).
[[nodiscard]] std::string ledger(const App& app);

[[nodiscard]] dispatch::Reply system_data_explain(App& app);
[[nodiscard]] dispatch::Reply tm_snapshots(App& app);
[[nodiscard]] dispatch::Reply tm_delete(App& app, const NamesArgs& args);
[[nodiscard]] dispatch::Reply drives_list(App& app);
[[nodiscard]] dispatch::Reply drive_eject(App& app, const MountArgs& args);
[[nodiscard]] dispatch::Reply cloud_list(App& app);
[[nodiscard]] dispatch::Reply cloud_evict(App& app, const PathsArgs& args);
[[nodiscard]] dispatch::Reply maintenance_list(App& app);
[[nodiscard]] dispatch::Reply maintenance_run(App& app, const MaintenanceRunArgs& args);

}  // namespace vusk_desktop_lib::commands::care
