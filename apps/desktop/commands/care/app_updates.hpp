// Care commands, applications: leftovers of removed applications, last use, update discovery.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/apps/installed.hpp>

#include "../../answer.hpp"
#include "../../app.hpp"

namespace vusk_desktop_lib::commands::care {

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
