// The security commands: the threat scan and its cancel, a program's signature, the startup items, browser
// extensions, privacy permissions and the checkup. The checks are the core's (vusk_core/security/); this file
// decodes, runs them on the blocking pool and answers.
#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::security {

namespace json = vusk_base::json;

struct ScanStartArgs {
    std::vector<std::string> extra;
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<ScanStartArgs>) {
    return std::tuple{json::field("extra", &ScanStartArgs::extra), json::field("onEvent", &ScanStartArgs::on_event)};
}

struct TrustArgs {
    std::string path;
};
constexpr auto json_fields(std::type_identity<TrustArgs>) { return std::tuple{json::field("path", &TrustArgs::path)}; }

// The installed application of a bundle identifier: `<id>.desktop` in the XDG application folders.
[[nodiscard]] std::optional<std::string> app_path_for_bundle(std::string_view bundle_id);

[[nodiscard]] dispatch::Reply security_scan_start(App& app, const ScanStartArgs& args);
[[nodiscard]] dispatch::Reply security_scan_cancel(App& app);
[[nodiscard]] dispatch::Reply app_trust(App& app, const TrustArgs& args);
[[nodiscard]] dispatch::Reply security_startup(App& app);
[[nodiscard]] dispatch::Reply security_extensions(App& app);
[[nodiscard]] dispatch::Reply security_permissions(App& app);
[[nodiscard]] dispatch::Reply security_checkup(App& app);

}  // namespace vusk_desktop_lib::commands::security
