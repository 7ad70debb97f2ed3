/*
 * Pins down the exact text the JSON layer writes and the exact wording with which it refuses
 * input. The sample types in `demo` describe their JSON form through constexpr functions that take
 * a `std::type_identity`, and the tests encode them, decode them back, or feed them bad text and
 * compare the error. The parse tests work on raw text instead, aiming at the pass that runs before
 * RapidJSON: its depth limit, its skipping of strings and its rewriting of numbers. No state is
 * shared between tests, but a value from a `ReusedParser` has to be read before that parser's next
 * call.
 */
#include <cmath>

#include <vusk_base/json/codec.hpp>
#include <vusk_base/json/message.hpp>
#include <vusk_base/json/value.hpp>

#include <gtest/gtest.h>

namespace json = vusk_base::json;

namespace demo {
enum class Mode { in_folder, files };
// The order of this array shows in the error text: an unknown word is answered with "expected one
// of `inFolder`, `files`", so reordering the entries changes a message that ReaderRefusals
// compares.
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
// Aggregate whose member order matters twice: the tests fill it by position, as in `{"x", 1,
// Mode::files, 5, {}, 1, "n"}`, and the defaults are what a decoded record keeps for keys that
// were left out.
struct Outer {
    std::string name;
    std::uint32_t count = 0;
    Mode mode = Mode::files;
    std::optional<std::uint64_t> size;
    std::vector<Inner> items;
    std::uint64_t limit = 200;
    std::optional<std::string> note;
};
// Supplies the words after "expected" when the JSON is of the wrong kind altogether: `[1]` gives
// "invalid type: sequence, expected struct Outer".
constexpr std::string_view json_name(std::type_identity<Outer>) { return "struct Outer"; }
// The three kinds of member differ when empty or missing. `size` is a plain field, so an empty one
// is still written as null; `limit` is always written but may be null or absent on reading, which
// leaves 200; `note` leaves no key at all when empty. The tuple's order is the order of the keys
// in the output.
constexpr auto json_fields(std::type_identity<Outer>) {
    return std::tuple{json::field("name", &Outer::name),   json::field("count", &Outer::count),
                      json::field("mode", &Outer::mode),   json::field("size", &Outer::size),
                      json::field("items", &Outer::items), json::optional("limit", &Outer::limit),
                      json::omit_empty("note", &Outer::note)};
}

// An enum with a payload, kept behind factories like the core's targets.
class Target {
public:
    enum class Kind { whole, folder };
    Target() = default;
    static Target whole() { return {}; }
    // The one way to give a Target a path. A default-built or `whole()` target keeps its path
    // empty, so two whole targets compare equal under the defaulted `==`.
    static Target folder(std::string path) {
        Target t;
        t.kind_ = Kind::folder;
        t.path_ = std::move(path);
        return t;
    }
    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    friend bool operator==(const Target&, const Target&) = default;

private:
    Kind kind_ = Kind::whole;
    std::string path_;
};
// Binds each kind to its word and to the factory that builds it, so reading goes through `whole()`
// and `folder()` rather than the private members. The first two strings are the keys of the object
// form. The order of the alternatives is the one listed in the unknown-variant message.
constexpr auto json_tagged(std::type_identity<Target>) {
    return json::tagged<Target>("kind", "path", &Target::kind, json::unit(Target::Kind::whole, "whole", &Target::whole),
                                json::with_payload(Target::Kind::folder, "folder", &Target::folder, &Target::path));
}
constexpr std::string_view json_name(std::type_identity<Target>) { return "adjacently tagged enum Target"; }

// Always the pair [name, size].
struct Pair {
    std::string name;
    std::int64_t size = 0;
    friend bool operator==(const Pair&, const Pair&) = default;
};
// Only the positions count here, as no key names are given. The object `{"name":"a","size":1}` is
// therefore refused with "expected a tuple of size 2".
constexpr auto json_tuple(std::type_identity<Pair>) { return std::tuple{&Pair::name, &Pair::size}; }

// A record that also reads as [a, b, c].
struct Options {
    std::vector<std::string> names;
    bool deep = false;
    std::uint32_t depth = 3;
};
// In the positional form this order decides which element goes where: `[["a"],true,4]` sets names,
// deep and depth. Inserting a member anywhere but at the end shifts the meaning of arrays already
// written.
constexpr auto json_fields(std::type_identity<Options>) {
    return std::tuple{json::omit_empty("names", &Options::names), json::omit_empty("deep", &Options::deep),
                      json::optional("depth", &Options::depth)};
}
constexpr bool json_also_positional(std::type_identity<Options>) { return true; }
constexpr std::string_view json_name(std::type_identity<Options>) { return "struct Options"; }

struct Shelf {
    std::array<std::uint64_t, 3> counts{};
    // An ordered map, so its entries are written sorted by key, whatever order they were inserted
    // in. That makes the encoded text predictable enough to compare.
    std::map<std::string, Pair, std::less<>> by_name;
    std::optional<Target> target;
};
constexpr auto json_fields(std::type_identity<Shelf>) {
    return std::tuple{json::field("counts", &Shelf::counts), json::field("byName", &Shelf::by_name),
                      json::omit_empty("target", &Shelf::target)};
}

// Keys that follow a message's data.
struct Tail {
    std::optional<std::uint64_t> revision;
};
constexpr auto json_fields(std::type_identity<Tail>) { return std::tuple{json::omit_empty("revision", &Tail::revision)}; }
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
        // A new writer for each case, because a Writer keeps appending to one string and `str()`
        // would otherwise hold the earlier cases too.
        json::Writer w;
        w.string(c.in);
        EXPECT_EQ(w.str(), c.out) << c.in;
    }
}

// Integral doubles keep ".0" so that they read back as floating point, while 18446744073709551615,
// the largest 64-bit unsigned value, must come out with all its digits and not pass through a
// double.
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
    // Widening 0.85f to double exposes the digits the float really holds. The element type picks
    // the shortest form, so converting to double before encoding changes the text.
    EXPECT_EQ(json::encode(std::vector<double>{static_cast<double>(0.85f)}), "[0.8500000238418579]");
}

TEST(JsonCodec, RecordRoundTripKeepsKeyOrder) {
    demo::Outer o{"x", 3, demo::Mode::in_folder, std::nullopt, {{-1, true}}, 7, std::nullopt};
    const auto text = json::encode(o);
    EXPECT_EQ(text, R"({"name":"x","count":3,"mode":"inFolder","size":null,"items":[{"dev":-1,"flag":true}],"limit":7})");
    auto back = json::decode_text<demo::Outer>(text);
    ASSERT_TRUE(back) << back.error();
    // Outer has no `operator==`, so the round trip is judged by encoding the result again.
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
    // The accepted text comes first. Each object below differs from it in one respect, so a
    // refusal can be put down to that difference and not to the absent `limit` and `note`.
    ASSERT_TRUE(json::decode_text<demo::Outer>(base_ok));
    // Two wordings are kept apart: a whole number outside the range is an "invalid value" (-1, or
    // 4294967296, one more than a u32 holds), while JSON of the wrong kind is an "invalid type",
    // and 1.5 for a count belongs there.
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
    // The null in the text did not overwrite the member: 200 is the default from the declaration
    // of Outer.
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
    // The depth counter reaches 513 at the bracket with offset 512, and the text is refused there,
    // before RapidJSON builds anything from it.
    const auto refused = json::parse(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "nesting deeper than 512 levels at offset 512");
    // Brackets inside strings do not count; the deepest value allowed (512 levels here) reads and is written back
    // unchanged.
    const std::string nested = std::string(json::MAX_DEPTH - 2, '[') + R"({"k":"[[[{{\"x\"","n":[1,2]})" +
                               std::string(json::MAX_DEPTH - 2, ']');
    // 510 opening brackets, the object and the array under "n" add up to 512 levels, exactly the
    // limit. The brackets in the string "k" would push the count past it if they were counted.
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
        // The parse itself has to succeed, so the refusal tested below comes from `read`.
        // 18446744073709551616 is one past the 64-bit range and arrives as a double, which is no
        // more a count than 1.0 or 1e2.
        auto doc = json::parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        std::uint64_t out = 0;
        EXPECT_EQ(json::read(doc->root(), out).has_value(), c.ok) << c.text;
    }
    auto twice = json::decode_text<demo::Inner>(R"({"dev":1,"flag":true,"dev":2})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "duplicate field `dev`");
}

// One parser for many lines: each answer is the document of its own text, whether that text fits in the reused
// scratch buffer or outgrows it, and refusals read as the one-shot parse words them.
TEST(JsonParse, AReusedParserAnswersEachTextOnItsOwn) {
    json::ReusedParser parser;
    const std::string big = R"({"pad":")" + std::string(300'000, 'p') + R"(","n":7})";
    const auto a = parser.parse(big);
    ASSERT_TRUE(a);
    // `**a` goes through the expected and then through the pointer it holds. Both members are
    // checked before the loop, since the next `parse` call destroys the document they belong to.
    EXPECT_EQ((**a)["pad"].GetStringLength(), 300'000u);
    EXPECT_EQ((**a)["n"].GetUint64(), 7u);
    for (const std::string_view text : {R"({"n":1})", R"([1,2,3] )", R"("x")"}) {
        const auto r = parser.parse(text);
        ASSERT_TRUE(r) << text;
        // The object check has to come first: RapidJSON's `HasMember` may only be called on an
        // object, and two of the three texts are not one.
        EXPECT_FALSE((*r)->IsObject() && (*r)->HasMember("pad")) << "nothing of an earlier text remains";
    }
    const auto n = parser.parse(R"({"n":2,"n":3})");
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)->MemberCount(), 2u) << "repeated keys are kept for the reader to refuse";
    for (const std::string_view bad : {R"({"n":1} x)", "{\"n\":", ""})
        EXPECT_EQ(parser.parse(bad).error(), json::parse(bad).error()) << bad;
    // A refusal must leave the parser usable. Each call rebuilds the document and its pool before
    // reading, so the good text that follows is not affected by the failed one.
    EXPECT_FALSE(parser.parse(std::string(600, '[') + std::string(600, ']')));
    EXPECT_TRUE(parser.parse(R"({"ok":true})"));
}

// The parse over the caller's own bytes answers what the copying parse answers, for documents and refusals alike,
// and ends the text with a NUL in place of the byte after it.
TEST(JsonParse, AParseInPlaceAnswersAsTheCopyingParse) {
    // Two parsers, because both answers are compared side by side and a parser's value dies with
    // its next call.
    json::ReusedParser copying;
    json::ReusedParser in_place;
    // The mix covers what the two routes could treat differently: escapes and surrogate pairs that
    // shrink when decoded in place, bytes that are not UTF-8, a NUL inside the text, numbers
    // rewritten before the parse, and several kinds of refusal.
    const std::string texts[] = {
        R"({"a":"x\"y\\z\u0041\n","b":[1,-2,3.5,18446744073709551615],"c":{"d":null,"e":true}})",
        R"({"k":"\u00e9\ud83d\ude00","k":2}  )",
        "{\"skipped\":\"\xff\xfe\",\"n\":1}\t\r",
        std::string("{\"n\":1}") + '\0' + " anything after a NUL",
        R"({"n":0e88,"m":184467440737095516157,"o":1.5e-325})",
        std::string(600, '[') + std::string(600, ']'),
        R"({"n":1} x)",
        R"({"s":"unclosed)",
        R"({"bad":"\x"})",
        "",
        "   ",
        R"("just a string")",
    };
    for (const auto& text : texts) {
        // Built anew for each text, since parsing in place decodes strings and rewrites numbers in
        // this buffer. The 33 extra bytes hold the NUL written at `text.size()` and cover the rest
        // of its sixteen-byte block, which RapidJSON may read.
        std::string buffer = text + "#" + std::string(32, '#');  // the byte after and its block are the caller's
        const auto a = copying.parse(text);
        const auto b = in_place.parse_in_place(buffer.data(), text.size());
        ASSERT_EQ(a.has_value(), b.has_value()) << text;
        // Holds for refused texts too, because the NUL is written before the parse starts.
        EXPECT_EQ(buffer[text.size()], '\0') << text;
        if (a)
            EXPECT_EQ(json::encode_value(**a), json::encode_value(**b)) << text;
        else
            EXPECT_EQ(a.error(), b.error()) << text;
    }
}

// Strings are passed over to their closing quote: escaped quotes and backslash runs inside them, and brackets
// after them, are judged where they really lie.
TEST(JsonParse, NestingIsCountedOutsideStringsOnly) {
    // One bracket more than the limit, so these would be refused even alone. Where a case opens
    // one array before them, the refusal falls on the 512th of them.
    const std::string over = std::string(json::MAX_DEPTH + 1, '[');
    struct Case {
        std::string text;
        std::optional<std::size_t> refused_at;  // none: not refused for depth
    };
    // The first number in each sum is the length of the prefix. `["a\"[[[", ` has 11 characters
    // and opens one level, so the 513th level opens at 11 + 511 = 522. An even run of backslashes
    // before a quote closes the string and an odd run does not. The last case shows that the depth
    // count goes by the given size and does not stop at a NUL.
    const Case cases[] = {
        {R"(["a\"[[[", )" + over, 11 + json::MAX_DEPTH - 1},
        {R"(["a\\", )" + over, 8 + json::MAX_DEPTH - 1},
        {R"(["a\\\"]", )" + over, 11 + json::MAX_DEPTH - 1},
        {R"(["\\\\)" + over, std::nullopt},  // all inside an unclosed string
        {"[\"" + over + "\"]", std::nullopt},
        {std::string("[\"nul\0[[\", ", 11) + over, 11 + json::MAX_DEPTH - 1},
    };
    for (const auto& c : cases) {
        const auto r = json::parse(c.text);
        // Compares both ways: a case with an offset must be refused for depth, and a case without
        // one may parse or fail, but not for depth. The unclosed string fails for its own reason.
        ASSERT_EQ(c.refused_at.has_value(), !r && r.error().starts_with("nesting")) << c.text;
        if (c.refused_at) {
            EXPECT_EQ(r.error(), "nesting deeper than 512 levels at offset " + std::to_string(*c.refused_at));
        }
    }
    // A NUL ends the text for the parse as it did before: what follows it is never read.
    EXPECT_TRUE(json::parse(std::string("{\"a\":1}\0 trailing", 17)));
    // Here the NUL falls inside a string, so the text ends before the closing quote and is
    // refused. In the line above it falls after a complete object.
    EXPECT_FALSE(json::parse(std::string("{\"a\":\"x\0y\"}", 11)));
}

// A zero with a large exponent or a long fraction once read as a huge number of either sign.
TEST(JsonParse, ZerosWithAScaleReadAsZero) {
    struct Case {
        std::string_view text;
        bool negative;
    };
    for (const auto& c : std::initializer_list<Case>{{"0E88", false},
                                                     {"-0e+300", true},
                                                     {"0.0e100", false},
                                                     {"0.000000000000000000000000000000", false},
                                                     {"-0.00000000000000000000000000000000e-99", true},
                                                     {"0e400", false}}) {
        const auto doc = json::parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        // The rewritten zero is "0.0" and not "0": `0E88` becomes `0.0` and one space. A plain 0
        // would be read as an integer and lose the floating-point form.
        ASSERT_TRUE(doc->root().IsDouble()) << c.text;
        EXPECT_EQ(doc->root().GetDouble(), 0.0) << c.text;
        // The sign needs its own check, as -0.0 == 0.0 holds and the comparison above cannot tell
        // them apart.
        EXPECT_EQ(std::signbit(doc->root().GetDouble()), c.negative) << c.text;
    }
    // Inside a document, next to numbers that are not zero, and with the offsets of a later error unchanged.
    const auto arr = json::parse("[0e99,-0.0E-400,0.5e3,10e-1,-0,1e-400]");
    ASSERT_TRUE(arr);
    // `-0` has neither fraction nor exponent, so it is left alone and comes back as the integer 0,
    // while `-0.0E-400` keeps its sign as -0.0. `1e-400` is not a zero as written, but lies too
    // far below the smallest double and becomes one.
    EXPECT_EQ(json::encode_value(arr->root()), "[0.0,-0.0,500.0,1.0,0,0.0]");
    // The second text spells out what the first is turned into: four characters stay four, so the
    // stray x is reported at the same offset.
    EXPECT_EQ(json::parse(R"({"a":0e99,"b":x})").error(), json::parse(R"({"a":0.0 ,"b":x})").error());
    // Malformed numbers stay malformed; zeros inside strings stay as written.
    for (const std::string_view bad : {"0.e5", "00e5", "0e", "-e5", "0e5.0", "0.0e5e5", "-", "[0e53-e1,2]",
                                    "[0,-0,1.5,-0e0e118.", "0e0e81", "-0.0e0E+5"})
        EXPECT_FALSE(json::parse(bad)) << bad;
    // Refused where a number of the same length would be: the zero is read before its tail.
    EXPECT_EQ(json::parse("[0e53-e1]").error(), json::parse("[1234-e1]").error());
    const auto text = json::parse(R"(["0e99"])");
    ASSERT_TRUE(text);
    EXPECT_EQ(json::text_of(text->root()[0]), "0e99");
}

// Found by fuzzing: long numbers went through RapidJSON's full-precision path to garbage or out of its tables.
// Found by fuzzing: a long number far below the smallest double overflowed RapidJSON's scaling.
TEST(JsonParse, NumbersFarBelowTheSmallestDoubleReadAsZero) {
    struct Case {
        std::string text;
        bool negative;
    };
    // What decides is the digits before the point, less the zeros that follow it, plus the
    // exponent; below -323 the number becomes zero. For 1.5e-325 that is 1 - 325 = -324, and for
    // 0.000000001e-330 it is -8 - 330 = -338. The last case has a positive exponent and still
    // falls short: -330 + 3 = -327.
    for (const auto& c : std::initializer_list<Case>{{"-2.2522222222222222222222222e-335", true},
                                                     {"1e-400", false},
                                                     {"0.000000001e-330", false},
                                                     {"123e-340", false},
                                                     {"1.5e-325", false},
                                                     {"-0.0000015777777777777777e-320", true},
                                                     {"1.5" + std::string(75, '7') + "e-331", false},
                                                     {"0." + std::string(472, '0') + "696", false},
                                                     {"-0." + std::string(330, '0') + "5e3", true}}) {
        const auto doc = json::parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(doc->root().GetDouble(), 0.0) << c.text;
        EXPECT_EQ(std::signbit(doc->root().GetDouble()), c.negative) << c.text;
    }
    // The smallest doubles still read as themselves.
    const auto tiny = json::parse("[4.9406564584124654e-324,2.2250738585072014e-308]");
    ASSERT_TRUE(tiny);
    EXPECT_GT(tiny->root()[0].GetDouble(), 0.0);
    EXPECT_EQ(tiny->root()[1].GetDouble(), 2.2250738585072014e-308);
    // The `1e-400` shrinks to a 0 with padding, and the second exponent stays behind it, so the
    // text is still malformed.
    EXPECT_FALSE(json::parse("[1e-400e5]"));
}

TEST(JsonParse, LongNumbersReadAsTheNearestDouble) {
    struct Case {
        std::string text;
        double value;
    };
    // Digits after the 20th significant one are read as zeros: 184467440737095516157 has 21 digits
    // and is read as 184467440737095516150, which makes no difference in a double. The largest
    // double stays untouched, as 1 digit plus exponent 308 gives 309, the highest sum let through.
    const Case cases[] = {{"184467440737095516157", 1.8446744073709552e20},
                          {"-1844674407370955161570", -1.8446744073709552e21},
                          {"18446744073709551615.7", 1.8446744073709552e19},
                          {"0.000" + std::string(40, '3'), 3.3333333333333333e-4},
                          {"1.7976931348623157e308", 1.7976931348623157e308}};
    for (const auto& c : cases) {
        const auto doc = json::parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_DOUBLE_EQ(doc->root().GetDouble(), c.value) << c.text;
    }
    // Every 64-bit integer stays whole.
    EXPECT_EQ(json::parse("18446744073709551615")->root().GetUint64(), 18446744073709551615ull);
    EXPECT_EQ(json::parse("-9223372036854775808")->root().GetInt64(), INT64_MIN);
    // Beyond any double: refused as too big, where the number starts.
    const std::string big = "[" + std::string(100, '3') + "e300]";
    // 100 digits and an exponent of 300 give 400, over the limit of 309, so the number is replaced
    // by `1e999` and padding. RapidJSON reports it where it starts, at offset 1, just after the
    // bracket.
    EXPECT_EQ(json::parse(big).error(), "Number too big to be stored in double. at offset 1");
    EXPECT_EQ(json::parse("[-" + std::string(100, '3') + "e300]").error(), "Number too big to be stored in double. at offset 1");
    // With no digit other than zero there is no magnitude to judge, so the text goes on unchanged
    // and RapidJSON refuses the second 0.
    EXPECT_FALSE(json::parse("[" + std::string(100, '0') + "e300]"));  // leading zeros stay malformed
}

TEST(JsonCodec, FormsWriteOnceAndReadBack) {
    demo::Shelf shelf;
    shelf.counts = {1, 2, 3};
    shelf.by_name = {{"b", {"x", -1}}, {"a", {"y", 2}}};
    shelf.target = demo::Target::folder("/p");
    const auto text = json::encode(shelf);
    EXPECT_EQ(text, R"({"counts":[1,2,3],"byName":{"a":["y",2],"b":["x",-1]},"target":{"kind":"folder","path":"/p"}})");
    auto back = json::decode_text<demo::Shelf>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->counts, shelf.counts);
    EXPECT_EQ(back->by_name, shelf.by_name);
    EXPECT_EQ(back->target, shelf.target);
    EXPECT_EQ(json::encode(demo::Target::whole()), R"({"kind":"whole"})");  // a unit alternative has no payload
}

TEST(JsonCodec, FormRefusalsAndAcceptances) {
    struct Case {
        std::string_view text;
        std::string_view error;  // empty: accepted
    };
    // The type travels as an empty `std::type_identity` value, so that the lambda can deduce T
    // from its first argument. An unexpected acceptance is compared as the word "accepted",
    // because `error()` may not be called on a result that holds a value.
    const auto check = [](auto type, std::initializer_list<Case> cases) {
        using T = typename decltype(type)::type;
        for (const auto& c : cases) {
            auto r = json::decode_text<T>(c.text);
            if (c.error.empty())
                EXPECT_TRUE(r) << c.text << ": " << r.error();
            else
                EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error) << c.text;
        }
    };
    // A payload may come before its kind, so the reader cannot depend on key order. A unit
    // alternative puts up with a null payload but not with a real one, and the array form needs
    // exactly its two elements where the kind has a payload.
    check(std::type_identity<demo::Target>{},
          {{R"({"kind":"folder","path":"/x"})", ""},
           {R"({"path":"/x","kind":"folder","other":1})", ""},
           {R"(["folder","/x"])", ""},
           {R"(["whole",null])", ""},
           {R"({"kind":"whole","path":null})", ""},
           {R"({"kind":{"whole":null}})", ""},
           {R"({"kind":"folder"})", "missing field `path`"},
           {R"({"path":"/x"})", "missing field `kind`"},
           {R"({"kind":"whole","kind":"whole"})", "duplicate field `kind`"},
           {R"({"kind":"whole","path":"/x"})", "invalid type: string \"/x\", expected unit variant"},
           {R"({"kind":"Folder","path":"/x"})", "unknown variant `Folder`, expected one of `whole`, `folder`"},
           {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
           {R"({"kind":"folder","path":5})", "invalid type: integer `5`, expected a string"},
           {R"(["folder","/x","y"])", "invalid length 3, expected adjacently tagged enum Target"},
           {R"("whole")", "invalid type: string \"whole\", expected adjacently tagged enum Target"}});
    check(std::type_identity<demo::Pair>{},
          {{R"(["a",1])", ""},
           {R"(["a"])", "invalid length 1, expected a tuple of size 2"},
           {R"({"name":"a","size":1})", "invalid type: map, expected a tuple of size 2"},
           {R"(["a","1"])", "invalid type: string \"1\", expected i64"}});
    // Fewer elements than members is fine, more is not. Null is taken for `depth`, which is
    // declared optional, but refused for `names`, which may be left out yet not be null.
    check(std::type_identity<demo::Options>{},
          {{R"([["a"],true,4])", ""},
           {R"([])", ""},
           {R"([["a"],true,null])", ""},
           {R"({"deep":true})", ""},
           {R"([["a"],true,4,1])", "invalid length 4, expected fewer elements in array"},
           {R"([null])", "invalid type: null, expected a sequence"},
           {R"("x")", "invalid type: string \"x\", expected struct Options"}});
    // A fixed-size array must match its length exactly. A repeated map key is refused like a
    // repeated member, but worded "duplicate entry" instead of "duplicate field".
    check(std::type_identity<demo::Shelf>{},
          {{R"({"counts":[1,2],"byName":{}})", "invalid length 2, expected an array of length 3"},
           {R"({"counts":{},"byName":{}})", "invalid type: map, expected an array of length 3"},
           {R"({"counts":[1,2,3],"byName":[]})", "invalid type: sequence, expected a map"},
           {R"({"counts":[1,2,3],"byName":{"a":["x",1],"a":["y",2]}})", "duplicate entry `a`"},
           {R"({"counts":[1,2,3],"byName":{"a":["x",1]},"target":null})", ""}});

    // The positional form keeps the defaults of what it leaves out.
    auto o = json::decode_text<demo::Options>(R"([["a"]])");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->names, std::vector<std::string>{"a"});
    EXPECT_FALSE(o->deep);
    EXPECT_EQ(o->depth, 3u);
}

TEST(JsonMessage, TheEnvelopeOfEveryChannel) {
    const demo::Inner inner{-2, true};
    EXPECT_EQ(json::message("verifying"), R"({"event":"verifying"})");
    EXPECT_EQ(json::message("item", inner), R"({"event":"item","data":{"dev":-2,"flag":true}})");
    EXPECT_EQ(json::message("id", std::string_view("a\"b")), R"({"event":"id","data":"a\"b"})");
    EXPECT_EQ(json::message("done", inner, demo::Tail{5}), R"({"event":"done","data":{"dev":-2,"flag":true},"revision":5})");
    // An empty revision is left out, so a tail with nothing to say yields the same text as the
    // call without a tail.
    EXPECT_EQ(json::message("done", inner, demo::Tail{}), R"({"event":"done","data":{"dev":-2,"flag":true}})");
    // A `std::reference_wrapper` is written as the record it refers to, so a caller can pass a
    // reference without the wrapper showing in the message.
    EXPECT_EQ(json::message("seen", std::cref(inner)), json::message("seen", inner));
}
