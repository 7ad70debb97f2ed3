/*
 * Checks rules that need no panel, window or event loop, mostly from tables of cases: which words
 * and menu ids count, what a refresher pass sends for a reading, and which command line means a
 * start at login. The refresh test plays the steps of set_enabled() and start_refresher() by hand,
 * using shown_for() for the added item and refresh_for() for each pass.
 */
#include "tray.hpp"

#include <gtest/gtest.h>


#include "lib.hpp"

namespace vusk_desktop_lib::tray {
namespace {

TEST(TrayWords, MatchExactlyThenByTheGoPrefix) {
    struct Case {
        std::string_view word;
        Action action;
    };
    // 3 + 28 = 31 bytes is the longest word accepted, and 3 + 29 = 32 is one too many. Both are
    // named variables because the table holds only views of them.
    const std::string go31 = "go-" + std::string(28, 'x');
    const std::string go32 = "go-" + std::string(29, 'x');
    for (const auto& c : std::initializer_list<Case>{{"open", Action::open},
                                                     {"scan", Action::scan},
                                                     {"activity", Action::activity},
                                                     {"settings", Action::settings},
                                                     {"quit", Action::quit},
                                                     {"go-", Action::go},
                                                     {"go-cleanup", Action::go},
                                                     {go31, Action::go},
                                                     {go32, Action::none},
                                                     {"Open", Action::none},
                                                     {"go", Action::none},
                                                     {"open ", Action::none},
                                                     {"close", Action::none},
                                                     {"", Action::none}})
        EXPECT_EQ(classify(c.word), c.action) << c.word;
    EXPECT_EQ(word_for_menu_id("tray-open"), "open");
    EXPECT_EQ(word_for_menu_id("tray-settings"), "settings");
    // "activity" is a word that act() knows but the item's menu does not offer, so its would-be id
    // gives nothing.
    EXPECT_EQ(word_for_menu_id("tray-activity"), std::nullopt);
}

TEST(TrayRefresh, SendsOnlyWhatDiffersFromWhatTheItemWasGiven) {
    // The total is fixed, so 10,000,000,000 used bytes are one percent. Used and free are given
    // separately, which lets a case change the gauge without the title or the other way round.
    const auto reading = [](std::uint64_t used, std::uint64_t free) {
        vusk_core::tree::VolumeInfo v;
        v.total = 1'000'000'000'000;
        v.used = used;
        v.free = free;
        return v;
    };
    const auto added = reading(434'000'000'000, 566'000'000'000);  // 43.4 % used, drawn exactly when added
    struct Case {
        std::string_view what;
        std::optional<vusk_core::tree::VolumeInfo> when_added;
        vusk_core::tree::VolumeInfo now;
        bool title;
        bool percent;
    };
    for (const auto& c : std::initializer_list<Case>{
             // The added gauge is the exact fraction: the first pass redraws it at the whole percent once.
             {"the same reading", added, added, false, true},
             {"a few bytes either way", added, reading(434'000'000'100, 565'999'999'900), false, true},
             {"the free text changes", added, reading(434'000'000'000, 560'000'000'000), true, true},
             {"the whole percent changes", added, reading(436'000'000'000, 566'000'000'000), false, true},
             {"both change", added, reading(500'000'000'000, 500'000'000'000), true, true},
             {"no reading when added", std::nullopt, added, true, true}}) {
        // The same pair of calls as adding the item and then making the first pass. A missing
        // reading leaves the title empty, so that case sends both parts.
        const auto refresh = refresh_for(shown_for(c.when_added), c.now);
        EXPECT_EQ(refresh.title.has_value(), c.title) << c.what;
        EXPECT_EQ(refresh.percent.has_value(), c.percent) << c.what;
    }
    // What a pass sends is then what the item shows, and the next pass over the same reading sends nothing.
    auto shown = shown_for(added);
    // 434 of 1,000 billion bytes is 43.4 %, sent as the whole number 43.
    EXPECT_EQ(*refresh_for(shown, added).percent, 43);
    const auto later = reading(500'000'000'000, 500'000'000'000);
    const auto first = refresh_for(shown, later);
    ASSERT_TRUE(first.title && first.percent);
    EXPECT_EQ(*first.percent, 50);
    // Does what the refresher does after sending: both parts now count as shown, so the same
    // reading has nothing left to send.
    shown = {*first.title, *first.percent};
    const auto second = refresh_for(shown, later);
    EXPECT_FALSE(second.title || second.percent);
}

// The argument has to match as a whole, so other case, an added value or a leading space does not
// count. It is also found in first place, where a program name usually stands.
TEST(AtLogin, CountsOnlyTheExactArgument) {
    struct Case {
        std::vector<std::string> args;
        bool at_login;
    };
    for (const auto& c : std::initializer_list<Case>{{{"Quindle", "--at-login"}, true},
                                                     {{"--at-login"}, true},
                                                     {{"Quindle"}, false},
                                                     {{"Quindle", "--AT-LOGIN"}, false},
                                                     {{"Quindle", "--at-login=1"}, false},
                                                     {{"Quindle", " --at-login"}, false}})
        EXPECT_EQ(launched_at_login(c.args), c.at_login) << c.args.back();
}

}  // namespace
}  // namespace vusk_desktop_lib::tray
