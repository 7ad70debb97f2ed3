#include "snapshot_read.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include <vusk_base/json/codec.hpp>

using namespace vusk_core::snapshot;

namespace {

constexpr std::string_view ENTRY =
    R"({"pathHash":5,"parentHash":0,"alloc":18446744073709551615,"files":4294967295,"dirs":3,"depth":255,"path":"/r"})";

std::string top(std::string_view entries, std::string_view extra = {}) {
    return R"({"rootPath":"/r","scannedAt":9,"totalAlloc":3,"totalFiles":2,"totalDirs":1,)" + std::string(extra) +
           R"("entries":[)" + std::string(entries) + "]}";
}

// A frame written piece by piece, so its header does not record the content size.
std::vector<std::uint8_t> streamed(std::string_view text) {
    std::vector<std::uint8_t> out(2 + ZSTD_compressBound(text.size()) + 64);
    out[0] = 1;
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ZSTD_outBuffer o{out.data() + 2, out.size() - 2, 0};
    for (std::size_t at = 0; at < text.size(); at += 1000) {
        ZSTD_inBuffer in{text.data() + at, std::min<std::size_t>(1000, text.size() - at), 0};
        while (in.pos < in.size) (void)ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_continue);
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (ZSTD_compressStream2(ctx, &o, &none, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(ctx);
    out.resize(2 + o.pos);
    return out;
}

Snapshot many(std::size_t count) {
    Snapshot s;
    s.root_path = "/r";
    for (std::size_t i = 0; i < count; ++i) {
        Entry e;
        e.path = "/r/folder-" + std::to_string(i) + "/\"quoted\" \u00e9";
        e.path_hash = path_hash(e.path);
        e.alloc = i * 4096;
        s.entries.push_back(std::move(e));
    }
    return s;
}

}  // namespace

// The quick reading must never accept what the strict reader refuses, nor read anything differently.
TEST(PlainRead, AgreesWithTheStrictReaderOrLeavesTheTextToIt) {
    struct Case {
        std::string text;
        bool plain;  // the quick reading takes it
    };
    const std::vector<Case> cases{
        {top(ENTRY), true},
        {top(std::string(ENTRY) + "," + std::string(ENTRY)), true},
        {top(""), true},
        {R"({"entries":[{"path":"/r","depth":0,"dirs":0,"files":2,"alloc":7,"parentHash":0,"pathHash":5}],)"
         R"("totalDirs":0,"totalFiles":2,"totalAlloc":3,"scannedAt":9,"rootPath":"/r"} )",
         true},
        {top(R"({"pathHash":-0,"parentHash":0,"alloc":0,"files":0,"dirs":0,"depth":0,"path":"a\"\\\u00e9\/"})"), true},
        {top(ENTRY, R"("version":7,)"), false},  // unknown keys are the strict reader's to skip
        {top(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r","x":{"y":[1]}})"),
         false},
        {top(ENTRY, R"("rootPath":"/s",)"), false},
        {top(R"({"pathHash":5,"pathHash":6,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
        {top(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"path":"/r"})"), false},
        {R"({"rootPath":"/r","scannedAt":9,"totalAlloc":3,"totalFiles":2,"totalDirs":1})", false},
        {top(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":256,"path":"/r"})"), false},
        {top(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":4294967296,"dirs":0,"depth":0,"path":"/r"})"), false},
        {top(R"({"pathHash":5,"parentHash":0,"alloc":-1,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
        {top(R"({"pathHash":5,"parentHash":0,"alloc":1.0,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
        {top(R"({"pathHash":5,"parentHash":0,"alloc":18446744073709551616,"files":1,"dirs":0,"depth":0,"path":"/r"})"),
         false},
        {top(R"({"pathHash":5,"parentHash":null,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
        {top(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":7})"), false},
        {top(R"([1])"), false},
        {R"({"rootPath":"/r","scannedAt":9,"totalAlloc":3,"totalFiles":2,"totalDirs":1,"entries":{}})", false},
        {R"({"rootPath":["/r"],"scannedAt":9,"totalAlloc":3,"totalFiles":2,"totalDirs":1,"entries":[]})", false},
        {top(ENTRY) + " x", false},
        {top(ENTRY).substr(0, 40), false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto plain = detail::read_plain(c.text);
        const auto strict = vusk_base::json::decode_text<Snapshot>(c.text);
        EXPECT_EQ(plain.has_value(), c.plain) << c.text;
        if (plain) {
            ASSERT_TRUE(strict) << c.text;
            EXPECT_EQ(*plain, *strict) << c.text;
        }
    }
}

TEST(PlainRead, TakesWhatTheWriterWrites) {
    const auto s = many(3000);
    const auto plain = detail::read_plain(vusk_base::json::encode(s));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, s);
}

// Without a recorded size the text grows as it is decompressed; the cap holds the same way.
TEST(PlainRead, FramesWithoutARecordedSizeReadAndAreCapped) {
    const auto s = many(20000);
    const std::string text = vusk_base::json::encode(s);
    ASSERT_GT(text.size(), 4 * ZSTD_DStreamOutSize());
    const auto blob = streamed(text);
    ASSERT_EQ(ZSTD_getFrameContentSize(blob.data() + 2, blob.size() - 2), ZSTD_CONTENTSIZE_UNKNOWN);
    const auto back = Snapshot::from_blob(blob);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, s);
    EXPECT_TRUE(Snapshot::from_blob(blob, text.size()));
    const auto capped = Snapshot::from_blob(blob, text.size() - 1);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().display(), "snapshot: could not decompress snapshot: too large");

    // A frame that ends exactly where the recorded size says reads whole, and a byte less of room refuses it.
    const auto exact = *s.to_blob();
    EXPECT_EQ(ZSTD_getFrameContentSize(exact.data() + 2, exact.size() - 2), text.size());
    EXPECT_TRUE(Snapshot::from_blob(exact, text.size()));
    EXPECT_FALSE(Snapshot::from_blob(exact, text.size() - 1));
}
