/*
 * Table-driven checks of the text helpers, most of them pairs of input and expected output written
 * as raw bytes, so the results do not depend on the encoding of the source. Beyond the single
 * values they hold relations between functions: the UTF-8 check must agree with the lossy
 * conversion, and printable output must be valid UTF-8 without line breaks or NULs. A failing case
 * prints its input, which tells the rows of a table apart.
 */
#include <vusk_base/text.hpp>

#include <gtest/gtest.h>

#include <string>

namespace text = vusk_base::text;

namespace {

TEST(Utf8, LossyReplacesEachInvalidSequenceAndTheCheckAgrees) {
    struct Case {
        // A view made from a plain literal ends at its first NUL, so a row with an embedded NUL
        // would be cut short here.
        std::string_view in, out;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"", ""},
             {"plain", "plain"},
             {"caf\xc3\xa9", "caf\xc3\xa9"},
             {"a\xffz", "a\xef\xbf\xbdz"},
             {"\xe2\x82", "\xef\xbf\xbd"},              // truncated sequence: one replacement
             {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong: each byte replaced
             {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
             {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
             {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},                          // U+10FFFF, the last scalar
             {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past it
             {"ok\xe2\x82z", "ok\xef\xbf\xbdz"},  // a cut sequence inside text
         }) {
        EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
        // The expected answer comes from the table itself: input is valid exactly when the
        // conversion leaves it unchanged. A new row therefore needs no separate flag.
        EXPECT_EQ(text::is_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Printable, OutsideTextStaysOneLineInASentenceAndReadsAsItWas) {
    using namespace std::string_literals;
    struct Case {
        // Owning strings let a row use the s suffix, which keeps the full length of "x\0y" at
        // three bytes.
        std::string in, out;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"", ""},
             {"/home/ana/Report 2.pdf", "/home/ana/Report 2.pdf"},
             {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // letters and signs stand as they are
             {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
             {"x\0y"s, "x\\0y"},  // a NUL no longer ends the sentence early for a C reader
             {"\x1b[31mred", "\\u001b[31mred"},
             {"del\x7f", "del\\u007f"},
             {"c1\xc2\x85", "c1\\u0085"},  // NEL, a line break of Unicode
             {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
             {"bad\xff", "bad\xef\xbf\xbd"},
         }) {
        const auto shown = text::printable(c.in);
        EXPECT_EQ(shown, c.out) << c.in;
        EXPECT_TRUE(text::is_utf8(shown));
        // The NUL is appended to a std::string because a plain literal passed as a C string would
        // end before it and the search would miss it.
        EXPECT_EQ(shown.find_first_of("\n\r"s + '\0'), std::string::npos);
    }
}

TEST(Trim, TakesOffTheBlanksItIsGivenAtBothEndsOnly) {
    EXPECT_EQ(text::trim("  \t name = x \r\n"), "name = x");
    EXPECT_EQ(text::trim(" \t\n\v\f\r"), "");
    EXPECT_EQ(text::trim(""), "");
    EXPECT_EQ(text::trim("\r\n value \n", " \t"), "\r\n value \n");  // HTTP's blanks only
    // The two bytes of the accented letter, C3 89, must come through untouched, as only A to Z are
    // changed.
    EXPECT_EQ(text::ascii_lower("Content-Type: \xc3\x89T\xc3\x89"), "content-type: \xc3\x89t\xc3\x89");
}

TEST(SplitNonempty, GivesThePartsBetweenSeparatorsWithoutEmptyOnes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(text::split_nonempty("/usr/share:/usr/local/share", ':'), (V{"/usr/share", "/usr/local/share"}));
    // Leading, doubled and trailing separators each yield an empty part that is dropped.
    EXPECT_EQ(text::split_nonempty("::a::b:", ':'), (V{"a", "b"}));
    EXPECT_EQ(text::split_nonempty("GNOME", ':'), (V{"GNOME"}));
    EXPECT_TRUE(text::split_nonempty("", ':').empty());
    EXPECT_TRUE(text::split_nonempty(":::", ':').empty());
}

TEST(GlobMatch, FollowsTheMatcherRules) {
    struct Case {
        std::string_view pattern, text;
        bool match;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"a*", "a*b", true},
             {"*.LOG", "x.log", false},
             {"*.log", "x.log", true},
             {"", "", true},
             {"*", "", true},
             {"?", "", false},
             {"a?c", "a/c", true},
             {"?x", "\xC3\xA9x", true},  // one '?' for a two-byte character
             {"??x", "\xC3\xA9x", false},
             {"*/node_modules", "/home/me/app/node_modules", true},
             {"*/node_modules", "/home/me/app/node_modules/x", false},
             {"a*b*c", "aXbYbZc", true},
             {"a*b*c", "aXbYbZ", false},
             {"abc", "ab", false},
             {"ab", "abc", false},
             {"*a", "banana", true},
             {"**", "x/y", true},
         })
        EXPECT_EQ(text::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
