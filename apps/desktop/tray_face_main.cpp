// Prints what the menu-bar item should show for "/" now, read as the test build reads it (QUINDLE_TEST_FREE_SPACE),
// for the window test to compare with what the item put on the bus: "label=" the free-space title, "percent=" the alpha bytes (hex) of the refresher's whole-percent
// gauge, "exact=" those of the first face's exact-fraction gauge. Built with the tests only.
#include <cstdio>
#include <string>

#include <vusk_core/monitor_space.hpp>

#include "free_space_seam.hpp"
#include "gauge.hpp"

namespace {

std::string alpha_hex(const vusk_desktop_lib::tray::GaugeImage& image) {
    std::string out;
    char hex[3];
    for (std::size_t i = 3; i < image.size(); i += 4) {
        std::snprintf(hex, sizeof hex, "%02x", image[i]);
        out += hex;
    }
    return out;
}

}  // namespace

int main() {
    namespace tray = vusk_desktop_lib::tray;
    auto volume = vusk_desktop_lib::seam::root_volume();
    if (!volume) return 1;
    std::printf("label=%s\n", vusk_core::monitor::size_text(volume->free).c_str());
    std::printf("percent=%s\n", alpha_hex(tray::gauge_icon(tray::used_percent(volume->used, volume->total) / 100.0)).c_str());
    std::printf("exact=%s\n", alpha_hex(tray::face_of(volume).image).c_str());
    return 0;
}
