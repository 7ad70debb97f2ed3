/*
 * Decides whether an offered update is newer than the running version, and whether downloaded
 * bytes were signed with the configured key. Key and signature texts carry two layers of Base64:
 * the outer one wraps the whole text, the inner ones hold its binary lines. The parsed key feeds
 * the signature check, while the server's answer is read separately and ends as an offer, as
 * nothing to do, or as an error. No function keeps results between calls, and failures come back
 * as messages.
 */
#include "updater.hpp"

#include <sodium.h>

#include <charconv>
#include <vector>

#include <vusk_base/json/reader.hpp>

namespace quindle_fw::gtk::detail {

namespace json = vusk_base::json;

namespace {

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Text made only of blanks and line ends shrinks to nothing here and is refused like an empty
    // one.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    // Decoded bytes never outnumber their Base64 characters, so the text's length is enough room;
    // the real length is set after decoding.
    std::vector<std::uint8_t> out(text.size());
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n ", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// The views point into the given text, so the decoded buffer must outlive them. "a\r\nb\n" gives
// "a" and "b": the final newline adds no empty line, but a blank line in the middle keeps its
// place, so callers can rely on line positions.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::expected<MinisignKey, std::string> parse_public_key(std::string_view base64_text) {
    if (sodium_init() < 0)
        return std::unexpected("the cryptography library could not start");
    auto text = from_base64(base64_text);
    if (!text)
        return std::unexpected("the update key is not Base64");
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return std::unexpected("the update key is not a minisign public key");
    auto raw = from_base64(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
    // first because the indexing and the copies below use fixed offsets.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected("the update key is not an Ed25519 minisign key");
    MinisignKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.public_key.begin());
    return key;
}

std::expected<void, std::string> verify_signature(const MinisignKey& key, std::string_view base64_signature,
                                                  std::span<const std::uint8_t> data) {
    if (sodium_init() < 0)
        return std::unexpected("the cryptography library could not start");
    auto text = from_base64(base64_signature);
    if (!text)
        return std::unexpected("the signature is not Base64");
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    constexpr std::string_view TRUSTED = "trusted comment: ";
    // The four lines are a comment, the signature, the trusted comment and the global signature.
    // The prefix includes its final space, since the signed comment text starts right after it.
    if (lines.size() < 4 || !lines[2].starts_with(TRUSTED))
        return std::unexpected("the signature is not a minisign signature");
    auto sig = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    // The signature line holds 2 algorithm bytes, 8 key id bytes and a 64-byte signature, 74 in
    // all; the global line is a bare 64-byte signature.
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected("the signature is not a minisign signature");
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy)
        return std::unexpected("the signature uses an unknown algorithm");
    // The id only selects a clearer message. It proves nothing about the signer, so a matching id
    // still has to pass both signature checks below.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
        return std::unexpected("the update was signed with another key");
    const std::uint8_t* signature = sig->data() + 10;
    int bad;
    // "ED" signs the 64-byte BLAKE2b digest of the data, "Ed" the data itself. Checking one form
    // as the other would fail even for a genuine signature.
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        bad = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.public_key.data());
    } else {
        bad = crypto_sign_verify_detached(signature, data.data(), data.size(), key.public_key.data());
    }
    // libsodium returns 0 for a valid signature, so any other value means refusal.
    if (bad)
        return std::unexpected("the update's signature does not match the configured key");
    const auto comment = lines[2].substr(TRUSTED.size());
    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // prefix. This ties the comment to this one signature: an 11-byte comment makes a 75-byte
    // message, and changing either part breaks the check.
    std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()))
        return std::unexpected("the signature's trusted comment does not match the configured key");
    return {};
}

bool version_newer(std::string_view candidate, std::string_view current) {
    auto parts = [](std::string_view v) {
        if (v.starts_with('v'))
            v.remove_prefix(1);
        // Cutting at '-' or '+' makes "v2.2.1-beta" count as 2.2.1, so a pre-release and its final
        // release compare as equal.
        v = v.substr(0, v.find_first_of("-+"));
        std::array<unsigned long, 3> out{0, 0, 0};
        for (std::size_t i = 0; i < 3 && !v.empty(); ++i) {
            auto dot = v.find('.');
            auto piece = v.substr(0, dot);
            // from_chars leaves its target alone when it finds no number, so such a part stays 0,
            // as do missing ones: "2.1" becomes {2, 1, 0}.
            std::from_chars(piece.data(), piece.data() + piece.size(), out[i]);
            v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
        }
        return out;
    };
    // Arrays compare from the first element on, as numbers: {2, 10, 0} beats {2, 9, 9} at the
    // second one.
    return parts(candidate) > parts(current);
}

std::expected<std::optional<UpdateOffer>, std::string> parse_offer(std::string_view body,
                                                                  std::string_view current_version) {
    auto doc = json::parse(body);
    if (!doc || !doc->root().IsObject())
        return std::unexpected("the update server's answer is not a JSON object");
    const auto& root = doc->root();
    // A member that is absent or not a string reads as empty, so a missing date or note does not
    // spoil an offer; the required ones are tested below.
    auto text = [&](const char* name) -> std::string {
        auto it = root.FindMember(name);
        return it != root.MemberEnd() && it->value.IsString() ? std::string(json::text_of(it->value)) : std::string();
    };
    UpdateOffer offer{text("version"), text("pub_date"), text("notes"), text("url"), text("signature")};
    if (offer.version.empty())
        return std::unexpected("the update server's answer names no version");
    // This comes before the address check, so an answer that names no newer version needs neither
    // address nor signature. The empty optional is a success, distinct from an error.
    if (!version_newer(offer.version, current_version))
        return std::optional<UpdateOffer>();
    if (!offer.url.starts_with("https://") || offer.signature.empty())
        return std::unexpected("the update server offered an update without an HTTPS address and a signature");
    return std::optional<UpdateOffer>(std::move(offer));
}

std::string fill_endpoint(std::string_view url, std::string_view target, std::string_view arch,
                          std::string_view version) {
    std::string out(url);
    auto replace = [&](std::string_view what, std::string_view with) {
        // The search resumes behind the inserted text, so a value that contains its own
        // placeholder is not expanded again and the loop ends.
        for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size()))
            out.replace(at, what.size(), with);
    };
    replace("{{target}}", target);
    replace("{{arch}}", arch);
    replace("{{current_version}}", version);
    return out;
}

}  // namespace quindle_fw::gtk::detail
