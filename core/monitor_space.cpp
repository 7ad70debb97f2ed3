#include <vusk_core/monitor_space.hpp>

#include <array>
#include <cstdio>

namespace vusk_core::monitor {

bool judged(const tree::VolumeInfo& v) {
    const std::string_view mount = v.mount_point;
    const bool place = mount == "/" || mount.starts_with("/media/") || mount.starts_with("/run/media/") ||
                       mount.starts_with("/mnt/");
    return place && !v.is_network && v.total != 0;
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static constexpr std::array<const char*, 4> UNITS{"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < UNITS.size()) {
        value /= 1000.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, UNITS[unit]);
    return text;
}

std::optional<Notice> LowSpace::judge(const tree::VolumeInfo& v, bool first_pass,
                                      const std::function<bool()>& notifications_on) {
    if (!judged(v)) return std::nullopt;
    // Full as the user meets it, as df counts it: the blocks kept for root are neither used nor free to the user,
    // so a disk whose free space is gone is full however large that reserve is.
    const std::uint64_t usable = v.used + v.free;
    if (usable == 0) return std::nullopt;
    const double ratio = static_cast<double>(v.used) / static_cast<double>(usable);
    if (ratio < REARM_BELOW) {
        warned_.erase(v.mount_point);
        return std::nullopt;
    }
    if (ratio < WARN_AT) return std::nullopt;
    const bool fresh = warned_.insert(v.mount_point).second;
    if (!fresh || first_pass || !notifications_on()) return std::nullopt;
    return Notice{v.name + " is nearly full",
                  size_text(v.free) + " free of " + size_text(v.total) + ". Quindle can show you what is using it."};
}

}  // namespace vusk_core::monitor
