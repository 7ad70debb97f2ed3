// Whether this process may read the user's protected folders. macOS gates them behind Full Disk Access, which
// shows in whether its protected folders open; Linux has no such gate: the program reads what the user can.
#pragma once
#include <string_view>

namespace vusk_core::platform {

[[nodiscard]] bool full_disk_access(std::string_view home);

// The macOS probe: any of the folders that only Full Disk Access opens (home may be empty).
[[nodiscard]] bool protected_folders_open(std::string_view home);

}  // namespace vusk_core::platform
