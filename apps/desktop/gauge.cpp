/*
 * Draws the disk gauge, a ring around a pie that fills with the used share, and pairs it with the
 * free-space text. tray_face passes the volume of the root path to face_of, which builds that
 * pair; used_percent gives the share as a number.
 */
#include "gauge.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <vusk_core/monitor_space.hpp>
#include <vusk_core/volume.hpp>

namespace vusk_desktop_lib::tray {

namespace {

constexpr double CENTRE = 18.0;
constexpr double RING_INNER = 13.9, RING_OUTER = 16.5, PIE = 12.1;
constexpr double OFFSETS[] = {0.125, 0.375, 0.625, 0.875};

std::uint8_t round_clamped(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));  // std::round: half away from 0
}

}  // namespace

GaugeImage gauge_icon(double fraction) {
    // NaN is replaced first, since std::clamp would let it through.
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    GaugeImage image{};
    for (int i = 0; i < GAUGE_SIZE; ++i)
        for (int j = 0; j < GAUGE_SIZE; ++j) {
            int ink = 0;
            for (double oy : OFFSETS)
                for (double ox : OFFSETS) {
                    // One of 16 sample points spread evenly over the pixel, which smooths the
                    // edges.
                    const double dx = j + ox - CENTRE, dy = i + oy - CENTRE;
                    const double r = std::sqrt(dx * dx + dy * dy);
                    if (r >= RING_INNER && r <= RING_OUTER) {
                        ++ink;
                    } else if (r <= PIE) {
                        // Measures turns clockwise from the top: 0.25 at the right, and -0.25 at
                        // the left, which becomes 0.75.
                        double t = std::atan2(dx, -dy) / (2 * std::numbers::pi);
                        if (t < 0) t += 1;
                        if (t <= f) ++ink;
                    }
                }
            // Only the alpha byte is written; 8 of 16 samples give 127.5, rounded to 128.
            image[static_cast<std::size_t>((i * GAUGE_SIZE + j) * 4 + 3)] = round_clamped(ink * 0.0625 * 255);
        }
    return image;
}

Face face_of(const std::optional<vusk_core::tree::VolumeInfo>& volume) {
    if (!volume || volume->total == 0)
        return Face{gauge_icon(0), {}};
    return Face{gauge_icon(static_cast<double>(volume->used) / static_cast<double>(volume->total)),
                vusk_core::monitor::size_text(volume->free)};
}

Face tray_face() { return face_of(vusk_core::volume::for_path("/")); }

std::uint8_t used_percent(std::uint64_t used, std::uint64_t total) {
    // The divisor 1 keeps 0 of 0 at 0 instead of NaN; 1 of 8 gives 12.5, rounded to 13.
    const double whole = total == 0 ? 1.0 : static_cast<double>(total);
    return round_clamped(static_cast<double>(used) / whole * 100.0);
}

}  // namespace vusk_desktop_lib::tray
