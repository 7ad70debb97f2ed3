// Care commands of several features that the command table places together: similar images and thumbnails,
// system status and maintenance, privacy care. Each feature keeps its own section.
#pragma once
#include <string>

#include "../app.hpp"
#include "../decode.hpp"
#include "../dispatch.hpp"

namespace vusk_desktop_lib::commands::care {

// ---- Privacy care: the privacy traces and the three protection actions ----

struct PermissionResetArgs {
    std::string service;
    std::string client;
};
constexpr auto json_fields(std::type_identity<PermissionResetArgs>) {
    return std::tuple{vusk_base::json::field("service", &PermissionResetArgs::service),
                      vusk_base::json::field("client", &PermissionResetArgs::client)};
}
struct LoginItemRemoveArgs {
    std::string name;
};
constexpr auto json_fields(std::type_identity<LoginItemRemoveArgs>) {
    return std::tuple{vusk_base::json::field("name", &LoginItemRemoveArgs::name)};
}
struct StartupUnloadArgs {
    std::string plist;
};
constexpr auto json_fields(std::type_identity<StartupUnloadArgs>) {
    return std::tuple{vusk_base::json::field("plist", &StartupUnloadArgs::plist)};
}

[[nodiscard]] dispatch::Reply privacy_traces(App& app);
[[nodiscard]] dispatch::Reply permission_reset(App& app, const PermissionResetArgs& args);
[[nodiscard]] dispatch::Reply login_item_remove(App& app, const LoginItemRemoveArgs& args);
[[nodiscard]] dispatch::Reply startup_unload(App& app, const StartupUnloadArgs& args);

}  // namespace vusk_desktop_lib::commands::care
