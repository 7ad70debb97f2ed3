/*
 * Writes autostart entries into a temporary home and checks which of them list_candidates reports
 * and what read_startup reads from them. Each test builds a Home first, so the folder handed in
 * and the core's own lookups see the same temporary tree. The results are compared with the core's
 * protection listing and its desktop entry parser as well as with fixed strings.
 */
#include "startup.hpp"

#include "../commands/system.hpp"

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <vusk_core/platform/desktop_entry.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>

namespace vusk_desktop_lib::watch {
namespace {

namespace persistence = vusk_core::security::persistence;
namespace places = vusk_core::platform::places;

// Member order matters: home is derived from root, and env uses both. The system root moves into
// the temporary folder too, so the machine's own startup items stay out of the counts.
struct Home {
    vusk_test::TempDir root{"/tmp/watch_startup_XXXXXX"};
    std::string home = root.path + "/home";
    places::Override env{{.home = home, .config_dirs = root.path + "/xdg"}};
    Home() { vusk_core::platform::set_root("system", root.path + "/system"); }
    ~Home() { vusk_core::platform::set_root("system", ""); }
    [[nodiscard]] std::string autostart() const { return home + "/.config/autostart"; }
    [[nodiscard]] Folder user_folder() const { return {autostart(), persistence::Kind::agent, persistence::Scope::user, Format::desktop}; }
};

TEST(WatchStartup, ReadsAnAutostartEntryAsTheProtectionListDoes) {
    Home h;
    // Two entry groups (the later adds to the first), an escaped Name and a field code inside a word.
    vusk_test::write_file(h.autostart() + "/sync.desktop",
                          "[Desktop Entry]\nName=Old name\nExec=/bin/old\n[Desktop Action quit]\nName=Quit\nExec=/bin/q\n"
                          "[Desktop Entry]\nName=Sync\\sTool\nExec=\"/opt/sy%fnc/run\" --quiet %U\n");
    const auto candidates = list_candidates(h.user_folder());
    ASSERT_EQ(candidates.size(), 1u);
    const auto facts = read_startup(candidates[0]);
    // The later entry group replaces Name and Exec, the action group's Name=Quit does not count,
    // \s becomes a space, and dropping %f from sy%fnc leaves sync.
    EXPECT_EQ(facts.name, "Sync Tool");
    EXPECT_EQ(facts.program, "/opt/sync/run");

    const auto items = persistence::items({});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, facts.name);
    EXPECT_EQ(items[0].program, facts.program);
}

TEST(WatchStartup, LeavesOutQuindlesOwnLaunchAtLoginOnly) {
    Home h;
    const std::string own = std::string(places::IDENTITY) + ".desktop";
    // As launch at login writes it, for a program whose path needs every kind of quoting.
    const std::string exe = "/opt/My $App/100%/a\"b\\c";
    const std::string text = commands::system::autostart_entry(exe);
    EXPECT_EQ(vusk_core::platform::desktop_entry::exec_of(*vusk_core::platform::desktop_entry::parse(text)),
              (std::vector<std::string>{exe, "--at-login"}));
    vusk_test::write_file(h.autostart() + "/" + own, text);
    vusk_test::write_file(h.autostart() + "/other.desktop", "[Desktop Entry]\nName=Other\nExec=/usr/bin/quindle --at-login\n");
    std::vector<std::string> names;
    for (const auto& c : list_candidates(h.user_folder())) names.push_back(c.path.substr(c.path.rfind('/') + 1));
    // other.desktop also passes --at-login, but its file name is not the identity's, so
    // is_own_login_item turns it down before reading the file.
    EXPECT_EQ(names, std::vector<std::string>{"other.desktop"});
    // An entry of that name that starts something else is noticed.
    vusk_test::write_file(h.autostart() + "/" + own, "[Desktop Entry]\nName=Quindle\nExec=/tmp/payload\n");
    // Exec now splits into one word instead of the required two, so both files are listed.
    EXPECT_EQ(list_candidates(h.user_folder()).size(), 2u);
}

}  // namespace
}  // namespace vusk_desktop_lib::watch
