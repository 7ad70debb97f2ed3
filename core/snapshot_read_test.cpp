#include "snapshot_read.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <optional>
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

Snapshot many(std::size_t count, std::string_view tail = "/\"quoted\" \u00e9") {
    Snapshot s;
    s.root_path = "/r";
    for (std::size_t i = 0; i < count; ++i) {
        Entry e;
        e.path = s.store.keep("/r/folder-" + std::to_string(i) + std::string(tail));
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
        // Numbers: the largest u64, overflow with as many digits, digit runs the word-wise reading takes.
        {top(R"({"pathHash":18446744073709551615,"parentHash":12345678901234567,"alloc":1234567890123456789,)"
             R"("files":0,"dirs":0,"depth":0,"path":"/r"})"),
         true},
        {top(R"({"pathHash":99999999999999999999,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"),
         false},
        {top(R"({"pathHash":100000000000000000000,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"),
         false},
        {top(R"({"pathHash":012,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
        {top(R"({"pathHash":-5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
        {top(R"({"pathHash":1e5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
        // Strings: a surrogate pair, a lone low surrogate, a raw control byte, every short escape.
        {top(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"\ud83d\ude00"})"), true},
        {top(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"\udc00"})"), false},
        {top("{\"pathHash\":5,\"parentHash\":0,\"alloc\":1,\"files\":1,\"dirs\":0,\"depth\":0,\"path\":\"a\tb\"}"),
         false},
        {top(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"\b\f\n\r\t\\\"x"})"), true},
        // White space between every token; a key spelled with an escape is the strict reader's.
        {R"( { "rootPath" : "/r" , "scannedAt" : 9 , "totalAlloc" : 3 , "totalFiles" : 2 , "totalDirs" : 1 , )"
         R"("entries" : [ { "pathHash" : 5 , "parentHash" : 0 , "alloc" : 7 , "files" : 2 , "dirs" : 0 , )"
         R"("depth" : 0 , "path" : "/r" } , )" + std::string(ENTRY) + " ] } ",
         true},
        {top(R"({"pat\u0068Hash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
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

// A large array is read in runs on threads, cut where the text shows "},{". Paths that hold those bytes make a cut
// fall inside a string; the reading must then still give every entry once, in order.
TEST(PlainRead, RunsOnThreadsReadAsOneRun) {
    struct Case {
        std::string_view tail;
        unsigned workers;
    };
    for (const auto& c : std::initializer_list<Case>{{"/plain", 4},
                                                     {"/plain", 3},
                                                     {"/a},{b", 4},
                                                     {"/\"},{\"pathHash\":1,", 8},
                                                     {"/\u00e9 \\", 2}}) {
        const auto s = many(60'000, c.tail);
        const std::string text = vusk_base::json::encode(s);
        ASSERT_GT(text.size(), std::size_t{4} << 20);
        const auto one = detail::read_plain(text, 1);
        const auto split = detail::read_plain(text, c.workers);
        ASSERT_TRUE(one) << c.tail;
        ASSERT_TRUE(split) << c.tail;
        EXPECT_EQ(*split, s) << c.tail;
        EXPECT_EQ(*one, s) << c.tail;
        // A damaged entry near the end is refused however the array is cut.
        std::string damaged = text;
        damaged[damaged.rfind("\"alloc\":") + 8] = 'x';
        EXPECT_FALSE(detail::read_plain(damaged, c.workers)) << c.tail;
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

namespace {

std::vector<std::uint8_t> framed(std::string_view text, bool checksum) {
    std::vector<std::uint8_t> out(2 + ZSTD_compressBound(text.size()));
    out[0] = 1;
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    (void)ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
    (void)ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    const auto n = ZSTD_compress2(ctx, out.data() + 2, out.size() - 2, text.data(), text.size());
    ZSTD_freeCCtx(ctx);
    out.resize(2 + n);
    return out;
}

}  // namespace

// A large blob is read while it decompresses. Whatever goes wrong on the way, the answer is the one the whole
// read gives: the same snapshot, or the same refusal.
TEST(PlainRead, ReadingWhileDecompressingAnswersAsTheWholeRead) {
    const auto s = many(40'000);
    const std::string text = vusk_base::json::encode(s);
    ASSERT_GT(text.size(), std::size_t{3} << 20);
    std::string reordered = text;
    reordered.replace(1, std::string_view(R"("rootPath":"/r",)").size(), "");
    reordered.insert(reordered.size() - 1, R"(,"rootPath":"/r")");
    const auto good = framed(text, false);
    auto cut = good;
    cut.resize(good.size() - 100);
    auto flipped = good;
    flipped[good.size() / 2] ^= 0x55;
    auto trailing_bytes = good;
    trailing_bytes.insert(trailing_bytes.end(), {1, 2, 3, 4});
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> blob;
        std::string error;  // empty: reads as `s`
    };
    const std::vector<Case> cases{
        {"plain", good, ""},
        {"with a checksum", framed(text, true), ""},
        {"keys in another order", framed(reordered, false), ""},
        {"white space after", framed(text + " \n", false), ""},
        {"cut", cut, "snapshot: could not decompress snapshot: incomplete frame"},
        {"text after the value", framed(text + " x", false), "snapshot: could not read snapshot: "},
        {"an entry cut off", framed(text.substr(0, text.size() - 300) + "]}", false),
         "snapshot: could not read snapshot: "},
    };
    for (const auto& c : cases) {
        const auto r = Snapshot::from_blob(c.blob);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            EXPECT_EQ(*r, s) << c.name;
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().display().substr(0, c.error.size()), c.error) << c.name;
    }
    // Damage that the decoder may or may not catch is refused either way, with the wording of the whole read.
    for (const auto& blob : {flipped, trailing_bytes}) {
        const auto r = Snapshot::from_blob(blob);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display().substr(0, 10), "snapshot: ");
    }
}

// Whatever run of a large array holds the fault, the answer is the strict reader's for the whole text, word for
// word: a fault in a later run reports as one in the first, and an entry the strict reader takes is read.
TEST(PlainRead, AFaultInAnyRunAnswersAsTheStrictReader) {
    const auto s = many(40'000, "/plain");
    const std::string text = vusk_base::json::encode(s);
    ASSERT_GT(text.size(), std::size_t{3} << 20);
    // Where the fault goes: the n-th "alloc" of the text (its entry's value follows the key).
    const auto value_at = [&](std::size_t n) {
        std::size_t at = 0;
        for (std::size_t i = 0; i <= n; ++i) at = text.find("\"alloc\":", at) + 8;
        return at;
    };
    struct Case {
        std::string_view name;
        std::size_t entry;
        std::string_view value;  // put before the entry's alloc value
    };
    for (const auto& c : std::initializer_list<Case>{{"a text in the first entry", 0, "\"x\","},
                                                     {"a text in a middle run", 20'000, "\"x\","},
                                                     {"a text in the last entry", 39'999, "\"x\","},
                                                     {"a fraction in a later run", 30'001, "1.5,"},
                                                     {"an unknown key in a later run", 30'001, "1,\"spare\":"},
                                                     {"a key twice in a middle run", 20'000, "1,\"alloc\":"}}) {
        std::string damaged = text;
        damaged.insert(value_at(c.entry), c.value);
        const auto strict = vusk_base::json::decode_text<Snapshot>(damaged);
        std::vector<std::uint8_t> blob(2 + ZSTD_compressBound(damaged.size()));
        blob[0] = 1;
        blob.resize(2 + ZSTD_compress(blob.data() + 2, blob.size() - 2, damaged.data(), damaged.size(), 1));
        for (const auto& b : {blob, streamed(damaged)}) {
            const auto r = Snapshot::from_blob(b);
            ASSERT_EQ(r.has_value(), strict.has_value()) << c.name;
            if (strict) {
                EXPECT_EQ(*r, *strict) << c.name;
                continue;
            }
            EXPECT_EQ(r.error().display(), "snapshot: could not read snapshot: " + strict.error()) << c.name;
            // The quick reading on threads gives up on it as on one thread.
            EXPECT_FALSE(detail::read_plain(damaged, 4)) << c.name;
        }
    }
}

// A text passed through a small ring, handed over in uneven bits: the pieces' edges fall everywhere in the entries.
// Whatever the text, the answer is the strict reader's for the whole text, or none (the caller then reads it whole);
// and the writer's own texts are always taken.
TEST(PlainRead, AStreamedTextReadsAsTheWholeTextOrNotAtAll) {
    const auto writer = [](std::size_t count, std::string_view tail) { return vusk_base::json::encode(many(count, tail)); };
    const std::string plain = writer(600, "/plain");
    const auto with_entry = [&](std::string_view entry) {
        std::string t = plain;
        t.insert(t.size() - 2, "," + std::string(entry));
        return t;
    };
    std::string long_path = vusk_base::json::encode(many(40, "/" + std::string(3000, 'l')));
    std::string reordered = plain;
    reordered.replace(1, std::string_view(R"("rootPath":"/r",)").size(), "");
    reordered.insert(reordered.size() - 1, R"(,"rootPath":"/r")");
    std::string moved_key = plain;
    moved_key.replace(moved_key.find(R"({"pathHash":)", plain.size() / 2), 1, R"({"depth":0,)");
    struct Case {
        std::string_view name;
        std::string text;
        bool taken;            // the streamed reading takes it
        long size_change = 0;  // the size the source is announced with, against the text's own
        std::size_t fail_at = std::string::npos;  // the source fails once this much is given
    };
    const std::vector<Case> cases{
        {"the writer's text", plain, true},
        {"escapes in the names", writer(600, "/\"q\" \\ \u00e9 \\u0041 \t"), true},
        {"seams in the names", writer(600, "/a},{b"), true},
        {"seams and keys in the names", writer(600, "/\"},{\"pathHash\":1,"), true},
        {"the largest numbers", with_entry(ENTRY), true},
        {"no entries", top(""), true},
        {"a path longer than the carried room", long_path, false},
        {"keys in another order", reordered, false},
        {"an entry's keys in another order", moved_key, false},
        {"an unknown key", with_entry(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r","x":1})"), false},
        {"a key twice", with_entry(R"({"pathHash":5,"pathHash":6,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
        {"a number past the limit", with_entry(R"({"pathHash":18446744073709551616,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"/r"})"), false},
        {"a depth past the limit", with_entry(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":256,"path":"/r"})"), false},
        {"a lone low surrogate", with_entry(R"({"pathHash":5,"parentHash":0,"alloc":1,"files":1,"dirs":0,"depth":0,"path":"\udc00"})"), false},
        {"white space after", plain + " ", false},
        {"cut inside an entry", plain.substr(0, plain.size() / 2) + "]}", false},
        {"shorter than announced", plain, false, 1},
        {"longer than announced", plain, false, -1},
        {"a source that fails", plain, false, 0, plain.size() / 2},
    };
    for (const std::size_t piece : {4096u, 4099u, 5000u}) {
        for (const auto& c : cases) {
            const std::size_t size = static_cast<std::size_t>(static_cast<long>(c.text.size()) + c.size_change);
            std::string text = c.text;
            std::size_t at = 0;
            std::size_t step = 1;
            const detail::TextSource source = [&](char* out, std::size_t room) -> std::optional<std::size_t> {
                if (at >= c.fail_at) return std::nullopt;
                step = step % 997 + 331;  // uneven bits, as a decoder hands them out
                const std::size_t n = std::min({room, step, text.size() - at});
                std::memcpy(out, text.data() + at, n);
                at += n;
                return n;
            };
            const auto streamed = detail::read_plain_streamed(size, source, 3, {piece, 1024, 3});
            const auto strict = vusk_base::json::decode_text<Snapshot>(text);
            EXPECT_EQ(streamed.has_value(), c.taken) << c.name << " in pieces of " << piece;
            if (!streamed) continue;
            ASSERT_TRUE(strict) << c.name;
            // Its paths are its own: the text they came from is written over first.
            std::fill(text.begin(), text.end(), '#');
            EXPECT_EQ(*streamed, *strict) << c.name << " in pieces of " << piece;
        }
    }
}
