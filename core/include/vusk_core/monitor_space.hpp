// The low-space warning of the free-space sampler: which volumes are judged, when a warning is due (once per
// crossing of 90 % used, re-armed below 85 %), and the size texts of its body. Pure; keeps only the warned set.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <vusk_core/tree/volume_info.hpp>

namespace vusk_core::monitor {

inline constexpr double WARN_AT = 0.90;
inline constexpr double REARM_BELOW = 0.85;

struct Notice {
    std::string title;
    std::string body;
};

// "/" and local mounts under "/media/", "/run/media/" or "/mnt/" (this system's places for other disks), with a
// size; network volumes never.
[[nodiscard]] bool judged(const tree::VolumeInfo& volume);

// Decimal units: "512 bytes", "1.0 KB", "9.9 KB", "10 KB", "999 KB", "1.0 MB", "12 GB", "5000 TB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

class LowSpace {
public:
    // Judges one volume of a pass. A notice is due only on a new crossing, not in the first pass, and only when
    // `notifications_on` (asked only then) says so; the crossing is marked either way.
    [[nodiscard]] std::optional<Notice> judge(const tree::VolumeInfo& volume, bool first_pass,
                                              const std::function<bool()>& notifications_on);

private:
    std::set<std::string> warned_;
};

}  // namespace vusk_core::monitor
