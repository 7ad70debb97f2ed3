#include <vusk_core/security/actions.hpp>

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_tools.hpp"

namespace actions = vusk_core::security::actions;
using vusk_test::TempDir;

TEST(ProtectionActions, ResetTakesOnlyPlainServiceAndClientNames) {
    TempDir tools;
    vusk_test::fake_tool(tools, "tccutil", "exit 0");
    EXPECT_EQ(actions::permission_reset("kTCCServiceCamera", "com.example.app"), std::nullopt);
    EXPECT_EQ(actions::permission_reset("Camera", "com.example.app"), std::nullopt);
    EXPECT_EQ(vusk_test::argv_of(tools, "tccutil"), "reset\nCamera\ncom.example.app\nreset\nCamera\ncom.example.app\n");
    const std::string before = vusk_test::argv_of(tools, "tccutil");
    for (auto [service, client] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"kTCCService", "a"}, {"Camera", ""}, {"Camera", "/Applications/X.app"}, {"Cam era", "a"},
             {"Camera", "-rf"}, {"-x", "a"}, {"Camera", ".hidden"}})
        EXPECT_EQ(actions::permission_reset(service, client), std::string(actions::CANNOT_RESET)) << service << client;
    EXPECT_EQ(vusk_test::argv_of(tools, "tccutil"), before);  // nothing more ran

    vusk_test::fake_tool(tools, "tccutil", "exit 1");
    EXPECT_EQ(actions::permission_reset("Camera", "a"), std::string(actions::RESET_REFUSED));
    vusk_test::absent_tool("tccutil");
    EXPECT_EQ(actions::permission_reset("Camera", "a"), "It could not be reset. No such file or directory");
}

TEST(ProtectionActions, LoginItemScriptEscapesQuotesAndBackslashesOnce) {
    EXPECT_EQ(actions::login_item_script("A \"B\" \\C"),
              "tell application \"System Events\" to delete (every login item whose name is \"A \\\"B\\\" \\\\C\")");
    TempDir tools;
    vusk_test::fake_tool(tools, "osascript", "exit 1");
    EXPECT_EQ(actions::login_item_remove("x"), std::string(actions::REMOVE_REFUSED));
    EXPECT_EQ(vusk_test::argv_of(tools, "osascript"),
              "-e\ntell application \"System Events\" to delete (every login item whose name is \"x\")\n");
    vusk_test::absent_tool("osascript");
    EXPECT_EQ(actions::login_item_remove("x"), "It could not be removed. No such file or directory");
}

TEST(ProtectionActions, UnloadTakesOnlyTheUsersOwnAgents) {
    TempDir tools;
    const vusk_core::platform::places::Override env({.home = "/home/user"});
    for (auto path : {"/home/user/Library/LaunchAgents/com.example.agent.plist",
                      "/home/user//Library/./LaunchAgents/com.example.agent.plist",
                      "/home/user/.config/autostart/x.desktop", "/home/user/.config/systemd/user/x.service"})
        EXPECT_TRUE(actions::is_own_agent(path)) << path;
    for (auto path : {"/home/user/Library/LaunchAgents/sub/a.plist", "/home/user/Library/LaunchAgents/../LaunchAgents/a.plist",
                      "/Library/LaunchAgents/a.plist", "/etc/xdg/autostart/a.desktop", "a.plist", ""})
        EXPECT_FALSE(actions::is_own_agent(path)) << path;
    EXPECT_EQ(actions::startup_unload("/Library/LaunchAgents/a.plist"), std::string(actions::NOT_OWN_AGENT));

    vusk_test::fake_tool(tools, "launchctl", "exit 3");
    EXPECT_EQ(actions::startup_unload("/home/user/Library/LaunchAgents/a.plist"), std::nullopt);
    EXPECT_EQ(vusk_test::argv_of(tools, "launchctl"),
              "bootout\ngui/" + std::to_string(::getuid()) + "\n/home/user/Library/LaunchAgents/a.plist\n");
    EXPECT_EQ(actions::startup_unload("/home/user/.config/autostart/x.desktop"), std::nullopt);
    vusk_test::absent_tool("launchctl");
    EXPECT_EQ(actions::startup_unload("/home/user/Library/LaunchAgents/a.plist"), std::nullopt);
}

TEST(ProtectionActions, UnloadStopsOnlyAUnitFileThatIsThereByItsPlainName) {
    TempDir tools, home;
    const vusk_core::platform::places::Override env({.home = home.path});
    const std::string units = home / ".config/systemd/user";
    vusk_test::write_file(units + "/sync.service", "[Service]\n");
    vusk_test::write_file(home / "Library/LaunchAgents/*.service", "");
    vusk_test::write_file(units + "/*.service", "");
    vusk_test::write_file(units + "/a?.service", "");
    std::filesystem::create_directories(units + "/folder.service");
    vusk_test::fake_tool(tools, "systemctl", "echo 'Access denied' >&2; exit 1");
    EXPECT_EQ(actions::startup_unload(units + "/sync.service"), "The agent could not be stopped. (Access denied)");
    EXPECT_EQ(vusk_test::argv_of(tools, "systemctl"), "--user\nstop\n--\nsync.service\n");
    vusk_test::fake_tool(tools, "systemctl", "exit 5");
    EXPECT_EQ(actions::startup_unload(units + "/sync.service"), std::nullopt);
    const std::string ran = vusk_test::argv_of(tools, "systemctl");

    struct Case {
        std::string plist;
        std::string want;
    } cases[] = {
        // A pattern would stop every loaded unit it matches.
        {home / "Library/LaunchAgents/*.service", std::string(actions::NOT_OWN_AGENT)},
        {units + "/*.service", std::string(actions::NOT_OWN_AGENT)},
        {units + "/a?.service", std::string(actions::NOT_OWN_AGENT)},
        {units + "/-x.service", std::string(actions::NOT_OWN_AGENT)},
        // No file there: a unit loaded from elsewhere is not the user's to stop here.
        {units + "/absent.service", std::string(actions::AGENT_NOT_STOPPED) + " (No such file or directory)"},
        {units + "/folder.service", std::string(actions::AGENT_NOT_STOPPED) + " (Is a directory)"},
    };
    for (const auto& c : cases) EXPECT_EQ(actions::startup_unload(c.plist), c.want) << c.plist;
    EXPECT_EQ(vusk_test::argv_of(tools, "systemctl"), ran);  // nothing more ran

    std::filesystem::create_symlink("/nowhere", units + "/linked.service");  // as `systemctl --user link` leaves
    EXPECT_EQ(actions::startup_unload(units + "/linked.service"), std::nullopt);
    EXPECT_EQ(vusk_test::argv_of(tools, "systemctl"), ran + "--user\nstop\n--\nlinked.service\n");

    vusk_test::write_file(tools / "broken", "not a program", 0644);
    vusk_core::platform::set_tool_path("systemctl", tools / "broken");
    const auto failed = actions::startup_unload(units + "/sync.service");
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->starts_with("The agent could not be stopped. (")) << *failed;
    vusk_core::platform::set_tool_path("systemctl", "/usr/bin/systemctl");
}
