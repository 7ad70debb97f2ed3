// The one capability the program grants its page: the three windows, the embedded page only, 139 plug-in
// operations and the opener's address scope.
#pragma once
#include <quindle_fw/authority.hpp>

namespace vusk_desktop_lib::config {

[[nodiscard]] quindle_fw::Capability main_capability();

}  // namespace vusk_desktop_lib::config
