/*
 * Checks the listing and switching of startup items in two ways: first by feeding text and paths
 * straight to the parsing helpers, then by building whole folder trees and listing them. The tree
 * tests share a fixture that points the home folder and the "system" and "dpkg" roots at temporary
 * folders. Such a test writes files and links first, then calls ps::list() or ps::items() and
 * looks the results up by name. Each listing call reads the folders afresh, so a file written
 * between two calls shows up in the second. The last two tests go the other way: they change an
 * entry through set_autostart and read back both the files and the listing.
 */
#include <vusk_core/security/persistence.hpp>

#include <vusk_core/platform/places.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/roots.hpp>

#include "persistence_linux.hpp"
#include "test_tools.hpp"

namespace ps = vusk_core::security::persistence;
using vusk_core::security::Level;
using vusk_test::TempDir;
using vusk_test::write_file;

namespace {

// The body goes in unescaped, so callers pass complete key and value elements, with markup
// characters already escaped.
std::string plist(std::string_view body) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + std::string(body) + "</dict></plist>";
}

// Gives the first match, or null when there is none, so callers assert on the pointer before they
// follow it. The pointer leads into the given vector and is good only as long as that vector
// lives.
const ps::StartupItem* by_name(const std::vector<ps::StartupItem>& items, std::string_view name) {
    for (const auto& i : items)
        if (i.name == name) return &i;
    return nullptr;
}

}  // namespace

TEST(BackgroundTasks, ParsesRecordsByTheirLineShapes) {
    // Only a line of '#', digits and ':' opens a record, with spaces around it allowed. "#1:
    // embedded: x" has text after the colon, and "#:" and "#x:" have no number, so the count stays
    // at two. "Name: before" comes ahead of the first record and "Name: ignored" after the long
    // rule of '=', so neither lands in a record.
    const auto records = ps::parse_btm(
        "Name: before\n"
        "#1:\n Name: A\nIdentifier: com.a\nDeveloper Name: (null)\nURL:\nDisposition: [enabled, allowed]\n"
        "Type: agent\nType: login item\n#1: embedded: x\n"
        "  #2:  \nName: B\nDeveloper Name: Dev\nExecutable Path: /bin/b\nDisposition: [enable\n"
        "===\nName: still B\n==========\nName: ignored\n#:\n#x:\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "A");
    // "(null)" and an empty value both mean absent, not a developer of that name or an empty URL.
    EXPECT_EQ(records[0].developer, std::nullopt);
    EXPECT_EQ(records[0].url, std::nullopt);
    EXPECT_TRUE(records[0].enabled);
    // A repeated key overwrites the earlier one: "agent" came first, "login item" last.
    EXPECT_EQ(records[0].type, "login item");
    // The short "===" does not close the record, so the name after it still replaces "B".
    EXPECT_EQ(records[1].name, "still B");
    EXPECT_EQ(records[1].developer, "Dev");
    // The disposition is matched on the whole word: "[enable" is not "enabled".
    EXPECT_FALSE(records[1].enabled);
    EXPECT_EQ(records[1].executable, "/bin/b");

    // No tool: nothing read.
    vusk_test::absent_tool("sfltool");
    // The read flag tells a register without records from one that could not be read; the record
    // list is empty in both cases.
    const auto reading = ps::read_btm_records();
    EXPECT_FALSE(reading.read);
    EXPECT_TRUE(reading.records.empty());
}

TEST(StartupItems, DecodesUrlsScriptsAndExecLines) {
    struct Url { std::string_view url; std::optional<std::string> path; };
    // Valid escapes are decoded ("%20" becomes a space) and a trailing slash is dropped, but a
    // bare root gives no path. A '%' without two hex digits after it stays as written; "%+5" is
    // here because number parsers often accept a sign. "%ff" decodes to a byte that is not valid
    // UTF-8, so the whole path is refused.
    for (const auto& c : std::initializer_list<Url>{{"file:///Applications/My%20App.app/", "/Applications/My App.app"},
                                                    {"file:///", std::nullopt},
                                                    {"http://x/y", std::nullopt},
                                                    {"file:///a%zz", "/a%zz"},
                                                    {"file:///a%+5", "/a%+5"},
                                                    {"file:///a%", "/a%"},
                                                    {"file:///a%ff", std::nullopt},
                                                    {"file://localhost/x", "localhost/x"}})
        EXPECT_EQ(ps::file_url_path(c.url), c.path) << c.url;

    using Args = std::vector<std::string>;
    // After -c comes code, not a file, so there is no script to name.
    EXPECT_EQ(ps::interpreter_script(Args{"/bin/sh", "-c", "echo hi"}), std::nullopt);
    // Options such as -u are passed over until the first real argument, and the interpreter is
    // reported by its file name alone.
    EXPECT_EQ(ps::interpreter_script(Args{"/usr/bin/python3", "-u", "/home/a/run.py"}),
              (std::pair<std::string, std::string>{"python3", "/home/a/run.py"}));
    EXPECT_EQ(ps::interpreter_script(Args{"/usr/bin/env", "/x"}), std::nullopt);
    // An empty argument ends the search; the path behind it is not taken as the script.
    EXPECT_EQ(ps::interpreter_script(Args{"bash", "", "/x"}), std::nullopt);

    // Quotes keep the spaces of one argument together and a backslash keeps an inner quote. The
    // field code %U stands for URLs the launcher would fill in, so as a word of its own it
    // vanishes instead of leaving an empty argument.
    EXPECT_EQ(ps::exec_arguments(R"(/usr/bin/app --name "My \"big\" app" %U)"),
              (Args{"/usr/bin/app", "--name", "My \"big\" app"}));
    // "%%" is a literal percent sign, while a field code inside a word is cut out: "a%fb" loses
    // "%f" and becomes "ab".
    EXPECT_EQ(ps::exec_arguments("tool 100%% a%fb"), (Args{"tool", "100%", "ab"}));
}

TEST(StartupItems, OddPlacesCompareWholeComponents) {
    struct Case { std::string_view path; std::optional<std::string> place; };
    // "/tmpdir/x" shares its first letters with "/tmp" but not a whole component, so a plain
    // prefix test would get it wrong. A dot name counts as hidden whether it is a folder or the
    // file itself. Under the home folder .local and .config are exempt as ordinary places, but the
    // exemption does not reach further down: ".local/.x" is hidden again.
    for (const auto& c : std::initializer_list<Case>{{"/tmp/x", "/tmp"},
                                                     {"/tmpdir/x", std::nullopt},
                                                     {"/private/var/folders/a", "/private/var/folders"},
                                                     {"/home/a/Downloads/run", "Downloads"},
                                                     {"/home/a/bin/.tool", "a hidden folder"},
                                                     {"/home/a/.hidden/tool", "a hidden folder"},
                                                     {"/home/a/.local/bin/tool", std::nullopt},
                                                     {"/home/a/.config/app/run", std::nullopt},
                                                     {"/home/a/.local/.x/tool", "a hidden folder"},
                                                     {"/usr/bin/tool", std::nullopt}})
        EXPECT_EQ(ps::odd_place(c.path, "/home/a"), c.place) << c.path;
}

// Gives each test an empty home and system tree, so that what the machine running the tests starts
// by itself does not enter the counts.
class StartupFolders : public ::testing::Test {
protected:
    TempDir home, system, tools;
    // Built in SetUp, once the home folder has its path. Being declared after the folders, it is
    // destroyed before them, so the override ends while the home it names still exists.
    std::optional<vusk_core::platform::places::Override> env;
    void SetUp() override {
        env.emplace(vusk_core::platform::places::Environment{.home = home.path});
        vusk_core::platform::set_root("system", system.path);
        // The same folder as the system root, so a test writes package lists at var/lib/dpkg below
        // it.
        vusk_core::platform::set_root("dpkg", system.path);
        vusk_test::absent_tool("sfltool");
        // The answer goes to stderr because that is where codesign prints its details. It is the
        // same for each program asked about, which is why /bin/true is later reported as part of
        // the system.
        vusk_test::fake_tool(tools, "codesign", "echo 'Identifier=x' >&2; echo 'Authority=Software Signing' >&2");
        vusk_test::absent_tool("spctl");
    }
    // The roots and the fake codesign are set outside the fixture object and would outlast it.
    // Changing them here keeps a later test from using folders and a script that are deleted with
    // this fixture.
    void TearDown() override {
        vusk_core::platform::set_root("system", "");
        vusk_core::platform::set_root("dpkg", "");
        vusk_test::absent_tool("codesign");
    }
};

TEST_F(StartupFolders, ListsPlistsAutostartEntriesAndUnitsWorstFirst) {
    // The script argument is /usr/bin/env because it has to be a file that exists on the test
    // machine; a missing one would turn the summary into that of a leftover.
    write_file(home / "Library/LaunchAgents/com.example.agent.plist",
               plist("<key>ProgramArguments</key><array><string>/usr/bin/python3</string><string>-u</string>"
                     "<string>/usr/bin/env</string></array>"));
    // BundleProgram alone does not give the item a program, so its summary says that the settings
    // do not tell.
    write_file(home / "Library/LaunchAgents/empty.plist", plist("<key>Label</key><string></string>"
                                                                "<key>BundleProgram</key><string>x</string>"));
    // The extension is matched with its case, and a file called just ".plist" has no name before
    // it, so neither of these two is among the seven items.
    write_file(home / "Library/LaunchAgents/agent.PLIST", plist(""));
    write_file(home / "Library/LaunchAgents/.plist", plist(""));
    write_file(system / "Library/LaunchDaemons/gone.plist",
               plist("<key>Program</key><string>/Applications/Gone.app/Contents/MacOS/Gone</string>"
                     "<key>Disabled</key><true/>"));
    write_file(home / ".config/autostart/notes.desktop",
               "[Desktop Entry]\nName=Notes\nExec=/bin/true --background %U\nX-GNOME-Autostart-enabled=false\n");
    write_file(home / ".config/autostart/dropper.desktop", "[Desktop Entry]\nName=Updater\nExec=/tmp/dropper\n");
    write_file(system / "tmp/dropper", "x");
    // The leading '-' tells systemd to ignore a failing exit; it is not part of the path, so the
    // program is /bin/ls.
    write_file(home / ".config/systemd/user/sync.service", "[Unit]\nDescription=x\n[Service]\nExecStart=-/bin/ls -l\n");
    std::filesystem::create_directories(home / ".config/systemd/user/default.target.wants");
    // The link in the .wants folder is what makes the unit enabled. Its target is relative to that
    // folder, hence the "..".
    std::filesystem::create_symlink("../sync.service", home / ".config/systemd/user/default.target.wants/sync.service");
    // No link enables this unit; it is listed because it was placed in /etc.
    write_file(system / "etc/systemd/system/relative.service", "[Service]\nExecStart=agentd\n");

    const auto report = ps::list();
    // No register here, but the autostart entries, this system's login items, are read.
    EXPECT_TRUE(report.login_items_read);
    const auto& items = report.items;
    ASSERT_EQ(items.size(), 7u);

    const auto* script = by_name(items, "com.example.agent");
    ASSERT_TRUE(script);
    // The program shown is the script and not python3, since the interpreter says nothing about
    // what is run. The same choice explains the absent signature below.
    EXPECT_EQ(script->program, "/usr/bin/env");
    EXPECT_EQ(script->level, Level::review);
    EXPECT_EQ(script->summary, "Runs a script with python3. Scripts carry no signature, so make sure you recognise it.");
    EXPECT_FALSE(script->signature.has_value());

    const auto* empty = by_name(items, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->summary, "Its settings do not say what it runs.");

    const auto* gone = by_name(items, "gone");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind, ps::Kind::daemon);
    EXPECT_EQ(gone->scope, ps::Scope::system);
    // Disabled in the plist switches the item off but does not take it out of the list.
    EXPECT_FALSE(gone->enabled);
    EXPECT_EQ(gone->summary,
              "Runs Gone, which is no longer on this computer. A leftover from something removed, and safe to remove.");

    const auto* notes = by_name(items, "Notes");
    ASSERT_TRUE(notes);
    EXPECT_FALSE(notes->enabled);
    EXPECT_EQ(notes->program, "/bin/true");
    EXPECT_EQ(notes->plist, home / ".config/autostart/notes.desktop");
    EXPECT_EQ(notes->summary, "Part of macOS.");
    ASSERT_TRUE(notes->signature.has_value());

    const auto* sync = by_name(items, "sync");
    ASSERT_TRUE(sync);
    EXPECT_TRUE(sync->enabled);
    EXPECT_EQ(sync->program, "/bin/ls");

    // systemd looks a bare name up on its own search path; one it finds nowhere cannot start.
    const auto* relative = by_name(items, "relative");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->summary,
              "Runs agentd, which is no longer on this computer. A leftover from something removed, and safe to remove.");
    EXPECT_EQ(relative->level, Level::review);

    // The dropper's program is read through the system root only where a fixed system path is; a program
    // path from a file is taken as written, so /tmp/dropper is missing here.
    const auto* dropper = by_name(items, "Updater");
    ASSERT_TRUE(dropper);

    // Everything in this report came from a file, so the path has to be set; the assertion also
    // guards the dereference in the last check.
    for (const auto& item : items) {
        ASSERT_TRUE(item.plist) << item.name;
        EXPECT_TRUE(item.plist_identity) << item.name;
        EXPECT_EQ(item.plist_identity, vusk_core::platform::identity_token_of(*item.plist)) << item.name;
    }

    // Worst first, enabled before disabled within a level.
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_LE(vusk_core::security::rank_of(items[i - 1].level), vusk_core::security::rank_of(items[i].level));
}

TEST_F(StartupFolders, LoginItemsAreUnreadOnlyWhenAnAutostartFolderCannotBeRead) {
    EXPECT_TRUE(ps::list().login_items_read);  // no folder at all: nothing starts, and that was read
    std::filesystem::create_directories(home / ".config");
    // The relative target makes the link point at itself. Opening it fails with too many links,
    // not with "not found", which would count as read.
    std::filesystem::create_symlink("autostart", home / ".config/autostart");  // a loop: opening it fails
    EXPECT_FALSE(ps::list().login_items_read);
}

TEST_F(StartupFolders, AFifoADeviceOrAHugeFileIsSkippedAndALinkedEntryStillListed) {
    const auto autostart = home / ".config/autostart", units = home / ".config/systemd/user";
    std::filesystem::create_directories(autostart);
    std::filesystem::create_directories(units);
    // Opening a FIFO for reading normally waits for a writer, so a listing that opened it like a
    // plain file would hang here.
    ASSERT_EQ(::mkfifo((autostart + "/fifo.desktop").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((units + "/fifo.service").c_str(), 0600), 0);
    // Reading this device never reaches an end, so an unbounded read through the link would not
    // return.
    std::filesystem::create_symlink("/dev/zero", units + "/zero.service");
    {
        const int fd = ::open((autostart + "/sparse.desktop").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length to 1 GiB (1 shifted left by 30) without writing data, so the file is far
        // too large to read but takes next to no disk space.
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    // Kept outside the autostart folders, so the link is the only way the listing can come upon
    // it.
    write_file(system / "elsewhere/linked.desktop", "[Desktop Entry]\nName=Linked\nExec=/bin/true\n");
    std::filesystem::create_symlink(system / "elsewhere/linked.desktop", autostart + "/linked.desktop");
    const auto items = ps::list().items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Linked");
    // Its removal takes the link in the autostart folder, so that is the file named.
    EXPECT_EQ(items[0].plist_identity, vusk_core::platform::identity_token_of(autostart + "/linked.desktop"));
    // The identity is that of the link itself. A token taken by following the link would match the
    // target instead.
    EXPECT_NE(items[0].plist_identity, vusk_core::platform::identity_token_of(system / "elsewhere/linked.desktop"));
}

TEST_F(StartupFolders, MergesRegisterRecordsWithTheFoldersTheyPointAt) {
    write_file(home / "Library/LaunchAgents/com.example.agent.plist",
               plist("<key>Label</key><string>Agent</string><key>Program</key><string>/bin/true</string>"));
    // Four of the six records add no item of their own. "Agent rec" points at the plist in the
    // home folder, in spite of the doubled slash, and merges with it. "Dup" repeats an identifier
    // already seen, and the two app records are not startup items themselves. That leaves Agent,
    // Login and Rel.
    const std::vector<ps::BtmRecord> records{
        {"Agent rec", "agent", "com.example.agent", "Example Ltd", "file://" + home.path + "/Library//LaunchAgents/com.example.agent.plist",
         std::nullopt, std::nullopt, false},
        {"Dup", "agent", "com.example.agent", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {"Foo", "app", "com.foo", std::nullopt, "file:///Applications/Foo.app/", std::nullopt, std::nullopt, true},
        {"Login", "login item", "com.foo.login", std::nullopt,
         "file:///Applications/Foo.app/Contents/Library/LoginItems/Login.app/", std::nullopt, "com.foo", true},
        {"Rel", "daemon", "com.foo.rel", std::nullopt, "Contents/Library/LaunchAgents/com.example.agent.plist",
         std::nullopt, "com.foo", true},
        {"Off", "app", "com.off", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
    };
    const auto items = ps::items(records);
    ASSERT_EQ(items.size(), 3u);
    const auto* agent = by_name(items, "Agent");
    ASSERT_TRUE(agent);
    // The merged item takes its name from the plist's Label, but its developer and its switch from
    // the register. The first record wins: "Dup" says enabled, yet the item stays off.
    EXPECT_EQ(agent->developer, "Example Ltd");
    EXPECT_FALSE(agent->enabled);
    const auto* login = by_name(items, "Login");
    ASSERT_TRUE(login);
    // An item known only from the register has no file to be identified by, so its id is built
    // from the record's identifier.
    EXPECT_EQ(login->id, "btm:com.foo.login");
    EXPECT_EQ(login->kind, ps::Kind::login_item);
    EXPECT_EQ(login->program, "/Applications/Foo.app/Contents/Library/LoginItems/Login.app");
    EXPECT_EQ(login->plist, std::nullopt);
    const auto* rel = by_name(items, "Rel");
    ASSERT_TRUE(rel);
    // A relative URL is resolved against the app of the parent record, here "com.foo" at
    // /Applications/Foo.app. The plist has the same file name as the one in the home folder, but
    // its full path differs, so the two are not merged.
    EXPECT_EQ(rel->plist, "/Applications/Foo.app/Contents/Library/LaunchAgents/com.example.agent.plist");
}

TEST_F(StartupFolders, AutostartEntriesFollowTheAutostartSpecification) {
    const std::string user = home / ".config/autostart", sys = system / "etc/xdg/autostart";
    // The user's entry of the same file name shadows the system's: one item, off, said by the system's entry.
    write_file(sys + "/at-spi-dbus-bus.desktop", "[Desktop Entry]\nType=Application\nName=AT-SPI D-Bus Bus\n"
                                                 "Exec=/usr/libexec/at-spi-bus-launcher --launch-immediately\n");
    write_file(user + "/at-spi-dbus-bus.desktop", "[Desktop Entry]\nHidden=true\n");
    write_file(sys + "/tweak.desktop", "[Desktop Entry]\nName=Tweak\nExec=/bin/true\nX-GNOME-Autostart-enabled=false\n");
    write_file(sys + "/kde-only.desktop", "[Desktop Entry]\nName=KDE thing\nExec=/bin/true\nOnlyShowIn=KDE;\n");
    write_file(sys + "/not-gnome.desktop", "[Desktop Entry]\nName=Not GNOME\nExec=/bin/true\nNotShowIn=GNOME;XFCE;\n");
    write_file(sys + "/absent.desktop", "[Desktop Entry]\nName=Absent\nExec=absent-tool\nTryExec=/nonexistent/absent-tool\n");
    // Neither bad byte is valid UTF-8. The entry must still be listed, because a broken name would
    // otherwise hide a program that does start.
    write_file(user + "/odd.desktop", "[Desktop Entry]\nName=Odd \xff name\nExec=/bin/true \xfe\n");
    // Keys count only inside [Desktop Entry], so the Name of the group before it must not be
    // picked up.
    write_file(user + "/group.desktop", "[Other]\nName=Not this\n[Desktop Entry]\nExec=true --quiet\n");
    // The system entry's package stands behind it.
    write_file(system / "var/lib/dpkg/status", "Package: at-spi2-core\nStatus: install ok installed\nVersion: 2.46\n");
    // Names the entry by its full path below the temporary root, the path the listing sees, so
    // that the owning package can be found.
    write_file(system / "var/lib/dpkg/info/at-spi2-core.list", "/.\n" + sys + "/at-spi-dbus-bus.desktop\n");

    // Without a desktop named, an entry for one desktop only does not start; one kept from others does.
    {
        const auto plain = ps::list().items;
        EXPECT_EQ(by_name(plain, "KDE thing"), nullptr);
        EXPECT_TRUE(by_name(plain, "Not GNOME"));
    }
    // The desktop variable is a list split at colons, so NotShowIn=GNOME matches the second name
    // of "ubuntu:GNOME". The home is given again so that the user's entries stay in view.
    const vusk_core::platform::places::Override desktop(
        vusk_core::platform::places::Environment{.home = home.path, .current_desktop = "ubuntu:GNOME"});
    const auto items = ps::list().items;
    // The bus, Tweak, Odd and group. Two entries belong to other desktops and one fails its
    // TryExec; those that are merely switched off stay in.
    ASSERT_EQ(items.size(), 4u);
    for (const auto& i : items) EXPECT_EQ(i.kind, ps::Kind::login_item) << i.name;

    const auto* bus = by_name(items, "AT-SPI D-Bus Bus");
    ASSERT_TRUE(bus);
    EXPECT_FALSE(bus->enabled);
    EXPECT_EQ(bus->scope, ps::Scope::system);
    EXPECT_EQ(bus->program, "/usr/libexec/at-spi-bus-launcher");
    EXPECT_EQ(bus->developer, "at-spi2-core");
    EXPECT_FALSE(by_name(items, "Tweak")->enabled);
    EXPECT_EQ(by_name(items, "KDE thing"), nullptr);  // another desktop's
    EXPECT_EQ(by_name(items, "Not GNOME"), nullptr);
    EXPECT_EQ(by_name(items, "Absent"), nullptr);     // its program is not installed
    // The three escaped bytes are U+FFFD in UTF-8: one bad byte becomes one replacement character.
    const auto* odd = by_name(items, "Odd \xEF\xBF\xBD name");
    ASSERT_TRUE(odd);  // shown with the replacement character
    EXPECT_EQ(odd->scope, ps::Scope::user);
    EXPECT_TRUE(odd->enabled);
    const auto* group = by_name(items, "group");  // no Name in its entry group: the file's name
    ASSERT_TRUE(group);
    // A bare name is the program the session finds on PATH.
    ASSERT_TRUE(group->program.has_value());
    // The folder is left open because PATH decides it: /bin/true on one machine, /usr/bin/true on
    // another.
    EXPECT_TRUE(group->program->starts_with('/') && group->program->ends_with("/true")) << *group->program;
    // A bare name on no folder of PATH is as gone as a missing path.
    write_file(user + "/dropbox.desktop", "[Desktop Entry]\nName=Dropbox\nExec=quindle-no-such-dropbox -i\n");
    const auto again = ps::list().items;
    const auto* dropbox = by_name(again, "Dropbox");
    ASSERT_TRUE(dropbox);
    EXPECT_EQ(dropbox->summary, "Runs quindle-no-such-dropbox, which is no longer on this computer. A leftover from "
                                "something removed, and safe to remove.");
    EXPECT_EQ(dropbox->level, Level::review);
}

TEST_F(StartupFolders, UnitsAreFoundAsSystemdFindsThem) {
    const std::string lib = system / "lib/systemd/system", etc = system / "etc/systemd/system";
    const std::string user_lib = system / "usr/lib/systemd/user", user_etc = system / "etc/systemd/user";
    // The target is stored as written and need not exist. Most targets below are absolute paths
    // without the temporary root, as on a real system, so the code under test has to find the unit
    // below its own root; left to the operating system, such a link would lead to the test
    // machine's files.
    const auto link = [](const std::string& target, const std::string& at) {
        std::filesystem::create_directories(std::filesystem::path(at).parent_path());
        std::filesystem::create_symlink(target, at);
    };
    // "!!" is a systemd prefix for how the program gets its privileges and is cut off before the
    // path is read.
    write_file(lib + "/systemd-timesyncd.service", "[Service]\nExecStart=!!/lib/systemd/systemd-timesyncd\n");
    link("/lib/systemd/system/systemd-timesyncd.service", etc + "/dbus-org.freedesktop.timesync1.service");
    link("/lib/systemd/system/systemd-timesyncd.service", etc + "/sysinit.target.wants/systemd-timesyncd.service");
    // A timer runs the service of the same name, so its program comes from apt-daily.service. That
    // service is not listed itself, as nothing enables it.
    write_file(lib + "/apt-daily.timer", "[Timer]\nOnCalendar=*-*-* 6,18:00\n");
    write_file(lib + "/apt-daily.service", "[Service]\nExecStart=/usr/lib/apt/apt.systemd.daily update\n");
    link("/lib/systemd/system/apt-daily.timer", etc + "/timers.target.wants/apt-daily.timer");
    write_file(lib + "/getty@.service", "[Service]\nExecStart=-/sbin/agetty -o '-p -- \\\\u' --noclear - $TERM\n");
    // The link's own name carries the instance: the target is the template getty@.service, and the
    // item is called getty@tty1.
    link("/lib/systemd/system/getty@.service", etc + "/getty.target.wants/getty@tty1.service");
    write_file(lib + "/masked.service", "[Service]\nExecStart=/bin/masked\n");
    // A link to /dev/null masks the unit. That outweighs the .wants link made next, so the unit is
    // left out altogether.
    link("/dev/null", etc + "/masked.service");
    link("/lib/systemd/system/masked.service", etc + "/multi-user.target.wants/masked.service");
    write_file(lib + "/static.service", "[Service]\nExecStart=/bin/static\n");  // enabled by nothing
    // The system's own .wants links are its boot's static parts, not what an administrator enabled.
    write_file(lib + "/journald.service", "[Service]\nExecStart=/lib/systemd/systemd-journald\n");
    link("../journald.service", lib + "/sysinit.target.wants/journald.service");
    // A oneshot's last ExecStart is its work; an empty one clears those before it.
    write_file(lib + "/man-db.service", "[Service]\nType=oneshot\nExecStart=/usr/bin/install -d /var/cache/man\n"
                                        "ExecStart=/usr/bin/mandb --quiet\n");
    write_file(lib + "/man-db.timer", "[Timer]\nOnCalendar=daily\n");
    link("/lib/systemd/system/man-db.timer", etc + "/timers.target.wants/man-db.timer");
    // Listed for its place in /etc, although the empty ExecStart leaves it with no program and no
    // link enables it.
    write_file(etc + "/reset.service", "[Service]\nExecStart=/bin/a\nExecStart=\n");
    // Service= names another unit, so the program comes from gpg-agent.service and not from one
    // with the socket's own name.
    write_file(user_lib + "/gpg-agent-browser.socket", "[Socket]\nListenStream=%t/x\nService=gpg-agent.service\n");
    link("/usr/lib/systemd/user/gpg-agent-browser.socket", user_etc + "/sockets.target.wants/gpg-agent-browser.socket");
    write_file(user_lib + "/gpg-agent.socket", "[Socket]\nListenStream=%t/gnupg/S.gpg-agent\n");
    write_file(user_lib + "/gpg-agent.service", "[Service]\nExecStart=/usr/bin/gpg-agent --supervised\n");
    link("/usr/lib/systemd/user/gpg-agent.socket", user_etc + "/sockets.target.wants/gpg-agent.socket");
    write_file(user_lib + "/pipewire.service", "[Service]\nExecStart=/usr/bin/pipewire\n");
    // Unlike the system manager's link for journald above, a .wants link in the user manager's
    // library folder does count as enabling the unit.
    link("../pipewire.service", user_lib + "/default.target.wants/pipewire.service");
    write_file(system / "var/lib/dpkg/status", "Package: systemd-timesyncd\nStatus: install ok installed\nVersion: 252\n");
    write_file(system / "var/lib/dpkg/info/systemd-timesyncd.list", "/.\n" + lib + "/systemd-timesyncd.service\n");

    const auto items = ps::list().items;
    // A set, so that the check does not depend on the order of the list. An alias listed
    // separately would show up here under its own name.
    std::set<std::string> names;
    for (const auto& i : items) names.insert(i.name);
    EXPECT_EQ(names, (std::set<std::string>{"systemd-timesyncd", "apt-daily.timer", "getty@tty1", "gpg-agent.socket",
                                            "pipewire", "man-db.timer", "reset", "gpg-agent-browser.socket"}));
    EXPECT_EQ(by_name(items, "man-db.timer")->program, "/usr/bin/mandb");
    EXPECT_EQ(by_name(items, "reset")->program, std::nullopt);
    EXPECT_FALSE(by_name(items, "reset")->enabled);
    EXPECT_EQ(by_name(items, "gpg-agent-browser.socket")->program, "/usr/bin/gpg-agent");
    const auto* timesync = by_name(items, "systemd-timesyncd");
    ASSERT_TRUE(timesync);  // one item for the unit and its alias, enabled as systemctl says
    EXPECT_TRUE(timesync->enabled);
    EXPECT_EQ(timesync->kind, ps::Kind::daemon);
    EXPECT_EQ(timesync->scope, ps::Scope::system);
    EXPECT_EQ(timesync->program, "/lib/systemd/systemd-timesyncd");
    EXPECT_EQ(timesync->developer, "systemd-timesyncd");
    // The path is that of the real unit file, not of the alias or the .wants link that led to it.
    EXPECT_EQ(timesync->plist, lib + "/systemd-timesyncd.service");
    EXPECT_EQ(by_name(items, "apt-daily.timer")->program, "/usr/lib/apt/apt.systemd.daily");
    EXPECT_EQ(by_name(items, "getty@tty1")->program, "/sbin/agetty");
    EXPECT_TRUE(by_name(items, "getty@tty1")->enabled);
    const auto* gpg = by_name(items, "gpg-agent.socket");
    ASSERT_TRUE(gpg);
    // Kind and scope are decided apart: the user's manager runs it, which makes it an agent, while
    // its folder is shared by all users, which makes its scope the system.
    EXPECT_EQ(gpg->kind, ps::Kind::agent);
    EXPECT_EQ(gpg->scope, ps::Scope::system);  // installed for every user
    EXPECT_EQ(gpg->program, "/usr/bin/gpg-agent");
    EXPECT_TRUE(gpg->enabled);
    EXPECT_TRUE(by_name(items, "pipewire")->enabled);
}

TEST_F(StartupFolders, SwitchingAnEntryOffWritesOnlyTheUsersShadow) {
    namespace d = vusk_core::security::detail;
    const std::string user = home / ".config/autostart", sys = system / "etc/xdg/autostart";
    // The second group matters: a switch simply added at the end of the file would belong to the
    // action and not to the entry.
    const std::string system_text = "[Desktop Entry]\nName=Panel\nExec=/bin/true\n[Desktop Action x]\nName=X\n";
    write_file(sys + "/panel.desktop", system_text);
    write_file(user + "/mine.desktop", "[Desktop Entry]\nName=Mine\nExec=/bin/true\nHidden=false\n");
    // Turns the shown name into the file name that set_autostart takes; the two differ in more
    // than the extension here.
    EXPECT_EQ(d::autostart_files_named(home.path, "Panel"), std::vector<std::string>{"panel.desktop"});

    EXPECT_EQ(d::set_autostart(home.path, "panel.desktop", false), std::nullopt);
    EXPECT_EQ(vusk_test::read_all(sys + "/panel.desktop"), system_text);  // /etc is never written
    const std::string shadow = vusk_test::read_all(user + "/panel.desktop");
    EXPECT_NE(shadow.find("Hidden=true\n"), std::string::npos);
    EXPECT_LT(shadow.find("Hidden=true"), shadow.find("[Desktop Action x]"));  // in the entry's own group
    // The list is a temporary that lives until the end of this expression, so the pointer may be
    // followed here but must not be kept.
    EXPECT_FALSE(by_name(ps::list().items, "Panel")->enabled);
    EXPECT_EQ(d::set_autostart(home.path, "panel.desktop", true), std::nullopt);
    EXPECT_FALSE(vusk_test::exists(user + "/panel.desktop"));  // on again: the shadow goes
    EXPECT_TRUE(by_name(ps::list().items, "Panel")->enabled);

    // The user's own entry keeps what it says, with its switch set and taken out again.
    EXPECT_EQ(d::set_autostart(home.path, "mine.desktop", false), std::nullopt);
    // Hidden=false is replaced where it stood; a second Hidden line would leave the entry
    // contradicting itself.
    EXPECT_EQ(vusk_test::read_all(user + "/mine.desktop"), "[Desktop Entry]\nName=Mine\nExec=/bin/true\nHidden=true\n");
    EXPECT_EQ(d::set_autostart(home.path, "mine.desktop", true), std::nullopt);
    // Switching on takes the line out and does not bring Hidden=false back, since an entry without
    // the key is not hidden.
    EXPECT_EQ(vusk_test::read_all(user + "/mine.desktop"), "[Desktop Entry]\nName=Mine\nExec=/bin/true\n");

    // A link in the user's folder is never written through; a name that leaves the folder is refused.
    write_file(system / "elsewhere.desktop", "[Desktop Entry]\nName=Else\nExec=/bin/true\n");
    std::filesystem::create_symlink(system / "elsewhere.desktop", user + "/else.desktop");
    // The cause comes back as text, so a value that is set means the call was refused.
    EXPECT_NE(d::set_autostart(home.path, "else.desktop", false), std::nullopt);
    EXPECT_EQ(vusk_test::read_all(system / "elsewhere.desktop"), "[Desktop Entry]\nName=Else\nExec=/bin/true\n");
    EXPECT_NE(d::set_autostart(home.path, "../x.desktop", false), std::nullopt);
}

TEST_F(StartupFolders, SwitchingOffNeverWritesThroughALinkedAutostartFolder) {
    namespace d = vusk_core::security::detail;
    // The user's autostart folder is a link to the system's: what root would write there, every user would get.
    const std::string sys = system / "etc/xdg/autostart";
    const std::string system_text = "[Desktop Entry]\nName=Panel\nExec=/bin/true\n";
    write_file(sys + "/panel.desktop", system_text);
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_symlink(sys, home / ".config/autostart");
    EXPECT_NE(d::set_autostart(home.path, "panel.desktop", false), std::nullopt);
    // This name has no entry in any folder, so the call must fail without creating one through the
    // link.
    EXPECT_NE(d::set_autostart(home.path, "new.desktop", false), std::nullopt);
    EXPECT_EQ(vusk_test::read_all(sys + "/panel.desktop"), system_text);
    EXPECT_FALSE(vusk_test::exists(sys + "/new.desktop"));
    // Counts the files left in the system's folder. One means that no half-written temporary file
    // was left behind either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sys), std::filesystem::directory_iterator()), 1);

    // A missing folder is made, in the configuration folder's real place.
    std::filesystem::remove(home / ".config/autostart");
    // With the link gone, the same call that was refused above succeeds.
    EXPECT_EQ(d::set_autostart(home.path, "panel.desktop", false), std::nullopt);
    // symlink_status does not follow links, so this holds only for a real folder and not for a
    // link to one.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(home / ".config/autostart")));
    EXPECT_NE(vusk_test::read_all(home / ".config/autostart/panel.desktop").find("Hidden=true"), std::string::npos);
}
