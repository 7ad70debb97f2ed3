/*
 * Tests that run the Settings and menu-bar commands against a fake shell held by a test app. The
 * commands get their outcome from results preset in the fake, and the tests then check the reply's
 * wording and what the fake recorded. One test leaves the shell unset to show what a host without
 * windows answers.
 */
#include "settings_window.hpp"

#include <gtest/gtest.h>

#include <quindle_fw/runtime.hpp>

#include "../shell.hpp"
#include "../test_support.hpp"

namespace vusk_desktop_lib::commands::settings_window {
namespace {

// Answers with whatever result a test puts in settings or menu_bar, both success until changed,
// and records the other calls it gets.
struct FakeShell final : Shell {
    std::expected<void, std::string> settings = {};
    std::expected<void, std::string> menu_bar = {};
    std::vector<std::string> acts;
    int hidden = 0;
    // Empty until set_menu_bar runs, so a call with false differs from no call at all.
    std::optional<bool> asked;

    std::expected<void, std::string> show_settings_window() override { return settings; }
    std::expected<void, std::string> set_menu_bar(bool enabled) override {
        asked = enabled;
        return menu_bar;
    }
    void tray_act(std::string word) override { acts.push_back(std::move(word)); }
    void hide_popover() override { ++hidden; }
};

TEST(SettingsWindowCommands, WordTheShellsFailures) {
    test_support::TestApp fixture;
    FakeShell shell;
    fixture.app.shell = &shell;
    EXPECT_TRUE(open_settings_window(fixture.app));
    shell.settings = std::unexpected("the display is gone");
    auto failed = open_settings_window(fixture.app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "io");
    EXPECT_EQ(failed.error().message(), "Quindle could not open Settings: the display is gone");

    EXPECT_TRUE(menu_bar_set(fixture.app, {true}));
    EXPECT_EQ(shell.asked, true);
    shell.menu_bar = std::unexpected("receiving on a closed channel");
    auto refused = menu_bar_set(fixture.app, {false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "engine");
    EXPECT_EQ(refused.error().message(), "The menu bar item could not be changed: receiving on a closed channel");
}

TEST(SettingsWindowCommands, CloseOnlyHidesThePopoverAndOtherWordsGoToTheTray) {
    test_support::TestApp fixture;
    FakeShell shell;
    fixture.app.shell = &shell;
    // The words are not checked against a list: "nonsense" gets the same null reply as "open".
    for (std::string_view word : {"close", "open", "nonsense"})
        EXPECT_EQ(menu_bar_action(fixture.app, {std::string(word)})->text, "null");
    EXPECT_EQ(shell.hidden, 1);
    EXPECT_EQ(shell.acts, (std::vector<std::string>{"open", "nonsense"}));
}

TEST(SettingsWindowCommands, WithoutWindowsTheyAnswerPlainly) {
    test_support::TestApp fixture;
    EXPECT_EQ(open_settings_window(fixture.app).error().message(),
              "Quindle could not open Settings: this host has no windows");
    // With no shell, opening Settings is an error but a popover button is quietly accepted.
    EXPECT_TRUE(menu_bar_action(fixture.app, {"open"}));
}

}  // namespace
}  // namespace vusk_desktop_lib::commands::settings_window
