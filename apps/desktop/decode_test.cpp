/*
 * Feeds argument bodies to decode_args with the args structs of real commands and compares the
 * outcome with the exact text. The expected strings therefore fix the wording of the JSON readers
 * and of the structs' own readers as well as that of the decode layer. Refusals come first, then
 * the forms that must be accepted and the values they decode to.
 */
#include "decode.hpp"

#include <gtest/gtest.h>

#include "commands/scan.hpp"
#include "commands/system.hpp"

using namespace vusk_desktop_lib;
using commands::scan::ScanStartArgs;

namespace {

// Folds both outcomes into one string, so that accepted bodies can stand in the same table as
// refused ones.
template <class Args>
std::string refusal(std::string_view name, std::optional<std::string> text) {
    auto r = decode::decode_args<Args>(name, text);
    return r ? std::string("decoded") : r.error();
}

}  // namespace

TEST(Decode, RefusalTextsOfTheFrameworkLayer) {
    struct Case {
        // nullopt stands for a raw byte body, which is refused differently from an empty text.
        std::optional<std::string> args;
        std::string_view expected;
    };
    // Valid halves of a body. Most rows join one of them to a broken or missing other part, so the
    // refusal can have only one cause.
    const std::string target = R"("target":{"kind":"home"})";
    const std::string channel = R"("onEvent":"__CHANNEL__:4")";
    // Fields are decoded in declaration order and the first failure wins: the empty text lacks
    // onEvent too, yet only target is named. A null for options as a whole counts as absent, while
    // inside it exclusions and crossVolumes refuse null and countHardlinksOnce takes it. The last
    // row lacks its closing brace: 1 + 24 + 1 + 25 characters put the error at offset 51, the end
    // of the text. That message has no command name because decode_args returns a parse error
    // unwrapped.
    for (const auto& c : std::initializer_list<Case>{
             {"{" + channel + "}",
              "invalid args `target` for command `scan_start`: command scan_start missing required key target"},
             {"", "invalid args `target` for command `scan_start`: command scan_start missing required key target"},
             {R"({"target":null,)" + channel + "}",
              "invalid args `target` for command `scan_start`: invalid type: null, expected adjacently tagged enum "
              "ScanTarget"},
             {std::nullopt,
              "invalid args `target` for command `scan_start`: command scan_start expected a value for key target but "
              "the IPC call used a bytes payload"},
             {"{" + target + R"(,"onEvent":"__CHANNEL__:x"})",
              "invalid args `onEvent` for command `scan_start`: invalid channel value `__CHANNEL__:x`, expected a "
              "string in the `__CHANNEL__:ID` format"},
             {"{" + target + R"(,"onEvent":4})",
              "invalid args `onEvent` for command `scan_start`: invalid type: integer `4`, expected a string"},
             {"{" + target + "}",
              "invalid args `onEvent` for command `scan_start`: command scan_start missing required key onEvent"},
             {"{" + target + R"(,"options":null,)" + channel + "}", "decoded"},
             {"{" + target + R"(,"options":{"exclusions":null},)" + channel + "}",
              "invalid args `options` for command `scan_start`: invalid type: null, expected a sequence"},
             {"{" + target + R"(,"options":{"crossVolumes":null},)" + channel + "}",
              "invalid args `options` for command `scan_start`: invalid type: null, expected a boolean"},
             {"{" + target + R"(,"options":{"countHardlinksOnce":null,"other":1},)" + channel + "}", "decoded"},
             {"{" + target + R"(,"options":{"crossVolumes":true,"crossVolumes":false},)" + channel + "}",
              "invalid args `options` for command `scan_start`: duplicate field `crossVolumes`"},
             {"{" + target + R"(,"options":[[],false,null,1],)" + channel + "}",
              "invalid args `options` for command `scan_start`: invalid length 4, expected fewer elements in array"},
             {"{" + target + R"(,"options":"x",)" + channel + "}",
              "invalid args `options` for command `scan_start`: invalid type: string \"x\", expected struct ScanArgs"},
             {R"({"target":{"kind":"folder"},)" + channel + "}",
              "invalid args `target` for command `scan_start`: missing field `path`"},
             {R"({"target":{"path":"/x"},)" + channel + "}",
              "invalid args `target` for command `scan_start`: missing field `kind`"},
             {R"({"target":{"kind":"Folder","path":"/x"},)" + channel + "}",
              "invalid args `target` for command `scan_start`: unknown variant `Folder`, expected one of `entireMac`, "
              "`home`, `folder`"},
             {R"({"target":{"kind":"home","kind":"home"},)" + channel + "}",
              "invalid args `target` for command `scan_start`: duplicate field `kind`"},
             {R"({"target":["folder","/x","y"],)" + channel + "}",
              "invalid args `target` for command `scan_start`: invalid length 3, expected adjacently tagged enum "
              "ScanTarget"},
             {R"({"target":"home",)" + channel + "}",
              "invalid args `target` for command `scan_start`: invalid type: string \"home\", expected adjacently "
              "tagged enum ScanTarget"},
             {"{" + target + "," + channel, "Missing a comma or '}' after an object member. at offset 51"},
         })
        EXPECT_EQ(refusal<ScanStartArgs>("scan_start", c.args), c.expected) << c.args.value_or("<bytes>");
}

TEST(Decode, WrongTypesAreNamedTheWayTheReaderNamesThem) {
    using commands::system::NodeArgs;
    struct Case {
        std::string args;
        std::string_view cause;
    };
    // An integer outside the range is an invalid value, anything that is not an integer an invalid
    // type. 4294967296 is 2 to the power 32, one more than a u32 can hold; the string "5" is not
    // converted.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"id":"5"})", "invalid type: string \"5\", expected u32"},
             {R"({"id":-1})", "invalid value: integer `-1`, expected u32"},
             {R"({"id":4294967296})", "invalid value: integer `4294967296`, expected u32"},
             {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u32"},
             {R"({"id":null})", "invalid type: null, expected u32"},
             {R"({"id":[1]})", "invalid type: sequence, expected u32"},
         })
        EXPECT_EQ(refusal<NodeArgs>("reveal_in_finder", c.args),
                  "invalid args `id` for command `reveal_in_finder`: " + std::string(c.cause))
            << c.args;
}

TEST(Decode, DefaultsAndAcceptedForms) {
    // The options come as an array, matched to the fields by position: the list goes to
    // exclusions, true to cross_volumes, and the third element is missing. The keys are out of
    // declaration order and target has an unknown one, neither of which may matter.
    auto a = decode::decode_args<ScanStartArgs>(
        "scan_start", R"({"options":[["*.tmp"],true],"target":{"path":"/x","kind":"folder","extra":1},"onEvent":"__CHANNEL__:12"})");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->target.kind(), vusk_core::scan::ScanTarget::Kind::Folder);
    EXPECT_EQ(a->target.path(), "/x");
    ASSERT_TRUE(a->options);
    EXPECT_EQ(a->options->exclusions, std::vector<std::string>{"*.tmp"});
    EXPECT_TRUE(a->options->cross_volumes);
    EXPECT_TRUE(a->options->count_hardlinks_once);  // absent: true
    // Decoding yields only the id; no host is needed until bind_channels runs.
    EXPECT_EQ(a->on_event.id(), 12u);

    // Here the target is in its array form, kind first and then a null path. The unknown key x is
    // ignored, since decode_args looks up only the declared names.
    auto b = decode::decode_args<ScanStartArgs>("scan_start",
                                                R"({"target":["home",null],"onEvent":"__CHANNEL__:1","x":null})");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->target.kind(), vusk_core::scan::ScanTarget::Kind::Home);
    EXPECT_FALSE(b->options.has_value());

    // No parameters: any body, even a byte body, decodes.
    EXPECT_TRUE(decode::decode_args<decode::NoArgs>("scan_cancel", std::nullopt));
    // With no fields declared, decode_args returns before it looks at the text, so even invalid
    // JSON is not parsed.
    EXPECT_TRUE(decode::decode_args<decode::NoArgs>("scan_cancel", "not json"));

    // Findings are any JSON value, null included, kept as compact text in their key order.
    using commands::scan::SaveFindingsArgs;
    // The spaces in the input must vanish, while b stays ahead of a: the text is encoded anew but
    // the keys are not sorted.
    auto f = decode::decode_args<SaveFindingsArgs>("save_findings", R"({"rootPath":"/r","findings":{ "b" : [1, 2.5, "x"], "a" : null }})");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->findings.text, R"({"b":[1,2.5,"x"],"a":null})");
    auto n = decode::decode_args<SaveFindingsArgs>("save_findings", R"({"rootPath":"/r","findings":null})");
    ASSERT_TRUE(n);
    // The null has to reach the reader. Had decode_args skipped it as an absent value, the text
    // would be empty.
    EXPECT_EQ(n->findings.text, "null");
}
