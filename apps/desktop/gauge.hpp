// The menu-bar item's face: the ring-and-pie gauge of how full "/" is, and the free-space title. Pure apart from
// one statvfs of "/" in tray_face; no GTK. A gauge costs 20,736 samples (a square root and an arc tangent each).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <vusk_core/tree/volume_info.hpp>

namespace vusk_desktop_lib::tray {

inline constexpr int GAUGE_SIZE = 36;
// Red, green and blue stay 0; alpha carries the drawing. Rows from the top, 144 bytes each.
using GaugeImage = std::array<std::uint8_t, GAUGE_SIZE * GAUGE_SIZE * 4>;

struct Face {
    GaugeImage image{};
    std::string title;
};

// The gauge for `fraction` (clamped to 0..1; NaN draws like 0): a ring, and a pie from twelve o'clock clockwise.
[[nodiscard]] GaugeImage gauge_icon(double fraction);
// The face of a volume record (none, or a total of 0: the ring alone and no title); the exact fraction is drawn.
[[nodiscard]] Face face_of(const std::optional<vusk_core::tree::VolumeInfo>& volume);
// The face of the moment, from "/".
[[nodiscard]] Face tray_face();
// used / total x 100 (a total of 0 taken as 1), rounded half away from zero, clamped to 0..255.
[[nodiscard]] std::uint8_t used_percent(std::uint64_t used, std::uint64_t total);

}  // namespace vusk_desktop_lib::tray
