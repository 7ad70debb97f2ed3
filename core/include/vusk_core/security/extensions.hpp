// Browser extensions of the user's Chromium-family browsers and Firefox (their Linux folders), and Safari's
// through pluginkit (absent here): what each may do, whether it reads every site, whether it came from a store,
// a level and one sentence. Reads only, keeps nothing, never fails.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/security/level.hpp>

namespace vusk_core::security::extensions {

namespace json = vusk_base::json;

struct Extension {
    std::string browser;
    std::vector<std::string> profiles;
    std::string id;
    std::string name;
    std::optional<std::string> version;
    std::vector<std::string> powers;
    bool all_sites = false;
    bool from_store = false;
    std::string path;
    Level level = Level::info;
    std::string summary;
};
constexpr auto json_fields(std::type_identity<Extension>) {
    return std::tuple{json::field("browser", &Extension::browser), json::field("profiles", &Extension::profiles),
                      json::field("id", &Extension::id),           json::field("name", &Extension::name),
                      json::field("version", &Extension::version), json::field("powers", &Extension::powers),
                      json::field("allSites", &Extension::all_sites), json::field("fromStore", &Extension::from_store),
                      json::field("path", &Extension::path),       json::field("level", &Extension::level),
                      json::field("summary", &Extension::summary)};
}

[[nodiscard]] bool covers_every_site(std::string_view pattern);
[[nodiscard]] std::vector<std::string> powers_for(std::span<const std::string> permissions, bool all_sites);
// Sets level and summary from the store flag, every-site flag, powers and permissions.
void advise(Extension& e, std::span<const std::string> permissions);
// "1.10.0_0" > "1.9.3_0"; "2.0" < "2.0.0".
[[nodiscard]] std::vector<std::uint64_t> version_key(std::string_view folder_name);
// Safari's extensions from pluginkit's text.
[[nodiscard]] std::vector<Extension> read_pluginkit(std::string_view text);

[[nodiscard]] std::vector<Extension> list();

}  // namespace vusk_core::security::extensions
