#include <vusk_base/text.hpp>

#include <gtest/gtest.h>

namespace text = vusk_base::text;

namespace {

TEST(Utf8, LossyReplacesEachInvalidSequenceAndTheCheckAgrees) {
    struct Case {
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
        EXPECT_EQ(text::is_utf8(c.in), c.in == c.out) << c.in;
    }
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
