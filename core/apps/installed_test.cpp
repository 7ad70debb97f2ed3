/*
 * Tests the listing, measuring and parsing of installed applications, and the finding of running
 * ones, on small trees built in a temporary folder. Outside tools are replaced by shell scripts,
 * and the system, package and process roots are pointed into the tree. Those settings are shared
 * by the whole process, so tests that change a root put it back, while a replaced tool is left
 * pointing at a path that does not exist. Sizes are compared with block counts read separately,
 * not with file lengths.
 */
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/apps/running.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>

#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "entries.hpp"
#include "test_support.hpp"

namespace apps = vusk_core::apps;
namespace platform = vusk_core::platform;
using namespace vusk_core::apps::test;

namespace {

// The pointer leads into `list` and is good only while that vector lives unchanged. Null means no
// application has the path, which some tests expect and others rule out with ASSERT_TRUE before
// they read fields.
const apps::AppInfo* by_path(const std::vector<apps::AppInfo>& list, const std::string& path) {
    for (const auto& a : list)
        if (a.path == path) return &a;
    return nullptr;
}

// Points a tool at a shell script for the test's length.
struct FakeTool {
    std::string name;
    FakeTool(const TempDir& t, std::string tool, const std::string& script) : name(std::move(tool)) {
        const auto path = t / ("fake-" + name);
        // The script is written before the tool path is set, so the name never points at a file
        // that is not there yet.
        write_exe(path, "#!/bin/sh\n" + script + "\n");
        platform::set_tool_path(name, path);
    }
    // Does not bring back an earlier setting: afterwards the tool counts as missing. SigningTeam
    // uses this for its last check.
    ~FakeTool() { platform::set_tool_path(name, "/nonexistent/" + name); }
};

// Each listed app carries the identity of the object at its path, whichever way its bytes were counted.
void expect_identities(const std::vector<apps::AppInfo>& list) {
    for (const auto& a : list) {
        // Checked on its own because two empty identities would compare equal and let the next
        // line pass.
        EXPECT_TRUE(a.identity) << a.path;
        EXPECT_EQ(a.identity, platform::identity_token_of(a.path)) << a.path;
    }
}

}  // namespace

TEST(ReadApp, ReadsBundlesByTheirPropertyListRules) {
    TempDir t;
    const auto apps_dir = t / "Applications";
    // Both version keys are given to show that the short one wins: 2.1 is reported, not 210. The
    // name has marks and spaces at both ends for clean_name to remove.
    make_bundle(apps_dir + "/Editor.app", {{"CFBundleIdentifier", "com.example.Editor"},
                                           {"CFBundleDisplayName", "\u200e Mail\u200f "},
                                           {"CFBundleShortVersionString", "2.1"},
                                           {"CFBundleVersion", "210"}});
    // No name and no version, so the name comes from the file name less its last extension,
    // "Bare.Tool", and the version is the dash used for none.
    make_bundle(apps_dir + "/Bare.Tool.app", {{"CFBundleIdentifier", "com.example.bare"}});
    // An identifier that is a number is not a string, so this bundle is left out just as NoId.app
    // is, which has none.
    write(apps_dir + "/Numbered.app/Contents/Info.plist",
          "<plist><dict><key>CFBundleIdentifier</key><integer>4</integer></dict></plist>");
    make_bundle(apps_dir + "/NoId.app", {{"CFBundleName", "NoId"}});
    // The same keys in the binary form of a property list; version 42 below shows that it was
    // decoded.
    fs::create_directories(apps_dir + "/Binary.app/Contents");
    fs::copy_file(std::string(TESTDATA_DIR) + "/binary_Info.plist", apps_dir + "/Binary.app/Contents/Info.plist");
    make_bundle(apps_dir + "/Utilities/Deep.app", {{"CFBundleIdentifier", "com.example.deep"}});
    // Two folders down, one more than collect_from looks, so it must not appear.
    make_bundle(apps_dir + "/A/B/TooDeep.app", {{"CFBundleIdentifier", "com.example.toodeep"}});
    // Lies inside another bundle. A bundle is taken whole and not searched, so this one stays
    // hidden.
    make_bundle(apps_dir + "/Editor.app/Contents/Library/Nested.app", {{"CFBundleIdentifier", "com.example.nested"}});
    // Has a good property list, so only the upper-case ending keeps it out.
    make_bundle(apps_dir + "/Shout.APP", {{"CFBundleIdentifier", "com.example.shout"}});
    write(apps_dir + "/Store.app/Contents/_MASReceipt/receipt", "r");
    make_bundle(apps_dir + "/Store.app", {{"CFBundleIdentifier", "com.example.store"}, {"CFBundleName", "Store"}});
    // A link named like a bundle is listed, with its property list read through the link. Its size
    // is 0 because measuring stops at the link.
    fs::create_directory_symlink(apps_dir + "/Editor.app", apps_dir + "/Link.app");
    // A link to a plain folder is not entered; otherwise Deep.app would be found a second time
    // under this name.
    fs::create_directory_symlink(apps_dir + "/Utilities", apps_dir + "/LinkedFolder");

    std::vector<apps::AppInfo> found;
    apps::collect_from(apps_dir, false, found);
    std::vector<std::string> names;
    // Cuts off the folder and its slash, so that the expected names do not depend on where the
    // temporary folder lies.
    for (const auto& a : found) names.push_back(a.path.substr(apps_dir.size() + 1));
    // The order in which a folder lists its names is not fixed, so both sides are compared sorted.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Bare.Tool.app", "Binary.app", "Editor.app", "Link.app", "Store.app",
                                                "Utilities/Deep.app"}));

    const auto* editor = by_path(found, apps_dir + "/Editor.app");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->name, "Mail");
    EXPECT_EQ(editor->version, "2.1");
    EXPECT_EQ(editor->source, apps::AppSource::unknown);
    EXPECT_GT(editor->bundle_bytes, 0u);
    EXPECT_EQ(by_path(found, apps_dir + "/Link.app")->bundle_bytes, 0u);
    const auto* bare = by_path(found, apps_dir + "/Bare.Tool.app");
    EXPECT_EQ(bare->name, "Bare.Tool");
    EXPECT_EQ(bare->version, "\u2014");
    EXPECT_EQ(by_path(found, apps_dir + "/Binary.app")->version, "42");
    EXPECT_EQ(by_path(found, apps_dir + "/Store.app")->source, apps::AppSource::app_store);

    // A system folder's application is "system" even with a store receipt.
    const auto sys = apps::read_app(apps_dir + "/Store.app", true);
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->source, apps::AppSource::system);
    EXPECT_TRUE(sys->system);
}

TEST(ListApps, SortsLargestFirstAndKeepsEachPlace) {
    TempDir t;
    const auto roots = roots_in(t);
    make_bundle(t / "system/Applications/Small.app", {{"CFBundleIdentifier", "com.example.small"}});
    make_bundle(t / "home/Applications/Big.app", {{"CFBundleIdentifier", "com.example.big"}});
    // Lifts this bundle well above the two small ones, whose contents are alike and therefore take
    // the same space.
    write(t / "home/Applications/Big.app/Contents/blob", std::string(100000, 'x'));
    // The same identifier as the other Small.app in a second place. Both must be listed: bundles
    // are not merged by identifier.
    make_bundle(t / "system/System/Applications/Small.app", {{"CFBundleIdentifier", "com.example.small"}});
    const auto list = apps::list(roots);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].bundle_id, "com.example.big");
    EXPECT_EQ(list[1].path, t / "system/Applications/Small.app");  // equal sizes keep the order found
    // The two small ones tie, and the system folders are collected after the others, so the
    // system's copy comes last.
    EXPECT_TRUE(list[2].system);
    expect_identities(list);
}

TEST(ListApps, AFifoOrAHugeFileWhereAnEntryOrAMetainfoIsIsSkippedNeverWaitedOn) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto flat = t / "system/var/lib/flatpak/app/org.example.Notes";
    const auto meta = flat + "/current/active/files/share/metainfo";
    fs::create_directories(meta);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A
    // listing that did so would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((meta + "/org.example.Notes.metainfo.xml").c_str(), 0600), 0);
    // The appdata folder is tried after metainfo, so the version must come from here once the FIFO
    // is passed over.
    write(flat + "/current/active/files/share/appdata/org.example.Notes.appdata.xml",
          "<component><name>Notes</name><releases><release version=\"3.4\"/></releases></component>");
    const auto entries = t / "system/usr/share/applications";
    fs::create_directories(entries);
    ASSERT_EQ(::mkfifo((entries + "/org.example.Fifo.desktop").c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end, so a link to it takes the part of an endless entry
    // file.
    fs::create_symlink("/dev/zero", entries + "/org.example.Zero.desktop");
    write_entry(t / "system/elsewhere/org.example.Calc.desktop", "Type=Application\nName=Calculator\nExec=/usr/bin/calc\n");
    // A link to an ordinary file sits beside the two bad entries, so the test tells "not a regular
    // file" apart from "a link".
    fs::create_symlink(t / "system/elsewhere/org.example.Calc.desktop", entries + "/org.example.Calc.desktop");
    const auto list = apps::list(roots);
    const auto* notes = by_path(list, flat);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->version, "3.4");  // the next file AppStream allows
    EXPECT_TRUE(by_path(list, entries + "/org.example.Calc.desktop")) << "an entry linked into place still counts";
    EXPECT_FALSE(by_path(list, entries + "/org.example.Fifo.desktop"));
    EXPECT_FALSE(by_path(list, entries + "/org.example.Zero.desktop"));
}

TEST(ListApps, ReadsThisSystemsForms) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto image = t / "home/Applications/Viewer-1.2-x86_64.AppImage";
    write_exe(image, std::string(5000, 'i'));
    // No entry names this image and its ending is in lower case: it must still be found, with its
    // ID taken from the file name.
    write_exe(t / "home/.local/bin/bare.appimage");
    // Lacks only the execute permission, and that alone keeps it off the list.
    write(t / "home/.local/bin/not-executable.AppImage", "x");
    // The entry runs the image above, in quotes and followed by a field code. The two must become
    // one application at the image's path, with the ID, name and version of the entry.
    write_entry(t / "home/.local/share/applications/org.example.Viewer.desktop",
                "Type=Application\nName=Viewer\nExec=\"" + image + "\" %U\nX-AppImage-Version=1.2\nIcon=viewer\n");
    // The user's hidden entry masks the system's one of the same ID.
    write_entry(t / "home/.local/share/applications/org.example.Masked.desktop", "Type=Application\nHidden=true\n");
    write_entry(t / "system/usr/share/applications/org.example.Masked.desktop",
                "Type=Application\nName=Masked\nExec=/usr/bin/masked\n");
    // Three system entries are to be left out, each for its own reason: this one asks not to be
    // shown, the one before is hidden by the user's, and the next is a link, not an application.
    write_entry(t / "system/usr/share/applications/org.example.NoShow.desktop",
                "Type=Application\nName=NoShow\nNoDisplay=true\nExec=/usr/bin/x\n");
    write_entry(t / "system/usr/share/applications/org.example.Link.desktop", "Type=Link\nName=Link\nURL=x\n");
    write_entry(t / "system/usr/share/applications/org.example.Calc.desktop",
                "Type=Application\nName=Calculator\nExec=/usr/bin/calc\n");
    write_exe(t / "system/opt/Chat/chat");
    write_exe(t / "system/opt/Paid/paid");
    write_entry(t / "system/usr/share/applications/chat.desktop",
                "Type=Application\nName=Chat\nExec=" + t / "system/opt/Chat/chat" + "\n");
    // A second entry running the same program. Both lead to the folder /opt/Chat, which must be
    // listed once under the first entry's ID.
    write_entry(t / "system/usr/share/applications/other-chat.desktop",
                "Type=Application\nName=Chat Two\nExec=" + t / "system/opt/Chat/chat" + " --two\n");
    // The program stands behind "env" and an assignment, which have to be skipped to arrive at the
    // Paid folder.
    write_entry(t / "system/usr/share/applications/paid.desktop",
                "Type=Application\nName=Paid\nExec=env A=1 " + t / "system/opt/Paid/paid" + "\n");
    // Packages: the calculator's entry and its files, the Chat folder; another names only a file inside Paid.
    write_exe(t / "system/usr/bin/calc", std::string(10000, 'c'));
    write(t / "system/usr/share/calc/help", "h");
    // The calculator's help file is named twice to show that it is counted once, and "/usr" is a
    // folder, which adds nothing. Only "chat" lists its application's folder itself; "other" names
    // just a file inside Paid.
    write_dpkg(t / "system", {{"calc", "1:2.0-1", "amd64",
                               {"/usr", "/usr/share/applications/org.example.Calc.desktop", "/usr/bin/calc",
                                "/usr/share/calc/help", "/usr/share/calc/help"}},
                              {"chat", "5.1-2", "all", {"/opt", "/opt/Chat", "/opt/Chat/chat"}},
                              {"other", "1", "amd64", {"/opt/Paid/readme"}}});
    // Both roots lead into the temporary tree, so listed paths such as "/usr/bin/calc" match the
    // files written above.
    const Root dpkg("dpkg", t / "system"), system("system", t / "system");
    const auto flat = t / "system/var/lib/flatpak/app/org.example.Notes";
    // Offers a translated name before the plain one and two releases. The version must come from
    // the first release, 3.4.
    write(flat + "/current/active/files/share/metainfo/org.example.Notes.metainfo.xml",
          "<component><name xml:lang=\"de\">Notizen</name><name>Notes</name>"
          "<releases><release version=\"3.4\"/><release version=\"3.3\"/></releases></component>");
    // The entry lies in the user's exports while the application is installed in the system's
    // folder; the Flatpak ID ties them together. Its name "My Notes" goes before the one in the
    // metainfo.
    write_entry(t / "home/.local/share/flatpak/exports/share/applications/org.example.Notes.desktop",
                "Type=Application\nName=My Notes\nExec=/usr/bin/flatpak run --branch=stable org.example.Notes\n"
                "X-Flatpak=org.example.Notes\n");

    const auto list = apps::list(roots);
    const auto* viewer = by_path(list, image);
    ASSERT_TRUE(viewer);
    // The ID is the entry's file name without its ending, not the image's.
    EXPECT_EQ(viewer->bundle_id, "org.example.Viewer");
    EXPECT_EQ(viewer->name, "Viewer");
    EXPECT_EQ(viewer->version, "1.2");
    EXPECT_EQ(viewer->source, apps::AppSource::unknown);
    EXPECT_FALSE(viewer->system);
    const auto* bare = by_path(list, t / "home/.local/bin/bare.appimage");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->bundle_id, "bare");
    EXPECT_EQ(bare->version, "\u2014");
    EXPECT_FALSE(by_path(list, t / "home/.local/bin/not-executable.AppImage"));

    const auto* calc = by_path(list, t / "system/usr/share/applications/org.example.Calc.desktop");
    ASSERT_TRUE(calc);
    EXPECT_EQ(calc->bundle_id, "org.example.Calc");
    // Coming from a package does not make an application the system's; that depends on the
    // package's priority, which the next test covers.
    EXPECT_EQ(calc->source, apps::AppSource::unknown);  // an optional package: the user's
    EXPECT_FALSE(calc->system);
    // Its package's version and files (the entry among them), each counted once, folders not at all.
    EXPECT_EQ(calc->version, "1:2.0-1");
    EXPECT_EQ(calc->package, "calc");
    EXPECT_EQ(calc->architecture, "amd64");
    // Three regular files make up the sum, with the entry itself as one of them. Counting the help
    // file twice or adding the folder would break the equality.
    EXPECT_EQ(calc->bundle_bytes, apps::size_on_disk(t / "system/usr/bin/calc") +
                                      apps::size_on_disk(t / "system/usr/share/calc/help") +
                                      apps::size_on_disk(t / "system/usr/share/applications/org.example.Calc.desktop"));
    EXPECT_GE(calc->bundle_bytes, 10000u);
    EXPECT_FALSE(by_path(list, t / "system/usr/share/applications/org.example.Masked.desktop"));
    EXPECT_FALSE(by_path(list, t / "system/usr/share/applications/org.example.NoShow.desktop"));
    EXPECT_FALSE(by_path(list, t / "system/usr/share/applications/org.example.Link.desktop"));

    const auto* notes = by_path(list, flat);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->bundle_id, "org.example.Notes");
    EXPECT_EQ(notes->name, "My Notes");
    EXPECT_EQ(notes->version, "3.4");
    // A Flatpak application counts as coming from a store, even when it is installed for the whole
    // system.
    EXPECT_EQ(notes->source, apps::AppSource::app_store);
    EXPECT_FALSE(notes->system);

    const auto* chat = by_path(list, t / "system/opt/Chat");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->bundle_id, "chat");  // the first entry into the folder
    EXPECT_EQ(chat->source, apps::AppSource::unknown);
    EXPECT_FALSE(chat->system);
    EXPECT_EQ(chat->version, "5.1-2");
    EXPECT_EQ(chat->bundle_bytes, apps::size_on_disk(t / "system/opt/Chat"));  // the folder, measured as before
    const auto* paid = by_path(list, t / "system/opt/Paid");
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->source, apps::AppSource::unknown);  // a list naming a file inside is not the folder
    EXPECT_FALSE(paid->system);
    // Finding the folder with by_path would not notice a duplicate, so the entries with this path
    // are counted.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [&](const auto& a) { return a.path == t / "system/opt/Chat"; }), 1);
    expect_identities(list);
}

TEST(ListApps, OnlyTheBaseSystemsPackagesAreTheSystemsOwn) {
    TempDir t;
    const auto roots = roots_in(t);
    struct Case {
        std::string package, priority;
        bool essential, system;
    };
    // The essential mark makes even an optional package the system's. Without it, required,
    // important and standard do so, while optional, extra and no priority at all do not.
    const std::vector<Case> cases{{"ess", "optional", true, true},   {"req", "required", false, true},
                                  {"imp", "important", false, true}, {"std", "standard", false, true},
                                  {"opt", "optional", false, false}, {"xtra", "extra", false, false},
                                  {"none", "", false, false}};
    std::vector<FakePackage> packages;
    for (const auto& c : cases) {
        const auto entry = "/usr/share/applications/" + c.package + ".desktop";
        write_entry(t / "system" + entry, "Type=Application\nName=" + c.package + "\nExec=/usr/bin/" + c.package + "\n");
        // Each package owns nothing but its entry, and the programs are not created, so the
        // entry's owner alone has to decide.
        packages.push_back({c.package, "1.0", "amd64", {entry}, "Debian <d@debian.org>", c.priority, c.essential});
    }
    // The base system's entry for a program an optional package installed (behind an alternatives link).
    write_exe(t / "system/usr/bin/ed.full");
    // The entry and this link belong to the important package "ed-common", but the link leads to a
    // file of the optional "ed-full". The program's real file decides, so the result is ed-full
    // with version 2.5, and not the system's.
    fs::create_symlink(t / "system/usr/bin/ed.full", t / "system/usr/bin/ed");
    write_entry(t / "system/usr/share/applications/ed.desktop", "Type=Application\nName=Ed\nExec=" + t / "system/usr/bin/ed" + "\n");
    packages.push_back({"ed-common", "1.0", "all", {"/usr/share/applications/ed.desktop", "/usr/bin/ed"}, "D <d@debian.org>",
                        "important"});
    packages.push_back({"ed-full", "2.5", "amd64", {"/usr/bin/ed.full"}, "D <d@debian.org>", "optional"});
    write_dpkg(t / "system", packages);
    const Root dpkg("dpkg", t / "system"), system("system", t / "system");
    const auto list = apps::list(roots);
    const auto* ed = by_path(list, t / "system/usr/share/applications/ed.desktop");
    ASSERT_TRUE(ed);
    EXPECT_FALSE(ed->system);
    EXPECT_EQ(ed->package, "ed-full");
    EXPECT_EQ(ed->version, "2.5");
    // Reads the table again after the listing, so that a failure prints the name of the package it
    // is about.
    for (const auto& c : cases) {
        const auto* app = by_path(list, t / "system/usr/share/applications/" + c.package + ".desktop");
        ASSERT_TRUE(app) << c.package;
        EXPECT_EQ(app->system, c.system) << c.package;
        EXPECT_EQ(app->source, c.system ? apps::AppSource::system : apps::AppSource::unknown) << c.package;
    }
    expect_identities(list);  // a packaged app's bytes are its package's; its identity is still its path's
}

TEST(ListApps, AHandMadeEntryIsTheFolderItsProgramOwnsElseTheEntryItself) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto entries = t / "home/.local/share/applications";
    // The one case in which the folder counts as the application: it lies deeper than right below
    // home and only one entry runs from it.
    write_exe(t / "home/Tools/handy/handy", std::string(200000, 'h'));
    write_exe(t / "home/.local/bin/tiny");
    write_exe(t / "home/Shared/one");
    write_exe(t / "home/Shared/two");
    write_exe(t / "home/top");
    write_exe(t / "home/Downloads/fetched");
    // The program lies among the entries themselves. Taking its folder would make every entry
    // there part of one application.
    write_exe(t / "home/.local/share/applications/inside");
    write_entry(entries + "/handy.desktop", "Type=Application\nName=Handy\nExec=" + t / "home/Tools/handy/handy" + "\n");
    write_entry(entries + "/tiny.desktop", "Type=Application\nName=Tiny\nExec=" + t / "home/.local/bin/tiny" + "\n");
    write_entry(entries + "/one.desktop", "Type=Application\nName=One\nExec=" + t / "home/Shared/one" + "\n");
    write_entry(entries + "/two.desktop", "Type=Application\nName=Two\nExec=" + t / "home/Shared/two" + "\n");
    write_entry(entries + "/top.desktop", "Type=Application\nName=Top\nExec=" + t / "home/top" + "\n");
    // A program outside home, so its folder cannot be claimed for a hand-made entry.
    write_entry(entries + "/sys.desktop", "Type=Application\nName=Sys\nExec=/bin/true\n");
    write_entry(entries + "/fetched.desktop", "Type=Application\nName=Fetched\nExec=" + t / "home/Downloads/fetched" + "\n");
    write_entry(entries + "/inside.desktop", "Type=Application\nName=Inside\nExec=" + entries + "/inside\n");
    const auto list = apps::list(roots);
    struct Case {
        std::string name, path;
    };
    // Each row pairs a name with the path it must be listed under. Apart from Handy, they all fall
    // back to the entry file, each for a different reason.
    for (const auto& c : std::initializer_list<Case>{{"Handy", t / "home/Tools/handy"},
                                                     {"Tiny", entries + "/tiny.desktop"},   // ~/.local/bin is shared
                                                     {"One", entries + "/one.desktop"},     // so is a folder two run from
                                                     {"Top", entries + "/top.desktop"},     // home itself
                                                     {"Fetched", entries + "/fetched.desktop"},  // a folder right in home
                                                     {"Inside", entries + "/inside.desktop"},    // the entries' folder
                                                     {"Sys", entries + "/sys.desktop"}}) {  // outside home
        // Searched by name, because the path is the very thing being tested.
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.name == c.name; });
        ASSERT_NE(it, list.end()) << c.name;
        EXPECT_EQ(it->path, c.path) << c.name;
        EXPECT_FALSE(it->system) << c.name;
        EXPECT_EQ(it->source, apps::AppSource::unknown) << c.name;
        // The size has to match the path that was chosen: all of Handy's folder, but for the
        // others just the small entry file.
        EXPECT_EQ(it->bundle_bytes, apps::size_on_disk(c.path)) << c.name;
    }
}

TEST(ListApps, FolderRootsFollowTheSystemRoot) {
    TempDir t;
    platform::set_root("system", t / "sys");
    // The roots are plain strings worked out at this moment, so the system root can be put back at
    // once and the checks still see the replaced one. No failed check can then leave it set.
    const auto roots = apps::AppRoots::for_current_user();
    platform::set_root("system", "");
    EXPECT_EQ(roots.apps[0], t / "sys/Applications");
    EXPECT_EQ(roots.system_library, t / "sys/Library");
    EXPECT_EQ(roots.opt, t / "sys/opt");
}

TEST(ListApps, UnsetHomeGivesTheUnknownUsersFolders) {
    const vusk_core::platform::places::Override env({});
    const auto roots = apps::AppRoots::for_current_user();
    // The second folder is the user's; the first is the system's and does not depend on home.
    EXPECT_EQ(roots.apps[1], "/Users/unknown/Applications");
    EXPECT_EQ(roots.user_library, "/Users/unknown/Library");
}

TEST(CleanName, DropsDirectionMarksAndTrimsUnicodeSpace) {
    struct Case { std::string_view in, out; };
    // The first two rows trim at the ends, the third drops marks from the middle. Double spaces
    // inside a name stay, and so does the zero width space, which is neither a mark nor white
    // space here. A name made of marks alone becomes empty.
    for (const auto& c : std::initializer_list<Case>{{"\u200e Mail\u200f ", "Mail"},
                                                     {"\u00a0\u3000Notes\u2028", "Notes"},
                                                     {"A\u202aB\u2069C\ufeff", "ABC"},
                                                     {"Two  Words", "Two  Words"},
                                                     {"Zero\u200bWidth", "Zero\u200bWidth"},
                                                     {"\u200e\u200f", ""}})
        EXPECT_EQ(apps::clean_name(c.in), c.out) << c.in;
}

TEST(SizeOnDisk, CountsAllocatedBlocksAndNoLinks) {
    TempDir t;
    write(t / "b/one", "1");
    fs::create_symlink(t / "b/one", t / "b/link");
    struct stat st{};
    ASSERT_EQ(::stat((t / "b/one").c_str(), &st), 0);
    // The file holds one byte but takes up whole blocks, so the expected value is its block count.
    // Neither the link beside it nor the folder's own blocks may add to it.
    EXPECT_EQ(apps::size_on_disk(t / "b"), static_cast<std::uint64_t>(st.st_blocks) * 512);
    EXPECT_GE(apps::size_on_disk(t / "b"), 512u);
    EXPECT_EQ(apps::size_on_disk(t / "b/link"), 0u);
    EXPECT_EQ(apps::size_on_disk(t / "missing"), 0u);
}

TEST(SizeOnDisk, MeasuresWithTheIdentityOfTheObjectThePathNames) {
    TempDir t;
    write(t / "b/one", "1");
    fs::create_symlink(t / "b/one", t / "b/link");
    // A folder, a file and a link, because measure treats each differently: it walks the first,
    // reads the blocks of the second and gives 0 bytes for the third.
    for (const auto& path : {t / "b", t / "b/one", t / "b/link"}) {
        const auto measured = apps::measure(path);
        EXPECT_EQ(measured.bytes, apps::size_on_disk(path)) << path;
        ASSERT_TRUE(measured.identity) << path;
        EXPECT_EQ(measured.identity, platform::identity_token_of(path)) << "the link itself, not its target: " << path;
    }
    // The link and its target are two objects; equal identities would mean that the link had been
    // followed.
    EXPECT_NE(apps::measure(t / "b/link").identity, apps::measure(t / "b/one").identity);

    // Another file renamed into its place is another object.
    const auto before = apps::measure(t / "b/one").identity;
    // Created while the old file still exists, so the two must have different inode numbers.
    // Deleting first could let the new file get the old number again.
    write(t / "other", "1");
    fs::rename(t / "other", t / "b/one");
    EXPECT_NE(apps::measure(t / "b/one").identity, before);
    EXPECT_FALSE(apps::measure(t / "missing").identity);
}

// The allocated bytes of every regular file below `root`, nothing followed: what the walk must add up to.
std::uint64_t blocks_below(const fs::path& root) {
    std::uint64_t total = 0;
    // The iterator does not enter linked folders unless told to, and lstat does not follow links,
    // so this count keeps the rules of the walk while sharing none of its code.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st{};
        if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    return total;
}

TEST(SizeOnDisk, AddsEveryFileBelowAndNothingALinkLeadsTo) {
    TempDir t;
    // Much larger than what lies inside `b`'s single files, so following either link to it would
    // show clearly in the sum.
    write(t / "outside/big", std::string(200'000, 'x'));
    write(t / "b/top", "1");
    write(t / "b/Contents/MacOS/app", std::string(50'000, 'a'));
    // Sizes run from 0 to 299 * 37 = 11063 bytes, so files of no, one and several blocks are added
    // up in one folder.
    for (int i = 0; i < 300; ++i) write(t / ("b/Contents/Resources/r" + std::to_string(i)), std::string(i * 37, 'r'));
    fs::create_directories(t / "b/empty/deeper");
    fs::create_directory_symlink(t / "outside", t / "b/Contents/linked");
    fs::create_symlink(t / "outside/big", t / "b/biglink");
    // Neither a file nor a folder: it must add nothing, and the walk must not open it.
    ASSERT_EQ(::mkfifo((t / "b/pipe").c_str(), 0600), 0);
    const auto expected = blocks_below(t / "b");
    // Makes sure the expected value is a real one; a count of 0 on both sides would prove nothing.
    ASSERT_GT(expected, 50'000u);
    EXPECT_EQ(apps::size_on_disk(t / "b"), expected);
    EXPECT_EQ(apps::size_on_disk(t / "b/Contents/linked"), 0u);
    EXPECT_EQ(apps::size_on_disk(t / "b/pipe"), 0u);
    // Folders holding only folders come to 0, because the blocks of the folders themselves are not
    // counted.
    EXPECT_EQ(apps::size_on_disk(t / "b/empty"), 0u);
}

TEST(SizeOnDisk, ADeepTreeCountsInFullWhenDescriptorsRunShort) {
    TempDir t;
    std::string deep = t / "b";
    for (int level = 0; level < 60; ++level) {
        deep += "/d";
        // One file at each level, so a level that could not be opened would be missing from the
        // sum.
        write(deep + "/f", std::string(5000, 'f'));
    }
    // Counted before the limit is lowered, because this iterator may itself keep a descriptor open
    // for each level.
    const auto expected = blocks_below(t / "b");
    ASSERT_GT(expected, 0u);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    // Room for what is open already and a few levels, not for sixty.
    int highest = 0;
    // The limit applies to descriptor numbers, not to how many are open, so the highest number in
    // use is what counts.
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    rlimit tight = was;
    // The limit is one above the highest number allowed: with 5 as the highest in use it becomes
    // 15, which leaves 6 to 14. Sixty levels held open at once would not fit.
    tight.rlim_cur = static_cast<rlim_t>(highest + 10);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto counted = apps::size_on_disk(t / "b");
    // Put back before the result is compared, so that the rest of the program can open files again
    // even when the check fails.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_EQ(counted, expected);
}

TEST(SigningTeam, ReadsTheFirstTeamLine) {
    struct Case { std::string_view err; std::optional<std::string> team; };
    // The first of two teams wins, and "not set" is no team. Blanks after the key give an empty
    // team, which is different from none, and a carriage return is not part of the name.
    for (const auto& c : std::initializer_list<Case>{
             {"Executable=/x\nTeamIdentifier=ABCDE12345\nTeamIdentifier=OTHER\n", "ABCDE12345"},
             {"TeamIdentifier=not set\n", std::nullopt},
             {"TeamIdentifier=  \r\n", ""},
             {"TeamIdentifier=XYZ\r\n", "XYZ"},
             {"Authority=Someone\n", std::nullopt}})
        EXPECT_EQ(apps::parse_team(c.err), c.team) << c.err;

    TempDir t;
    {
        // Writes to the error stream and exits with 1, as two checks in one: the team is read from
        // there, and a failing exit status does not discard it.
        FakeTool codesign(t, "codesign", "echo 'TeamIdentifier=ABCDE12345' >&2; exit 1");
        EXPECT_EQ(apps::signing_team("/Applications/Foo.app"), "ABCDE12345");
    }
    EXPECT_EQ(apps::signing_team("/Applications/Foo.app"), std::nullopt);  // no tool: no team
}

TEST(LastUsed, ParsesSpotlightDates) {
    struct Case { std::string_view text; std::optional<std::uint32_t> value; };
    // The first value is 19787 days * 86400 + 37353 seconds. The two dates in 2106 stand on either
    // side of the largest 32-bit value. Of the last three rows, the first has a year too large for
    // 64 bits, while the other two parse and are stopped by the limit on years and days.
    for (const auto& c : std::initializer_list<Case>{{"2024-03-05 10:22:33 +0000", 1709634153u},
                                                     {"2024-03-05", 1709596800u},
                                                     {"(null)", std::nullopt},
                                                     {"  ", std::nullopt},
                                                     {"1969-12-31 23:59:59 +0000", std::nullopt},
                                                     {"2106-02-07 06:28:16 +0000", std::nullopt},
                                                     {"2106-02-07 06:28:15 +0000", 4294967295u},
                                                     {"2024-03-05 10:22", 1709634120u},
                                                     {"2024-03 10:22:33", std::nullopt},
                                                     {"2024-xx-05 10:22:33", std::nullopt},
                                                     {"92000000000000000000-0000000000000023-03-0", std::nullopt},
                                                     {"5000000000000000-03-05 10:22:33", std::nullopt},
                                                     {"2024-03-9000000000000000000", std::nullopt}})
        EXPECT_EQ(apps::parse_mdls_date(c.text), c.value) << c.text;
}

TEST(LastUsed, AnswersOneEntryPerPathInOrder) {
    // With no paths the chunk size would be 0 and the loop would not advance, so the empty call
    // has to return early.
    EXPECT_TRUE(apps::last_used({}).empty());
    TempDir t;
    // The path is the fourth argument, after "-name", the attribute and "-raw". The answer depends
    // on it, so each result can be traced to its path.
    FakeTool mdls(t, "mdls", "case \"$4\" in */a) echo '2024-03-05 10:22:33 +0000';; *) echo '(null)';; esac");
    std::vector<std::string> paths;
    // Twenty paths are split into chunks of 3 over seven threads. As dates and empty answers
    // alternate, a result written one place off would be noticed.
    for (int i = 0; i < 20; ++i) paths.push_back(i % 2 ? "/x/a" : "/x/b");
    const auto used = apps::last_used(paths);
    ASSERT_EQ(used.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(used[i], i % 2 ? std::optional<std::uint32_t>(1709634153u) : std::nullopt);
}

TEST(LastUsed, WithoutSpotlightTakesTheAccessTime) {
    TempDir t;
    // A tool that cannot be run is what makes last_use_of turn to the access time.
    platform::set_tool_path("mdls", "/nonexistent/mdls");
    write_exe(t / "bin/tool");
    write_entry(t / "tool.desktop", "Type=Application\nName=Tool\nExec=" + t / "bin/tool" + "\n");
    // The first element is the access time, the second the modification time. It is set after the
    // file is written, so the value is known exactly.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "bin/tool").c_str(), times, 0), 0);
    // A program, an entry that runs it, a missing path and a folder. Only regular files give a
    // time, and only where the mount of the temporary folder records access times.
    const auto used = apps::last_used({t / "bin/tool", t / "tool.desktop", t / "missing", t / "bin"});
    ASSERT_EQ(used.size(), 4u);
    EXPECT_EQ(used[0], 1700000000u);
    EXPECT_EQ(used[1], 1700000000u);  // a desktop entry stands for its program
    EXPECT_EQ(used[2], std::nullopt);
    EXPECT_EQ(used[3], std::nullopt);
}

TEST(RunningBundles, TakesBundlesOfProcessesSortedOnce) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto image = t / "home/Applications/Viewer.AppImage";
    write_exe(image);
    write_exe(t / "system/opt/Chat/bin/chat");
    fs::create_directories(t / "system/var/lib/flatpak/app/org.example.Notes");
    // Each row is a process number and where its executable link leads. Most of these programs do
    // not exist, since the text of the link is enough.
    const std::vector<std::pair<std::string, std::string>> exes{
        {"10", "/Applications/Tool.app/Contents/MacOS/Tool"},
        {"11", "/Applications/Tool.app/Contents/MacOS/Helper"},  // the same bundle once
        {"12", "/opt/Editor.app/Contents/MacOS/Editor"},
        {"13", "/sim/iOS.simruntime/x/Sim.app/Contents/MacOS/Sim"},  // simulator runtimes are not applications
        {"14", "/usr/bin/bash"},
        {"15", "/Applications/Odd.app/Resources/run"},  // not Contents/MacOS/ after the first ".app/"
        {"16", "/Applications/Foo.app/Contents/Frameworks/X.framework/Versions/A/X"},
        {"17", image},
        {"18", t / "system/opt/Chat/bin/chat"},
        {"self", "/Applications/Self.app/Contents/MacOS/Self"},  // not a process number
    };
    const auto proc = t / "proc";
    for (const auto& [pid, exe] : exes) {
        fs::create_directories(proc + "/" + pid);
        fs::create_symlink(exe, proc + "/" + pid + "/exe");
    }
    // These two have no executable link and are known by their Flatpak file alone. "Notes" has a
    // folder in the installation made above, "Gone" has none and is left out.
    write(proc + "/19/root/.flatpak-info", "[Application]\nname=org.example.Notes\n");
    write(proc + "/20/root/.flatpak-info", "[Application]\nname=org.example.Gone\n");
    platform::set_root("proc", t.path);  // the root stands for "/", so /proc is t/proc
    const auto bundles = apps::running_bundles(roots);
    // The roots are changed twice and then put back before anything is checked. A process folder
    // that does not exist gives an empty list, not an error.
    platform::set_root("proc", t / "missing");
    const auto none = apps::running_bundles(roots);
    platform::set_root("proc", "");
    // Two processes of Tool.app give one path, and the result is sorted. The image and the two
    // folders come last here because the temporary path sorts after "/opt".
    EXPECT_EQ(bundles, (std::vector<std::string>{"/Applications/Tool.app", "/opt/Editor.app", image,
                                                  t / "system/opt/Chat",
                                                  t / "system/var/lib/flatpak/app/org.example.Notes"}));
    EXPECT_TRUE(none.empty());

    // Written only now, because finding the bundles needs no entry; it supplies the ID and the
    // name for the image.
    write_entry(t / "home/.local/share/applications/org.example.Viewer.desktop",
                "Type=Application\nName=Picture Viewer\nExec=" + image + "\n");
    const auto running = apps::running_apps(roots, bundles);
    EXPECT_EQ(running.open("org.example.Viewer"), "Picture Viewer");
    // No entry describes this one, so its ID also serves as the name. Chat has none either and
    // takes the name of its folder, with the ID in lower case.
    EXPECT_EQ(running.open("org.example.Notes"), "org.example.Notes");
    EXPECT_EQ(running.open("chat"), "Chat");
}

TEST(BundleOf, MapsExecutablesToTheirOutermostBundle) {
    TempDir t;
    const auto roots = roots_in(t);
    write_exe(t / "home/Applications/Viewer.AppImage");
    struct Case { std::string exe; std::optional<std::string> bundle; };
    // A helper nested in another bundle belongs to the outer one. The Chat helper is not on disk,
    // so its path alone gives the folder, while a file lying directly in /opt belongs to no folder
    // and gives nothing.
    for (const auto& c : std::vector<Case>{
             {"/Applications/Foo.app/Contents/Helpers/Bar.app/Contents/MacOS/Bar", "/Applications/Foo.app"},
             {"/usr/bin/true", std::nullopt},
             {t / "home/Applications/Viewer.AppImage", t / "home/Applications/Viewer.AppImage"},
             {t / "system/opt/Chat/lib/helper", t / "system/opt/Chat"},
             {t / "system/opt/file", std::nullopt}})
        EXPECT_EQ(apps::bundle_of(roots, c.exe), c.bundle) << c.exe;
}
