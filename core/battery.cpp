/*
 * Reads the battery state from the power supply folders below a sysfs root. One pass over the
 * supplies finds out whether outside power is connected, and a second returns the first usable
 * system battery with its level, charging state, time left and health. The small helpers turn each
 * file into text or a number, with nothing for empty or malformed content, so a missing detail
 * seldom costs the whole result.
 */
#include <vusk_core/battery.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/proc_stats.hpp>

namespace vusk_core::battery {

namespace {

std::optional<std::string> text_of(const std::string& folder, std::string_view name) {
    std::string raw = platform::proc::read_small(folder + "/" + std::string(name));
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == ' ' || raw.back() == '\r')) raw.pop_back();
    if (raw.empty()) return std::nullopt;
    return vusk_base::text::lossy_utf8(raw);
}

// The whole text must be a number; trailing characters such as a unit make it count as missing.
std::optional<std::int64_t> number_of(const std::string& folder, std::string_view name) {
    const auto text = text_of(folder, name);
    if (!text) return std::nullopt;
    std::int64_t v = 0;
    const auto r = std::from_chars(text->data(), text->data() + text->size(), v);
    if (r.ec != std::errc{} || r.ptr != text->data() + text->size()) return std::nullopt;
    return v;
}

std::vector<std::string> supplies(const std::string& folder) {
    std::vector<std::string> names;
    if (const auto listed = platform::list_folder(folder))
        for (const auto& e : listed->entries) names.push_back(e.name);
    // Sorted so that the same battery is chosen on each read, whatever order the folder is listed
    // in.
    std::sort(names.begin(), names.end());
    return names;
}

// Minutes from a whole-hours estimate; none when it is not finite, negative or too large.
std::optional<std::uint32_t> minutes(double hours) {
    if (!std::isfinite(hours) || hours < 0) return std::nullopt;
    const double m = std::round(hours * 60.0);
    if (m > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(m);
}

}  // namespace

std::optional<Battery> read(const std::string& sys_root) {
    const std::string base = sys_root + "/class/power_supply";
    const auto names = supplies(base);
    // Settled in a pass of its own, because a charger's name may sort after the battery's.
    bool on_power = false;
    for (const auto& name : names) {
        const std::string folder = base + "/" + name;
        const auto type = text_of(folder, "type");
        if ((type == "Mains" || type == "USB") && number_of(folder, "online") == 1) on_power = true;
    }
    for (const auto& name : names) {
        const std::string folder = base + "/" + name;
        if (text_of(folder, "type") != "Battery") continue;
        // Passes over supplies with device scope, which power a peripheral and not the machine.
        if (text_of(folder, "scope") == "Device") continue;
        if (number_of(folder, "present") == 0) continue;

        std::optional<std::int64_t> now, full;
        std::string unit;  // "energy" or "charge": which rate file gives the time estimate
        // Energy is preferred, then charge, then a bare percentage with a full value of 100. The
        // percentage has no matching rate file, so its unit stays empty.
        if ((now = number_of(folder, "energy_now"))) {
            full = number_of(folder, "energy_full");
            unit = "energy";
        } else if ((now = number_of(folder, "charge_now"))) {
            full = number_of(folder, "charge_full");
            unit = "charge";
        } else if ((now = number_of(folder, "capacity"))) {
            full = 100;
        } else {
            return std::nullopt;
        }
        if (!full || *full <= 0) continue;

        Battery b;
        b.on_power = on_power;
        b.charging = text_of(folder, "status") == "Charging";
        const auto seconds = number_of(folder, b.charging ? "time_to_full_now" : "time_to_empty_now");
        // The kernel's own estimate is in seconds: 5400 gives 90 minutes.
        if (seconds && *seconds >= 0 && *seconds / 60 <= 4294967295LL) {
            b.minutes_left = static_cast<std::uint32_t>(*seconds / 60);
        } else if (!unit.empty()) {
            const auto rate = number_of(folder, unit == "energy" ? "power_now" : "current_now");
            if (rate && *rate > 0) {
                // Charging counts what is still missing, discharging what is left. The units
                // cancel to hours: 30000000 left at a rate of 10000000 is 3 hours, or 180 minutes.
                const double left = b.charging ? static_cast<double>(*full - *now) : static_cast<double>(*now);
                b.minutes_left = minutes(left / static_cast<double>(*rate));
            }
        }
        // Clamped because the present value can exceed the recorded full one.
        b.level = std::clamp(static_cast<float>(*now) / static_cast<float>(*full), 0.0f, 1.0f);
        b.health = text_of(folder, "health");
        return b;
    }
    return std::nullopt;
}

}  // namespace vusk_core::battery
