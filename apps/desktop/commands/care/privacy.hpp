// Care commands, privacy care: the privacy traces and the three protection actions.
#pragma once
#include <string>
#include <tuple>
#include <type_traits>

#include <vusk_base/json/codec.hpp>

#include "../../answer.hpp"
#include "../../app.hpp"

namespace vusk_desktop_lib::commands::care {

// The two strings are judged as a pair: permission_reset passes both to reset_service before it
// acts.
struct PermissionResetArgs {
    std::string service;
    std::string client;
};
// The tag carries the struct as its template argument, so an unqualified call finds this overload
// through the struct's namespace. Keep the two in the same namespace.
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
// The plist has to pass is_own_agent, or startup_unload answers with a refusal.
struct StartupUnloadArgs {
    std::string plist;
};
constexpr auto json_fields(std::type_identity<StartupUnloadArgs>) {
    return std::tuple{vusk_base::json::field("plist", &StartupUnloadArgs::plist)};
}

[[nodiscard]] dispatch::Reply privacy_traces(App& app);
// Answers null on success; the same holds for the two actions below.
[[nodiscard]] dispatch::Reply permission_reset(App& app, const PermissionResetArgs& args);
[[nodiscard]] dispatch::Reply login_item_remove(App& app, const LoginItemRemoveArgs& args);
[[nodiscard]] dispatch::Reply startup_unload(App& app, const StartupUnloadArgs& args);

}  // namespace vusk_desktop_lib::commands::care
