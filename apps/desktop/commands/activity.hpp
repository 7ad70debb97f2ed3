// Live activity and quitting applications: the live monitor thread that sends one sample a second on its channel,
// one sample at once, and the quit requests (SIGTERM to an application of this user, never pid 1 or our own).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::activity {

namespace json = vusk_base::json;

struct StartArgs {
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<StartArgs>) {
    return std::tuple{json::field("onEvent", &StartArgs::on_event)};
}
struct NowArgs {
    bool processes = false;
};
constexpr auto json_fields(std::type_identity<NowArgs>) { return std::tuple{json::field("processes", &NowArgs::processes)}; }
struct QuitArgs {
    std::int32_t pid = 0;
    std::optional<std::uint64_t> started;  // the sampled row's start time: the process the person chose
};
constexpr auto json_fields(std::type_identity<QuitArgs>) {
    return std::tuple{json::field("pid", &QuitArgs::pid), json::optional("started", &QuitArgs::started)};
}
struct QuitBundleArgs {
    std::string bundle_id;
};
constexpr auto json_fields(std::type_identity<QuitBundleArgs>) {
    return std::tuple{json::field("bundleId", &QuitBundleArgs::bundle_id)};
}

// One sample from the shared sampler, made (with its warm-up) on first use; the slot's mutex is held meanwhile.
[[nodiscard]] vusk_core::activity::ActivitySample sample_from(state::SamplerSlot& slot, bool processes);

[[nodiscard]] dispatch::Reply activity_start(App& app, const StartArgs& args);
[[nodiscard]] dispatch::Reply activity_stop(App& app);
[[nodiscard]] dispatch::Reply activity_now(App& app, const NowArgs& args);
[[nodiscard]] dispatch::Reply app_quit(App& app, const QuitArgs& args);
[[nodiscard]] dispatch::Reply app_quit_bundle(App& app, const QuitBundleArgs& args);

}  // namespace vusk_desktop_lib::commands::activity
