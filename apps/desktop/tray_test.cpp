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
    EXPECT_EQ(word_for_menu_id("tray-activity"), std::nullopt);
}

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
