// Care commands of several features that the command table places together: similar images and thumbnails,
// system status and maintenance, privacy care, applications. Each feature keeps its own section.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/apps/installed.hpp>

#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"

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

namespace vusk_desktop_lib::commands::care {

// ---- Applications: leftovers of removed applications, last use, update discovery ----

struct FilesLastUsedArgs {
    std::vector<std::string> paths;
};
constexpr auto json_fields(std::type_identity<FilesLastUsedArgs>) {
    return std::tuple{vusk_base::json::field("paths", &FilesLastUsedArgs::paths)};
}
// One call asks about this many paths at most; the rest are dropped.
inline constexpr std::size_t LAST_USED_LIMIT = 500;

// The identifiers of the applications on this machine, sorted and unique. Never fails.
[[nodiscard]] std::vector<std::string> known_bundle_ids();

struct AppUpdate {
    std::string bundle_id;
    std::string name;
    std::string path;
    std::string current;
    std::string latest;
    std::string source;  // "sparkle", "appStore" or "homebrew"
    std::optional<std::string> url;
    bool installable = false;
    std::optional<std::string> notes;
};
constexpr auto json_fields(std::type_identity<AppUpdate>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("bundleId", &AppUpdate::bundle_id), json::field("name", &AppUpdate::name),
                      json::field("path", &AppUpdate::path),         json::field("current", &AppUpdate::current),
                      json::field("latest", &AppUpdate::latest),     json::field("source", &AppUpdate::source),
                      json::field("url", &AppUpdate::url),           json::field("installable", &AppUpdate::installable),
                      json::field("notes", &AppUpdate::notes)};
}

// Bodies kept at most: feeds and the store lookup, and Homebrew's answer. Over them: no update.
inline constexpr std::uint64_t FEED_MAX_BYTES = 16u << 20;
inline constexpr std::size_t BREW_MAX_BYTES = 8u << 20;

// Whether the updater can install a download (false for installer packages).
[[nodiscard]] bool installable_url(std::string_view url);
// Outdated Homebrew casks; every failure gives an empty list. Blocking.
[[nodiscard]] std::vector<AppUpdate> homebrew_outdated();
// Homebrew's `outdated --cask --json=v2` answer as updates; casks with names unfit for a command are dropped.
[[nodiscard]] std::vector<AppUpdate> parse_casks(std::string_view json);
// Flatpak's `remote-ls --updates --app --columns=application,version` lines for the installed Flatpak apps.
[[nodiscard]] std::vector<AppUpdate> parse_flatpak_updates(std::string_view text,
                                                          const std::vector<vusk_core::apps::AppInfo>& apps);
// The whole discovery over installed `apps`: feeds at once, then the store (the Flatpak remotes here), then
// Homebrew; sorted by lower-cased name. Blocking.
[[nodiscard]] std::vector<AppUpdate> discover_updates(const std::vector<vusk_core::apps::AppInfo>& apps);

[[nodiscard]] dispatch::Reply files_last_used(App& app, const FilesLastUsedArgs& args);
[[nodiscard]] dispatch::Reply apps_orphans(App& app);
[[nodiscard]] dispatch::Reply apps_updates(App& app);

}  // namespace vusk_desktop_lib::commands::care
