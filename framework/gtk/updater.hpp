// The self-update service's checks: the minisign public key of the build's settings, the signature of a
// downloaded update (Ed25519, legacy or BLAKE2b-prehashed, plus the global signature over the trusted comment),
// the endpoint's answer and the version comparison. Pure; the network part lives in services.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quindle_fw::gtk::detail {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// `base64_text`: the Base64 of the two-line public-key text (comment line, key line), as the settings hold it.
[[nodiscard]] std::expected<MinisignKey, std::string> parse_public_key(std::string_view base64_text);

// `base64_signature`: the Base64 of the four-line signature text. Succeeds only when both signatures hold for
// this key.
[[nodiscard]] std::expected<void, std::string> verify_signature(const MinisignKey& key, std::string_view base64_signature,
                                                              std::span<const std::uint8_t> data);

// What the endpoint offers: 204 or a version not above ours is "up to date" (nothing).
struct UpdateOffer {
    std::string version, date, notes, url, signature;
};
[[nodiscard]] std::expected<std::optional<UpdateOffer>, std::string> parse_offer(std::string_view body,
                                                                                std::string_view current_version);

// Semantic comparison of "major.minor.patch" (a leading "v" allowed, pre-release text after '-' ignored).
[[nodiscard]] bool version_newer(std::string_view candidate, std::string_view current);

// The endpoint template with {{target}}, {{arch}} and {{current_version}} filled in.
[[nodiscard]] std::string fill_endpoint(std::string_view url, std::string_view target, std::string_view arch,
                                        std::string_view version);

}  // namespace quindle_fw::gtk::detail
