/*
 * Pins the exact wording of the notices, the shortening of name lists and the cleaning of text
 * before it is sent. All three tests walk a table of cases and print the input or title of a
 * failing one. They work on plain strings and need no notification server.
 */
#include "notices.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "notify.hpp"

namespace vusk_desktop_lib::watch {
namespace {

// Pairs singular with plural titles. With a count of 3 the passed name must not appear, and a path
// that ends in a slash leaves the title without a file name instead of failing.
TEST(WatchNotices, TitlesBodiesAndRoutes) {
    struct Case {
        Notice notice;
        std::string_view title, body, route;
    };
    const std::vector<std::string> one{"Zed"}, two{"Alpha", "Beta"};
    // The sizes are decimal and rounded to one place: 2,450,000,000 bytes read as 2.5 GB, while
    // 999 stays in bytes.
    for (const auto& c : std::initializer_list<Case>{
             {login_item_notice(1, "com.example.agent"), "A new login item: com.example.agent",
              "It starts by itself when you log in. Review it in Protection.", "protection"},
             {login_item_notice(3, "first"), "3 new login items",
              "It starts by itself when you log in. Review it in Protection.", "protection"},
             {malware_notice(1, "/home/u/Downloads/evil.dmg", "Bluefox"), "Known malware in Downloads: evil.dmg",
              "It matches Quindle's signature for Bluefox. Do not open it; remove it in Protection.", "protection"},
             {malware_notice(2, "/home/u/Downloads/a", "Adload"), "2 downloads matched known malware",
              "It matches Quindle's signature for Adload. Do not open it; remove it in Protection.", "protection"},
             {malware_notice(1, "/home/u/Downloads/", "X"), "Known malware in Downloads: ",
              "It matches Quindle's signature for X. Do not open it; remove it in Protection.", "protection"},
             {junk_notice(2'000'000'000), "2.0 GB of junk that rebuilds itself",
              "Caches, logs and build files. Review and clean them in Cleanup.", "cleanup"},
             {junk_notice(2'450'000'000), "2.5 GB of junk that rebuilds itself",
              "Caches, logs and build files. Review and clean them in Cleanup.", "cleanup"},
             {junk_notice(999), "999 bytes of junk that rebuilds itself",
              "Caches, logs and build files. Review and clean them in Cleanup.", "cleanup"},
             {update_notice(one), "An update for Zed", "Zed. Update them from Applications.", "applications"},
             {update_notice(two), "2 app updates are available", "Alpha and Beta. Update them from Applications.",
              "applications"},
         }) {
        EXPECT_EQ(c.notice.title, c.title);
        EXPECT_EQ(c.notice.body, c.body) << c.title;
        EXPECT_EQ(c.notice.route, c.route) << c.title;
    }
}

// Three names are still written out in full; the fourth is where counting starts, giving "A, B and
// 2 more".
TEST(WatchNotices, NameListShortensFromFourNames) {
    struct Case {
        std::vector<std::string> names;
        std::string_view text;
    };
    for (const auto& c : std::initializer_list<Case>{{{"A"}, "A"},
                                                     {{"A", "B"}, "A and B"},
                                                     {{"A", "B", "C"}, "A, B and C"},
                                                     {{"A", "B", "C", "D"}, "A, B and 2 more"},
                                                     {{"A", "B", "C", "D", "E"}, "A, B and 3 more"}})
        EXPECT_EQ(name_list(c.names), c.text) << c.names.size();
}

// Runs server_text with and without markup. The title is expected unescaped in both modes.
TEST(WatchNotices, OutsideTextLosesControlsAndIsEscapedOnlyForMarkupServers) {
    struct Case {
        std::string title, body;
        bool markup;
        std::string_view sent_title, sent_body;
    };
    // Removing the escape byte leaves the printable "[31m" behind, and an invalid byte 0xFF comes
    // out as U+FFFD. The "\x85" "end" literal is split because a hex escape would otherwise take
    // the "e" as one more digit. The é starts with 0xC3 and must survive the filter for C1
    // controls.
    for (const auto& c : std::initializer_list<Case>{
             {"A new login item: evil\nfake line", "for <b>x</b> & y\x07", false, "A new login item: evilfake line",
              "for <b>x</b> & y"},
             {"t\x1b[31m", "for <b>x</b> & y", true, "t[31m", "for &lt;b&gt;x&lt;/b&gt; &amp; y"},
             {"c1\xc2\x85" "end", "caf\xc3\xa9\t", true, "c1end", "caf\xc3\xa9"},
             {"bad\xff", "ok", false, "bad\xef\xbf\xbd", "ok"},
         }) {
        const auto sent = server_text(c.title, c.body, c.markup);
        EXPECT_EQ(sent.title, c.sent_title) << c.title;
        // Printed with the unsent body, so a failure shows which input was cleaned wrongly.
        EXPECT_EQ(sent.body, c.sent_body) << c.body;
    }
}

}  // namespace
}  // namespace vusk_desktop_lib::watch
