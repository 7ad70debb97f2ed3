// QUINDLE_TEST_FREE_SPACE for the test builds: a JSON array of {"at", "volume", "free", "total"} readings, or "@FILE"
// for a file holding one. The test host stores them as free-space history; the window tests' program and its face
// printer read "/" from them, so what the menu-bar item shows does not move with other programs' writes to the
// real disk.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/tree/volume_info.hpp>

namespace vusk_desktop_lib::seam {

struct FreeReading {
    std::int64_t at = 0;  // unix seconds
    std::string volume;
    std::int64_t free = 0;
    std::int64_t total = 0;
};

// The seam's readings, an error when it is malformed; none when it is unset.
[[nodiscard]] std::expected<std::vector<FreeReading>, std::string> free_readings();
// "/" as the real volume with the newest reading for "/" at or before `now` in place of its free and used bytes;
// the real "/" when the seam has no such reading.
[[nodiscard]] std::optional<vusk_core::tree::VolumeInfo> root_volume_at(std::int64_t now);
[[nodiscard]] std::optional<vusk_core::tree::VolumeInfo> root_volume();

}  // namespace vusk_desktop_lib::seam
