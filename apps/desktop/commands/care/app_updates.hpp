// Care commands, applications: leftovers of removed applications, last use, update discovery (its work in
// core/apps/discovery.cpp).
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
#include <vusk_core/apps/updates.hpp>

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

// One available update: the core's record (vusk_core/apps/updates.hpp), whose discovery the watcher calls too.
using AppUpdate = vusk_core::apps::updates::AppUpdate;

// Whether the updater can install a download (false for installer packages).
[[nodiscard]] bool installable_url(std::string_view url);
// Outdated Homebrew casks; every failure gives an empty list. Blocking.
[[nodiscard]] std::vector<AppUpdate> homebrew_outdated();

[[nodiscard]] dispatch::Reply files_last_used(App& app, const FilesLastUsedArgs& args);
[[nodiscard]] dispatch::Reply apps_orphans(App& app);
[[nodiscard]] dispatch::Reply apps_updates(App& app);
// The same discovery as {updates, problems}: beside the updates, a sentence for each source that did not answer,
// for the updater to show.
[[nodiscard]] dispatch::Reply apps_updates_checked(App& app);

}  // namespace vusk_desktop_lib::commands::care
