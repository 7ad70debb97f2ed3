/*
 * Builds small asset tables from text compressed on the spot and checks what comes back out of
 * them. The first test covers path spellings, content types and a missing entry; the second reads
 * the nonce out of the returned page and expects the same one in the policy. The last pins the
 * hash source format to a known digest.
 */
#include <quindle_fw/assets.hpp>

#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace quindle_fw;

namespace {
// The extra 1024 bytes leave room for short inputs whose compressed form is longer than the text.
// `n` goes in as the capacity and comes back as the length used.
std::vector<std::uint8_t> compress(std::string_view s) {
    std::vector<std::uint8_t> out(s.size() + 1024);
    std::size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data());
    out.resize(n);
    return out;
}
}  // namespace

TEST(Assets, LooksUpDecompressesAndTypes) {
    const std::string page = R"(<style nonce="__QUINDLE_STYLE_NONCE__">a{}</style><script>go()</script>)";
    const std::string js = "console.log(1)";
    const auto cp = compress(page), cj = compress(js);
    const AssetEntry entries[] = {{"/index.html", cp, page.size()}, {"/assets/index-abcd1234.js", cj, js.size()}};
    const std::string_view hashes[] = {"'sha256-x'"};
    Assets assets({entries, hashes});

    // Four spellings of one entry: no leading slash, the exact path, the root, and a path with
    // query and fragment.
    for (auto path : {"index.html", "/index.html", "/", "/index.html?x=1#settings"}) {
        auto s = assets.lookup(path);
        ASSERT_TRUE(s) << path;
        EXPECT_EQ(s->content_type, "text/html");
        EXPECT_EQ(std::string(s->body.begin(), s->body.end()), page);
    }
    auto s = assets.lookup("/assets/index-abcd1234.js");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->content_type, "text/javascript");
    EXPECT_FALSE(assets.lookup("/assets/missing.js"));
}

TEST(Assets, PageGetsAFreshNonceAdmittedByThePolicy) {
    const std::string page = R"(<style nonce="__QUINDLE_STYLE_NONCE__">a{}</style>)";
    const auto cp = compress(page);
    const AssetEntry entries[] = {{"/index.html", cp, page.size()}};
    const std::string_view hashes[] = {"'sha256-abc'"};
    Assets assets({entries, hashes});
    const std::string extra[] = {"'sha256-host'"};
    // This policy already has both directives, so the new sources must land inside them and the
    // order of directives must stay. The next one has neither, so both are added at its end.
    auto a = assets.page("index.html", "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'", extra);
    auto b = assets.page("index.html", "default-src 'self'", {});
    ASSERT_TRUE(a && b);
    const std::string html(a->served.body.begin(), a->served.body.end());
    EXPECT_EQ(html.find(STYLE_NONCE_PLACEHOLDER), std::string::npos);
    // Seven is the length of the text searched for, so `start` is the first character of the
    // nonce.
    const auto start = html.find("nonce=\"") + 7;
    const std::string nonce = html.substr(start, html.find('"', start) - start);
    // 16 random bytes make 24 base64 characters, the last two being padding.
    EXPECT_EQ(nonce.size(), 24u);
    EXPECT_EQ(a->csp, "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" + nonce +
                          "'; script-src 'self' 'sha256-abc' 'sha256-host'");
    EXPECT_NE(a->csp, b->csp);  // every response has its own nonce
    // No extra hashes were given here, so the new directive begins with the table's own hash.
    EXPECT_EQ(b->csp.find("script-src 'sha256-abc'") != std::string::npos, true);
}

TEST(Assets, Sha256SourceMatchesKnownDigest) {
    // echo -n 'abc' | openssl dgst -sha256 -binary | base64
    EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}
