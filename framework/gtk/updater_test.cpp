/*
 * Checks the update logic with signatures made on the spot, so no stored key or signature file is
 * needed. A signer generates a key pair and builds texts in the layout the parser expects; the
 * tests then alter the data, key, id or comment one at a time and expect a refusal. The remaining
 * tests cover malformed keys, the server's answer, version order and the address template.
 */
#include "updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace quindle_fw::gtk::detail {
namespace {

std::string b64(const std::vector<std::uint8_t>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length from libsodium counts a terminating zero, which must not stay in the
    // string: 42 bytes give 57, of which 56 are text.
    out.resize(out.size() - 1);
    return out;
}
std::string b64(std::string_view text) { return b64(std::vector<std::uint8_t>(text.begin(), text.end())); }

// A minisign key pair made in the test, and signatures in minisign's own layout.
struct TestSigner {
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
    // The id is a fixed value that tests may overwrite, independently of the random key pair.
    std::vector<std::uint8_t> id{1, 2, 3, 4, 5, 6, 7, 8};

    TestSigner() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    std::string public_key() const {
        std::vector<std::uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), id.begin(), id.end());
        raw.insert(raw.end(), pk, pk + sizeof pk);
        // The hex digits are the id bytes in reverse order. The parser looks only at the start of
        // this comment and takes the id from the key line.
        return b64("untrusted comment: minisign public key 0807060504030201\n" + b64(raw) + "\n");
    }
    std::string sign(std::span<const std::uint8_t> data, bool prehashed = true,
                     std::string comment = "timestamp:1\tfile:Quindle") const {
        // Declared outside the branch because the message view may point into it until the signing
        // below.
        std::uint8_t digest[crypto_generichash_BYTES_MAX];
        std::span<const std::uint8_t> message = data;
        if (prehashed) {
            crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
            message = std::span<const std::uint8_t>(digest, sizeof digest);
        }
        std::uint8_t sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, message.data(), message.size(), sk);
        // Builds the 74-byte line: two algorithm letters, eight id bytes, then the signature. The
        // case of the second letter tells the verifier whether the data was hashed first.
        std::vector<std::uint8_t> line{'E', prehashed ? std::uint8_t('D') : std::uint8_t('d')};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), sig, sig + sizeof sig);
        // The comment goes in without its "trusted comment: " prefix, just as the verifier strips
        // it before checking.
        std::vector<std::uint8_t> global_input(sig, sig + sizeof sig);
        global_input.insert(global_input.end(), comment.begin(), comment.end());
        std::uint8_t global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, global_input.data(), global_input.size(), sk);
        return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
                   comment + "\n" + b64(std::vector<std::uint8_t>(global, global + sizeof global)) + "\n");
    }
};

TEST(UpdaterSignature, AcceptsOnlyAnUntamperedUpdateSignedWithTheConfiguredKey) {
    TestSigner signer;
    const std::vector<std::uint8_t> update{'u', 'p', 'd', 'a', 't', 'e', 0, 1, 2};
    auto key = parse_public_key(signer.public_key());
    ASSERT_TRUE(key) << key.error();

    EXPECT_TRUE(verify_signature(*key, signer.sign(update), update));
    // The second call leaves the data unhashed, which covers the other algorithm branch.
    EXPECT_TRUE(verify_signature(*key, signer.sign(update, false), update));

    auto tampered = update;
    // Flipping one bit turns the last byte from 2 into 3 and keeps the length, so the content
    // alone causes the refusal.
    tampered.back() ^= 1;
    EXPECT_FALSE(verify_signature(*key, signer.sign(update), tampered));

    TestSigner other;
    // The borrowed id gets past the id comparison, so the refusal has to come from the signature
    // check itself.
    other.id = signer.id;  // same key id, different key
    EXPECT_FALSE(verify_signature(*key, other.sign(update), update));
    other.id = {9, 9, 9, 9, 9, 9, 9, 9};
    // With a foreign id the verifier stops before any signature check, which the exact message
    // confirms.
    auto wrong_id = verify_signature(*key, other.sign(update), update);
    ASSERT_FALSE(wrong_id);
    EXPECT_EQ(wrong_id.error(), "the update was signed with another key");

    // The trusted comment is covered by the global signature.
    auto sig_text = signer.sign(update);
    std::vector<std::uint8_t> decoded(sig_text.size());
    std::size_t n = 0;
    ASSERT_EQ(sodium_base642bin(decoded.data(), decoded.size(), sig_text.data(), sig_text.size(), nullptr, &n,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    std::string text(decoded.begin(), decoded.begin() + static_cast<long>(n));
    // Both strings have 12 characters. The signature over the update stays valid, so the call
    // reaches the global check and fails there.
    text.replace(text.find("file:Quindle"), 12, "file:Evilone");
    EXPECT_FALSE(verify_signature(*key, b64(text), update));

    EXPECT_FALSE(verify_signature(*key, "not base64!", update));
}

TEST(UpdaterSignature, RefusesKeysThatAreNotMinisignKeys) {
    // The first two fail as Base64. The third decodes to a single line and fails because a key
    // text needs two.
    for (std::string_view bad : {"", "!!!", "dGV4dA==" /* "text" */})
        EXPECT_FALSE(parse_public_key(bad)) << bad;
}

TEST(UpdaterOffer, ReadsTheEndpointAnswer) {
    auto newer = parse_offer(R"({"version":"2.3.0","pub_date":"2026-12-01","notes":"n","url":"https://x/u","signature":"s"})",
                             "2.2.0");
    ASSERT_TRUE(newer);
    // The outer value says the answer was understood, the inner one that it holds an offer; an
    // up-to-date answer passes the first and not the second.
    ASSERT_TRUE(*newer);
    EXPECT_EQ((*newer)->version, "2.3.0");
    auto same = parse_offer(R"({"version":"v2.2.0","url":"https://x/u","signature":"s"})", "2.2.0");
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    // The version is newer here, so the plain HTTP address is what causes the error.
    EXPECT_FALSE(parse_offer(R"({"version":"3.0.0","url":"http://x/u","signature":"s"})", "2.2.0"));
    EXPECT_FALSE(parse_offer("[]", "2.2.0"));

    struct Case {
        std::string_view a, b;
        bool newer;
    };
    // "2.10.0" against "2.9.9" would come out wrong in a text comparison. "2.2.1-beta" is newer
    // because its number alone already exceeds 2.2.0.
    for (const auto& c : std::initializer_list<Case>{{"2.10.0", "2.9.9", true}, {"2.2.0", "2.2.0", false},
                                                     {"2.2.1-beta", "2.2.0", true}, {"1.9.9", "2.0.0", false}})
        EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    EXPECT_EQ(fill_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "2.2.0"),
              "https://h/linux/x86_64/2.2.0");
}

}  // namespace
}  // namespace quindle_fw::gtk::detail
