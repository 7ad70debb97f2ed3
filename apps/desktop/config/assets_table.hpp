// The page built into the program (generated at build time from frontend/dist, or from a placeholder page
// before the page has been built).
#pragma once
#include <quindle_fw/assets.hpp>

namespace vusk_desktop_lib::config {

[[nodiscard]] quindle_fw::AssetTable embedded_assets();

}  // namespace vusk_desktop_lib::config
