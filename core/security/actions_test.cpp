/*
 * Runs permission resets, login item removal and agent unloading against fake tools in temporary
 * folders. A test installs a script under a tool's name, calls the action, then compares the
 * recorded arguments, one per line, with those expected. An empty result means success; a string
 * is the failure text shown to the user. Tool paths and roots outlast a single call, so tests mark
 * tools absent or set paths back before they end.
 */
#include <vusk_core/security/actions.hpp>

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <vusk_core/platform/roots.hpp>

#include "test_tools.hpp"

namespace actions = vusk_core::security::actions;
using vusk_test::TempDir;

TEST(ProtectionActions, ResetTakesOnlyPlainServiceAndClientNames) {
    TempDir tools;
    vusk_test::fake_tool(tools, "tccutil", "exit 0");
    EXPECT_EQ(actions::permission_reset("kTCCServiceCamera", "com.example.app"), std::nullopt);
    EXPECT_EQ(actions::permission_reset("Camera", "com.example.app"), std::nullopt);
    // Both spellings reach tccutil alike: "kTCCServiceCamera" loses its prefix and becomes
    // "Camera". The record grows with each run, so two calls leave the same three arguments twice.
    EXPECT_EQ(vusk_test::argv_of(tools, "tccutil"), "reset\nCamera\ncom.example.app\nreset\nCamera\ncom.example.app\n");
    // Kept to show that the refusals below happen before the tool is started; the returned text
    // alone would not prove that.
    const std::string before = vusk_test::argv_of(tools, "tccutil");
    // In order: a prefix with no name after it, an empty client, a path, a space inside a name, a
    // leading "-" that could be read as an option (client, then service), and a leading dot.
    for (auto [service, client] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"kTCCService", "a"}, {"Camera", ""}, {"Camera", "/Applications/X.app"}, {"Cam era", "a"},
             {"Camera", "-rf"}, {"-x", "a"}, {"Camera", ".hidden"}})
        EXPECT_EQ(actions::permission_reset(service, client), std::string(actions::CANNOT_RESET)) << service << client;
    EXPECT_EQ(vusk_test::argv_of(tools, "tccutil"), before);  // nothing more ran

    vusk_test::fake_tool(tools, "tccutil", "exit 1");
    EXPECT_EQ(actions::permission_reset("Camera", "a"), std::string(actions::RESET_REFUSED));
    // Both must be absent: flatpak is the fallback when tccutil is missing, so leaving it in place
    // could hide this error.
    vusk_test::absent_tool("tccutil");
    vusk_test::absent_tool("flatpak");
    EXPECT_EQ(actions::permission_reset("Camera", "a"), "It could not be reset. No such file or directory");
}

TEST(ProtectionActions, WithoutTccutilFlatpaksStoreForgetsTheAppsEntry) {
    TempDir tools;
    vusk_test::absent_tool("tccutil");
    vusk_test::fake_tool(tools, "flatpak", "exit 0");
    EXPECT_EQ(actions::permission_reset("kTCCServiceCamera", "org.gnome.Cheese"), std::nullopt);
    EXPECT_EQ(actions::permission_reset("location", "org.gnome.Maps"), std::nullopt);
    // One service name becomes two arguments, the store's table and the entry in it: the camera is
    // "camera" in "devices", while "location" names both. The "--" keeps what follows from being
    // read as options.
    EXPECT_EQ(vusk_test::argv_of(tools, "flatpak"), "permission-remove\n--\ndevices\ncamera\norg.gnome.Cheese\n"
                                                    "permission-remove\n--\nlocation\nlocation\norg.gnome.Maps\n");
    // A service the store has no table for, and a client that is no app id, run nothing.
    EXPECT_EQ(actions::permission_reset("kTCCServiceAddressBook", "org.a.B"), std::string(actions::CANNOT_RESET));
    // "background" itself is a known service, as the call after this one reaches flatpak with it,
    // so the refusal here comes from the client being a path.
    EXPECT_EQ(actions::permission_reset("background", "/usr/bin/x"), std::string(actions::CANNOT_RESET));
    // What the tool writes to its error stream ends up in brackets after the fixed sentence.
    vusk_test::fake_tool(tools, "flatpak", "echo 'error: No entry for org.a.B' >&2; exit 1");
    EXPECT_EQ(actions::permission_reset("background", "org.a.B"), "Flatpak did not remove it. (error: No entry for org.a.B)");
    vusk_test::absent_tool("flatpak");
}

TEST(ProtectionActions, LoginItemScriptEscapesQuotesAndBackslashesOnce) {
    // Each quote and each backslash gains exactly one backslash. Escaping quotes first and
    // backslashes in a second pass would double the ones just added and end the AppleScript string
    // early.
    EXPECT_EQ(actions::login_item_script("A \"B\" \\C"),
              "tell application \"System Events\" to delete (every login item whose name is \"A \\\"B\\\" \\\\C\")");
    TempDir tools;
    vusk_test::fake_tool(tools, "osascript", "exit 1");
    EXPECT_EQ(actions::login_item_remove("x"), std::string(actions::REMOVE_REFUSED));
    EXPECT_EQ(vusk_test::argv_of(tools, "osascript"),
              "-e\ntell application \"System Events\" to delete (every login item whose name is \"x\")\n");
    // There, but it cannot start.
    vusk_test::write_file(tools / "osascript", "not a program", 0644);
    // Mode 0644 has no execute bit. A tool that is present but cannot start is reported as a
    // failure; only an absent one leads to the autostart folders, as the next test shows.
    EXPECT_EQ(actions::login_item_remove("x"), "It could not be removed. Permission denied");
    vusk_test::absent_tool("osascript");
}

TEST(ProtectionActions, WithoutOsascriptALoginItemIsSwitchedOffInTheUsersFolder) {
    TempDir home, system;
    const vusk_core::platform::places::Override env({.home = home.path});
    vusk_core::platform::set_root("system", system.path);
    vusk_test::absent_tool("osascript");
    const std::string entry = system / "etc/xdg/autostart/clock.desktop";
    vusk_test::write_file(entry, "[Desktop Entry]\nName=Clock\nExec=/usr/bin/clock\n");
    EXPECT_EQ(actions::login_item_remove("Clock"), std::nullopt);
    // The system's entry must stay byte for byte as it was; the user's file of the same name
    // overrides it with Hidden=true.
    EXPECT_EQ(vusk_test::read_all(entry), "[Desktop Entry]\nName=Clock\nExec=/usr/bin/clock\n");
    const std::string shadow = vusk_test::read_all(home / ".config/autostart/clock.desktop");
    EXPECT_NE(shadow.find("Hidden=true"), std::string::npos) << shadow;
    // A name that no entry has is success, since there is nothing left to switch off.
    EXPECT_EQ(actions::login_item_remove("Nothing of that name"), std::nullopt);
    vusk_core::platform::set_root("system", "");
}

TEST(ProtectionActions, UnloadTakesOnlyTheUsersOwnAgents) {
    TempDir tools;
    const vusk_core::platform::places::Override env({.home = "/home/user"});
    // The check works on the path's text, for nothing here creates these files. A doubled slash
    // and a "." step are accepted as the same folder.
    for (auto path : {"/home/user/Library/LaunchAgents/com.example.agent.plist",
                      "/home/user//Library/./LaunchAgents/com.example.agent.plist",
                      "/home/user/.config/autostart/x.desktop", "/home/user/.config/systemd/user/x.service"})
        EXPECT_TRUE(actions::is_own_agent(path)) << path;
    // A subfolder is refused, and so is any ".." step, even one that leads back to the right
    // folder.
    for (auto path : {"/home/user/Library/LaunchAgents/sub/a.plist", "/home/user/Library/LaunchAgents/../LaunchAgents/a.plist",
                      "/Library/LaunchAgents/a.plist", "/etc/xdg/autostart/a.desktop", "a.plist", ""})
        EXPECT_FALSE(actions::is_own_agent(path)) << path;
    vusk_test::absent_tool("launchctl");
    // With launchctl absent, an agent of the user's own would give success, as the end of this
    // test shows, so this refusal can only come from the path check.
    EXPECT_EQ(actions::startup_unload("/Library/LaunchAgents/a.plist"), std::string(actions::NOT_OWN_ITEM));

    // Exit status 3 from bootout still counts as success.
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
    // The files with pattern names really exist, so their refusal below is due to the name and not
    // to a missing file.
    vusk_test::write_file(home / "Library/LaunchAgents/*.service", "");
    vusk_test::write_file(units + "/*.service", "");
    vusk_test::write_file(units + "/a?.service", "");
    std::filesystem::create_directories(units + "/folder.service");
    vusk_test::fake_tool(tools, "systemctl", "echo 'Access denied' >&2; exit 1");
    EXPECT_EQ(actions::startup_unload(units + "/sync.service"), "The agent could not be stopped. (Access denied)");
    EXPECT_EQ(vusk_test::argv_of(tools, "systemctl"), "--user\nstop\n--\nsync.service\n");
    // Status 5 is taken as success, while status 1 above was a failure.
    vusk_test::fake_tool(tools, "systemctl", "exit 5");
    EXPECT_EQ(actions::startup_unload(units + "/sync.service"), std::nullopt);
    const std::string ran = vusk_test::argv_of(tools, "systemctl");

    // `plist` is whatever path goes to startup_unload, here unit files too. "-x.service" is never
    // created yet gets NOT_OWN_ITEM, so the name is judged before the file is looked for.
    struct Case {
        std::string plist;
        std::string want;
    } cases[] = {
        // A pattern would stop every loaded unit it matches.
        {home / "Library/LaunchAgents/*.service", std::string(actions::NOT_OWN_ITEM)},
        {units + "/*.service", std::string(actions::NOT_OWN_ITEM)},
        {units + "/a?.service", std::string(actions::NOT_OWN_ITEM)},
        {units + "/-x.service", std::string(actions::NOT_OWN_ITEM)},
        // No file there: a unit loaded from elsewhere is not the user's to stop here.
        {units + "/absent.service", std::string(actions::AGENT_NOT_STOPPED) + " (No such file or directory)"},
        {units + "/folder.service", std::string(actions::AGENT_NOT_STOPPED) + " (Is a directory)"},
    };
    for (const auto& c : cases) EXPECT_EQ(actions::startup_unload(c.plist), c.want) << c.plist;
    EXPECT_EQ(vusk_test::argv_of(tools, "systemctl"), ran);  // nothing more ran

    // The link's target need not exist: the link itself counts as the unit file, and its own name
    // is what gets stopped.
    std::filesystem::create_symlink("/nowhere", units + "/linked.service");  // as `systemctl --user link` leaves
    EXPECT_EQ(actions::startup_unload(units + "/linked.service"), std::nullopt);
    EXPECT_EQ(vusk_test::argv_of(tools, "systemctl"), ran + "--user\nstop\n--\nlinked.service\n");

    vusk_test::write_file(tools / "broken", "not a program", 0644);
    vusk_core::platform::set_tool_path("systemctl", tools / "broken");
    const auto failed = actions::startup_unload(units + "/sync.service");
    // Stops the test here if there is no message, because the next line dereferences it.
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->starts_with("The agent could not be stopped. (")) << *failed;
    vusk_core::platform::set_tool_path("systemctl", "/usr/bin/systemctl");
}
