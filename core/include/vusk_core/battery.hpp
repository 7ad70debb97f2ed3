// The internal battery's state from the power-supply class of /sys (below a root tests can move). Nothing is
// cached: every read asks afresh. Never fails: no usable battery gives none.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::battery {

struct Battery {
    float level = 0;                          // 0.0 to 1.0
    bool on_power = false;
    bool charging = false;
    std::optional<std::uint32_t> minutes_left;
    std::optional<std::string> health;
};
constexpr auto json_fields(std::type_identity<Battery>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("level", &Battery::level), json::field("onPower", &Battery::on_power),
                      json::field("charging", &Battery::charging), json::field("minutesLeft", &Battery::minutes_left),
                      json::field("health", &Battery::health)};
}

// The first battery of `sys_root`/class/power_supply in name order whose type is "Battery", whose scope is not
// "Device" (a mouse's cell) and that is present. Its charge is energy_now/energy_full, else charge_now/charge_full,
// else capacity percent; when the first such battery reports none of them there is no battery.
[[nodiscard]] std::optional<Battery> read(const std::string& sys_root);

}  // namespace vusk_core::battery
