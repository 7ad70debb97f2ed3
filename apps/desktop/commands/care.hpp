// Care commands of several features that the command table places together: similar images and thumbnails,
// system status and maintenance, privacy care. Each feature keeps its own section.
#pragma once

namespace vusk_desktop_lib::commands::care {}  // namespace vusk_desktop_lib::commands::care

// ---- Applications: leftovers of removed applications, last use, update discovery ----
#include <optional>
#include <string>
#include <vector>

#include <vusk_base/json/codec.hpp>

#include "../app.hpp"
#include "../dispatch.hpp"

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

[[nodiscard]] dispatch::Reply files_last_used(App& app, const FilesLastUsedArgs& args);
[[nodiscard]] dispatch::Reply apps_orphans(App& app);

}  // namespace vusk_desktop_lib::commands::care
