// Care commands, system status and maintenance: System Data, local snapshots, drives, cloud folders, maintenance.
#pragma once
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>

#include "../../answer.hpp"
#include "../../app.hpp"
#include "../../decode.hpp"

namespace vusk_desktop_lib::commands::care {

// The names of the snapshots tm_delete is to remove; they reach the core unchanged.
struct NamesArgs {
    std::vector<std::string> names;
};
// Found through the namespace of the struct inside the tag, so it has to stay beside NamesArgs;
// the same goes for the overloads below.
constexpr auto json_fields(std::type_identity<NamesArgs>) {
    return std::tuple{vusk_base::json::field("names", &NamesArgs::names)};
}
// The mount is handed to the core's eject as it came.
struct MountArgs {
    std::string mount;
};
constexpr auto json_fields(std::type_identity<MountArgs>) {
    return std::tuple{vusk_base::json::field("mount", &MountArgs::mount)};
}
// cloud_evict passes these on together with the home folder.
struct PathsArgs {
    std::vector<std::string> paths;
};
constexpr auto json_fields(std::type_identity<PathsArgs>) {
    return std::tuple{vusk_base::json::field("paths", &PathsArgs::paths)};
}
struct MaintenanceRunArgs {
    std::vector<std::string> ids;
    // Receives task ids as progress while the run is under way; the result itself comes as the
    // reply.
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<MaintenanceRunArgs>) {
    return std::tuple{vusk_base::json::field("ids", &MaintenanceRunArgs::ids),
                      vusk_base::json::field("onEvent", &MaintenanceRunArgs::on_event)};
}

// The maintenance ledger: maintenance.json in the data folder (else below HOME's Library/Application Support/Quindle).
[[nodiscard]] std::string ledger(const App& app);

[[nodiscard]] dispatch::Reply system_data_explain(App& app);
// Answers with an error, not an empty list, where the system keeps no local snapshots.
[[nodiscard]] dispatch::Reply tm_snapshots(App& app);
[[nodiscard]] dispatch::Reply tm_delete(App& app, const NamesArgs& args);
[[nodiscard]] dispatch::Reply drives_list(App& app);
// Answers null on success and an engine error with the core's text when the drive stays.
[[nodiscard]] dispatch::Reply drive_eject(App& app, const MountArgs& args);
[[nodiscard]] dispatch::Reply cloud_list(App& app);
[[nodiscard]] dispatch::Reply cloud_evict(App& app, const PathsArgs& args);
[[nodiscard]] dispatch::Reply maintenance_list(App& app);
// Returns only when the run is over.
[[nodiscard]] dispatch::Reply maintenance_run(App& app, const MaintenanceRunArgs& args);

}  // namespace vusk_desktop_lib::commands::care
