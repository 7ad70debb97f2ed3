// Who stands behind a program: its code signature read with codesign, with Gatekeeper's (spctl) or a verifying
// codesign's second opinion, through the tool runner. Blocks while up to two tools run; keeps no state.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/security/level.hpp>

namespace vusk_core::security::signature {

namespace json = vusk_base::json;

enum class Trust : std::uint8_t { apple, app_store, notarized, developer_id, ad_hoc, unsigned_, broken, unknown };
constexpr auto json_words(std::type_identity<Trust>) {
    return std::array{json::Word{Trust::apple, "apple"},         json::Word{Trust::app_store, "appStore"},
                      json::Word{Trust::notarized, "notarized"}, json::Word{Trust::developer_id, "developerId"},
                      json::Word{Trust::ad_hoc, "adHoc"},        json::Word{Trust::unsigned_, "unsigned"},
                      json::Word{Trust::broken, "broken"},       json::Word{Trust::unknown, "unknown"}};
}

struct Signature {
    Trust trust = Trust::unknown;
    std::optional<std::string> signer;
    std::optional<std::string> team_id;
    std::optional<std::string> identifier;
    Level level = Level::unknown;
    std::string summary;
};
constexpr auto json_fields(std::type_identity<Signature>) {
    return std::tuple{json::field("trust", &Signature::trust), json::field("signer", &Signature::signer),
                      json::field("teamId", &Signature::team_id), json::field("identifier", &Signature::identifier),
                      json::field("level", &Signature::level), json::field("summary", &Signature::summary)};
}

inline constexpr std::string_view GONE = "It is no longer on this Mac.";
inline constexpr std::string_view UNREADABLE = "Quindle could not read its signature.";

// The signature of `path` (a bundle, a file inside one, a tool); never fails.
[[nodiscard]] Signature of(std::string_view path);
// The developer's name in an authority line ("Developer ID Application: Name (TEAM)" gives "Name").
[[nodiscard]] std::string signer_name(std::string_view authority);

// What `codesign -dv --verbose=2` printed, read (pure; `of` runs the tools around it).
struct Reading {
    bool not_signed = false;
    bool ad_hoc = false;
    std::optional<std::string> identifier;
    std::optional<std::string> team_id;
    std::optional<std::string> authority;
};
[[nodiscard]] Reading read_codesign(std::string_view text);
// Gatekeeper's answer: broken, a category from its "source=" line, or none (the first category stands).
[[nodiscard]] std::optional<Trust> read_spctl(std::string_view text);

}  // namespace vusk_core::security::signature
