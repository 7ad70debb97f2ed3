// Who stands behind a program: its code signature read with codesign, with Gatekeeper's (spctl) or a verifying
// codesign's second opinion, through the tool runner, where codesign is on the computer; else the package that
// installed it (dpkg's database, its recorded checksum and its archive) or the Flatpak app it belongs to, with the
// trust words standing for the same places in the order. Blocks while tools run or a program is read for its
// checksum; keeps only the archives already asked about.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view GONE = "It is no longer on this computer.";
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

// The Linux answer: a Flatpak app's files, else the installed package that lists the program (the distribution's
// archive as "apple", another archive as "developerId" with it as signer, a recorded checksum that no longer
// matches as "broken"), else "unsigned"; "unknown" when nothing could be read.
[[nodiscard]] Signature of_package(std::string_view path);
// The Flatpak app whose installation holds `path` (system-wide or the user's): its application id.
[[nodiscard]] std::optional<std::string> flatpak_app(std::string_view path);
// The lower-case hex MD5 of a regular file, read through no final link and at most `max_bytes` long.
[[nodiscard]] std::optional<std::string> file_md5(const std::string& path, std::uint64_t max_bytes);
// Asks the package archives about the packages of all `paths` at once, so that the checks of a list that follow
// run no tool of their own.
void know_origins(const std::vector<std::string>& paths);

}  // namespace vusk_core::security::signature
