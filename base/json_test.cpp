#include <vusk_base/json/codec.hpp>
#include <vusk_base/json/value.hpp>

#include <gtest/gtest.h>

namespace json = vusk_base::json;

namespace demo {
enum class Mode { in_folder, files };
constexpr auto json_words(std::type_identity<Mode>) {
    return std::array{json::Word{Mode::in_folder, "inFolder"}, json::Word{Mode::files, "files"}};
}
struct Inner {
    std::int32_t dev = 0;
    bool flag = false;
};
constexpr auto json_fields(std::type_identity<Inner>) {
    return std::tuple{json::field("dev", &Inner::dev), json::field("flag", &Inner::flag)};
}
struct Outer {
    std::string name;
    std::uint32_t count = 0;
    Mode mode = Mode::files;
    std::optional<std::uint64_t> size;
    std::vector<Inner> items;
    std::uint64_t limit = 200;
    std::optional<std::string> note;
};
constexpr std::string_view json_name(std::type_identity<Outer>) { return "struct Outer"; }
constexpr auto json_fields(std::type_identity<Outer>) {
    return std::tuple{json::field("name", &Outer::name),   json::field("count", &Outer::count),
                      json::field("mode", &Outer::mode),   json::field("size", &Outer::size),
                      json::field("items", &Outer::items), json::optional("limit", &Outer::limit),
                      json::omit_empty("note", &Outer::note)};
}
}  // namespace demo

TEST(JsonWriter, EscapesLikeThePeersExpect) {
    struct Case {
        std::string_view in, out;
    };
    for (const auto& c : std::initializer_list<Case>{{"plain", R"("plain")"},
                                                     {"a\"b\\c", R"("a\"b\\c")"},
                                                     {"tab\tnl\n", R"("tab\tnl\n")"},
                                                     {std::string_view("\x01\x1f", 2), R"("\u0001\u001f")"},
                                                     {"caf\xc3\xa9 /", "\"caf\xc3\xa9 /\""}}) {
        json::Writer w;
        w.string(c.in);
        EXPECT_EQ(w.str(), c.out) << c.in;
    }
}

TEST(JsonWriter, NumbersKeepTheirForm) {
    json::Writer w;
    w.begin_array();
    w.number(1.0);
    w.number(0.25);
    w.number(std::numeric_limits<double>::quiet_NaN());
    w.int64(-3);
    w.uint64(18446744073709551615ull);
    w.end_array();
    EXPECT_EQ(w.str(), "[1.0,0.25,null,-3,18446744073709551615]");
}

TEST(JsonWriter, SinglePrecisionFloatsInTheirShortestForm) {
    EXPECT_EQ(json::encode(std::vector<float>{0.85f, 1.0f, 0.0f, 33.333332f, 1e-7f,
                                              std::numeric_limits<float>::infinity()}),
              "[0.85,1.0,0.0,33.333332,1e-07,null]");
    EXPECT_EQ(json::encode(std::vector<double>{static_cast<double>(0.85f)}), "[0.8500000238418579]");
}

TEST(JsonCodec, RecordRoundTripKeepsKeyOrder) {
    demo::Outer o{"x", 3, demo::Mode::in_folder, std::nullopt, {{-1, true}}, 7, std::nullopt};
    const auto text = json::encode(o);
    EXPECT_EQ(text, R"({"name":"x","count":3,"mode":"inFolder","size":null,"items":[{"dev":-1,"flag":true}],"limit":7})");
    auto back = json::decode_text<demo::Outer>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(json::encode(*back), text);
}

TEST(JsonCodec, PrettyMatchesTheManifestForm) {
    demo::Outer o{"x", 1, demo::Mode::files, 5, {}, 1, "n"};
    EXPECT_EQ(json::encode(o, json::Style::pretty),
              "{\n  \"name\": \"x\",\n  \"count\": 1,\n  \"mode\": \"files\",\n  \"size\": 5,\n  \"items\": [],\n"
              "  \"limit\": 1,\n  \"note\": \"n\"\n}");
}

TEST(JsonCodec, ReaderRefusals) {
    struct Case {
        std::string_view text, error;
    };
    const std::string_view base_ok = R"({"name":"x","count":1,"mode":"files","size":null,"items":[]})";
    ASSERT_TRUE(json::decode_text<demo::Outer>(base_ok));
    for (const auto& c : std::initializer_list<Case>{
             {R"({"count":1,"mode":"files","size":null,"items":[]})", "missing field `name`"},
             {R"({"name":"x","name":"y","count":1,"mode":"files","size":null,"items":[]})", "duplicate field `name`"},
             {R"({"name":5,"count":1,"mode":"files","size":null,"items":[]})",
              "invalid type: integer `5`, expected a string"},
             {R"({"name":"x","count":-1,"mode":"files","size":null,"items":[]})",
              "invalid value: integer `-1`, expected u32"},
             {R"({"name":"x","count":4294967296,"mode":"files","size":null,"items":[]})",
              "invalid value: integer `4294967296`, expected u32"},
             {R"({"name":"x","count":1.5,"mode":"files","size":null,"items":[]})",
              "invalid type: floating point `1.5`, expected u32"},
             {R"({"name":"x","count":1,"mode":"dirs","size":null,"items":[]})",
              "unknown variant `dirs`, expected one of `inFolder`, `files`"},
             {R"({"name":"x","count":1,"mode":"files","size":"big","items":[]})",
              "invalid type: string \"big\", expected u64"},
             {R"({"name":"x","count":1,"mode":"files","size":null,"items":[{"dev":1}]})", "missing field `flag`"},
             {R"([1])", "invalid type: sequence, expected struct Outer"},
             {R"({"name":"x","count":1,"mode":3,"size":null,"items":[]})",
              "invalid type: integer `3`, expected variant identifier"},
         }) {
        auto r = json::decode_text<demo::Outer>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(JsonCodec, ReaderAcceptances) {
    // Unknown keys are skipped, an optional key may be null or absent, a word may come as {"word": null},
    // and an absent std::optional member reads as empty.
    auto r = json::decode_text<demo::Outer>(
        R"({"extra":[1,{}],"name":"x","count":1,"mode":{"inFolder":null},"items":[],"limit":null})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->mode, demo::Mode::in_folder);
    EXPECT_EQ(r->limit, 200u);
    EXPECT_FALSE(r->size);
}

TEST(JsonParse, RefusesTrailingText) {
    EXPECT_FALSE(json::parse("{} x"));
    EXPECT_TRUE(json::parse(" {} \n"));
}

TEST(JsonParse, DeepNestingDoesNotExhaustTheStack) {
    // A hostile body of deeply nested arrays is refused with a clear error, never a crash.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const auto refused = json::parse(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "nesting deeper than 512 levels at offset 512");
    // Brackets inside strings do not count; the deepest value allowed (512 levels here) reads and is written back
    // unchanged.
    const std::string nested = std::string(json::MAX_DEPTH - 2, '[') + R"({"k":"[[[{{\"x\"","n":[1,2]})" +
                               std::string(json::MAX_DEPTH - 2, ']');
    const auto doc = json::parse(nested);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(json::encode_value(doc->root()), nested);
}

TEST(JsonParse, LeavesUtf8ToTheFieldsThatReadIt) {
    // Bytes that are not UTF-8 inside a string do not sink the document: a reader that keeps only some fields
    // judges those (a transcript line with a bad prompt is still read).
    auto doc = json::parse("{\"skipped\":\"\xff\xfe\",\"n\":1}");
    ASSERT_TRUE(doc);
    EXPECT_EQ(json::text_of(doc->root()["skipped"]), "\xff\xfe");
}

TEST(JsonCodec, CountsAreWholeNumbersAndRepeatedKeysAreSeen) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    for (const auto& c : std::initializer_list<Case>{{"18446744073709551615", true},
                                                     {"18446744073709551616", false},
                                                     {"1.0", false},
                                                     {"1e2", false},
                                                     {"-1", false},
                                                     {"null", false},
                                                     {"\"1\"", false}}) {
        auto doc = json::parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        std::uint64_t out = 0;
        EXPECT_EQ(json::read(doc->root(), out).has_value(), c.ok) << c.text;
    }
    auto twice = json::decode_text<demo::Inner>(R"({"dev":1,"flag":true,"dev":2})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "duplicate field `dev`");
}
