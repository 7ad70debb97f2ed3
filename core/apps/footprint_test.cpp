/*
 * Builds small home and system trees in temporary folders and checks what the apps code reports
 * about them: which entries belong to an installed app, which belong to apps that are gone, and
 * which picture a path gets. Tests that need files take their roots from roots_in, fill the tree
 * and only then call the code under test, because it looks at the disk. Results are compared by
 * path, location, kind of match and size. The orphan tests also depend on modification times, so a
 * folder has to be aged after the last write into it.
 */
#include <vusk_core/apps/footprint.hpp>
#include <vusk_core/apps/icons.hpp>
#include <vusk_core/apps/orphans.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <ctime>

#include <gtest/gtest.h>

#include <vusk_core/platform/identity.hpp>

#include "test_support.hpp"

namespace apps = vusk_core::apps;
namespace orphans = vusk_core::apps::orphans;
using apps::LeftoverMatch;
using namespace vusk_core::apps::test;

namespace {

// The 1000 bundle bytes are what the totals must add to the leftovers. The path stays empty, so an
// entry can tie to this app by identifier, name or team prefix, not by the program it runs.
apps::AppInfo foo() {
    apps::AppInfo app;
    app.bundle_id = "com.example.Foo";
    app.name = "Foo";
    app.bundle_bytes = 1000;
    app.source = apps::AppSource::unknown;
    return app;
}

// Leaves the bundle size unset, so it suits tests that look at which entries match and not at
// totals.
apps::AppInfo app_of(std::string id, std::string name, std::string path) {
    apps::AppInfo app;
    app.bundle_id = std::move(id);
    app.name = std::move(name);
    app.path = std::move(path);
    return app;
}

// Sets access and modification time to the same whole second, seconds_ago before now.
// AT_SYMLINK_NOFOLLOW makes a link's own times change and leaves its target alone. Creating
// something in a folder moves the folder's time to now again, so this has to come after the
// writes.
void age(const std::string& path, std::int64_t seconds_ago) {
    const std::time_t when = std::time(nullptr) - seconds_ago;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// An identifier must end the entry or be followed by a dot: com.example.Foo.helper.plist ties,
// com.example.FooBar does not. Names compare by case, so foo is not Foo. A team prefix has ten
// characters of capitals and digits; the lower-case one, the nine-character one and the word group
// all fail.
TEST(Footprint, MatchesEntriesByIdentifierNameAndTeamPrefix) {
    struct Case { std::string_view entry; std::optional<LeftoverMatch> match; };
    for (const auto& c : std::initializer_list<Case>{{"com.example.Foo", LeftoverMatch::bundle_id},
                                                     {"com.example.Foo.plist", LeftoverMatch::bundle_id},
                                                     {"com.example.Foo.helper.plist", LeftoverMatch::bundle_id},
                                                     {"com.example.FooBar", std::nullopt},
                                                     {"Foo", LeftoverMatch::name},
                                                     {"foo", std::nullopt},
                                                     {"ABCDE12345.com.example.Foo", LeftoverMatch::team_id},
                                                     {"ABCDE12345.com.example.Foo.plist", LeftoverMatch::team_id},
                                                     {"abcde12345.com.example.Foo", std::nullopt},
                                                     {"ABCDE1234.com.example.Foo", std::nullopt},
                                                     {"group.com.example.Foo", std::nullopt}})
        EXPECT_EQ(apps::match_name(c.entry, "com.example.Foo", "Foo"), c.match) << c.entry;
    // An empty identifier or name ties nothing.
    EXPECT_EQ(apps::match_name(".hidden", "", "Foo"), std::nullopt);
    // An empty identifier would otherwise be a prefix of anything: .hidden is the empty string
    // followed by a dot. Here x is left after the team prefix, and there is no identifier to hold
    // it against.
    EXPECT_EQ(apps::match_name("ABCDE12345.x", "", ""), std::nullopt);
}

// Ten things are written and nine must come back, because the search looks only at the direct
// entries of each folder and the match inside Other lies one level deeper.
TEST(Footprint, FindsLeftoversInEveryFolderSortedBySize) {
    TempDir t;
    const auto roots = roots_in(t);
    // Far larger than the one-byte files, so this folder must sort first and can be checked at
    // index 0.
    write(t / "home/Library/Caches/com.example.Foo/a", std::string(20000, 'c'));
    write(t / "home/Library/Application Support/Foo/x", "1");
    write(t / "home/Library/Application Support/Other/com.example.Foo", "1");  // not a direct entry
    write(t / "home/Library/Group Containers/ABCDE12345.com.example.Foo/x", "1");
    write(t / "home/Library/Preferences/com.example.Foo.plist", "1");
    write(t / "system/Library/LaunchDaemons/com.example.Foo.helper.plist", "1");
    write(t / "home/.config/Foo/settings", "1");
    write(t / "home/.local/share/applications/com.example.Foo.desktop", "1");
    write(t / "home/.var/app/com.example.Foo/data", "1");
    write(t / "home/.config/autostart/com.example.Foo.desktop", "1");

    const auto fp = apps::footprint(roots, foo());
    ASSERT_EQ(fp.leftovers.size(), 9u);
    EXPECT_EQ(fp.leftovers[0].path, t / "home/Library/Caches/com.example.Foo");
    EXPECT_EQ(fp.leftovers[0].location, "Caches");
    EXPECT_EQ(fp.leftovers[0].matched_by, LeftoverMatch::bundle_id);
    // Index 0 is the large Caches folder, so the comparison starts with the pair 1 and 2. Without
    // a fixed order among equal sizes the list could change from run to run.
    for (std::size_t i = 2; i < fp.leftovers.size(); ++i) {  // equal sizes by path
        if (fp.leftovers[i - 1].bytes == fp.leftovers[i].bytes) {
            EXPECT_LT(fp.leftovers[i - 1].path, fp.leftovers[i].path);
        }
    }
    std::map<std::string, std::pair<std::string, LeftoverMatch>> got;
    std::uint64_t sum = 0;
    for (const auto& l : fp.leftovers) {
        sum += l.bytes;
        // Compares two booleans, so it fails both when a system entry lacks the flag and when a
        // home entry carries it.
        EXPECT_EQ(l.needs_admin, l.path.starts_with(t / "system/Library/")) << l.path;
        EXPECT_TRUE(l.identity) << l.path;
        // The token is computed again from the unchanged path and must equal the one stored with
        // the leftover.
        EXPECT_EQ(l.identity, vusk_core::platform::identity_token_of(l.path)) << l.path;
        // Cuts the temporary folder and the slash after it, so the keys below are the same on each
        // run. With a folder of 10 characters the key starts at position 11.
        got[l.path.substr(t.path.size() + 1)] = {l.location, l.matched_by};
    }
    using P = std::pair<std::string, LeftoverMatch>;
    // A path that was not found makes operator[] insert an empty location, so the comparison fails
    // with a readable message instead of throwing.
    EXPECT_EQ(got["system/Library/LaunchDaemons/com.example.Foo.helper.plist"], P("LaunchDaemons", LeftoverMatch::bundle_id));
    EXPECT_EQ(got["home/Library/Application Support/Foo"], P("Application Support", LeftoverMatch::name));
    EXPECT_EQ(got["home/Library/Group Containers/ABCDE12345.com.example.Foo"], P("Group Containers", LeftoverMatch::team_id));
    // The .config folder shares its location label with Library/Application Support, just as
    // .var/app counts as Containers and autostart as LaunchAgents. The label tells the kind of
    // place, not the folder's name.
    EXPECT_EQ(got["home/.config/Foo"], P("Application Support", LeftoverMatch::name));
    EXPECT_EQ(got["home/.local/share/applications/com.example.Foo.desktop"], P("Applications", LeftoverMatch::bundle_id));
    EXPECT_EQ(got["home/.var/app/com.example.Foo"], P("Containers", LeftoverMatch::bundle_id));
    EXPECT_EQ(got["home/.config/autostart/com.example.Foo.desktop"], P("LaunchAgents", LeftoverMatch::bundle_id));
    EXPECT_EQ(fp.leftovers[0].assessment.action, vusk_core::recommend::AssessmentAction::remove);
    EXPECT_EQ(fp.leftover_bytes, sum);
    // The total is the bundle's 1000 bytes plus the sum over the leftovers, added up here
    // independently of leftover_bytes.
    EXPECT_EQ(fp.total, 1000 + sum);
    // The team prefix on the Group Containers entry ties that entry to the app but does not become
    // the app's own team_id.
    EXPECT_EQ(fp.team_id, std::nullopt);

    // A second tree with nothing in it: the list is empty and the total falls back to the bundle's
    // 1000 bytes alone.
    TempDir empty;
    const auto none = apps::footprint(roots_in(empty), foo());
    EXPECT_TRUE(none.leftovers.empty());
    EXPECT_EQ(none.total, 1000u);
}

// Entries can tie to an app by the program in their Exec line, not just by file name. The path the
// app itself lives at must stay out of the result, whether that is an image, a folder or a desktop
// entry.
TEST(Footprint, TakesTheEntriesThatStartTheAppAndNeverTheAppItself) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto launchers = t / "home/.local/share/applications";
    const auto autostart = t / "home/.config/autostart";
    const auto image = t / "home/Applications/Viewer-1.2-x86_64.AppImage";
    write_exe(image);
    write_entry(launchers + "/appimagekit_0a1b-Viewer.desktop", "Type=Application\nName=Viewer\nExec=" + image + " %U\n");
    // Neither the identifier nor the name fits viewer-tray, so only the program before --tray can
    // tie it to the app.
    write_entry(autostart + "/viewer-tray.desktop", "Type=Application\nName=Viewer tray\nExec=" + image + " --tray\n");
    write_entry(autostart + "/other.desktop", "Type=Application\nName=Other\nExec=/usr/bin/other\n");
    // The program here is sh and the image is merely an argument, so this entry must not be
    // listed.
    write_entry(autostart + "/shell.desktop", "Type=Application\nName=Shell\nExec=sh -c " + image + "\n");
    const auto viewer = app_of("appimagekit_0a1b-Viewer", "Viewer", image);
    std::map<std::string, std::string> got;
    // Location and action are folded into one string, so a single map comparison checks paths,
    // places and actions, and also that nothing else was found.
    for (const auto& l : apps::footprint(roots, viewer).leftovers)
        got[l.path] = l.location + "/" + (l.assessment.action == vusk_core::recommend::AssessmentAction::remove ? "remove" : "review");
    EXPECT_EQ(got, (std::map<std::string, std::string>{{launchers + "/appimagekit_0a1b-Viewer.desktop", "Applications/remove"},
                                                       {autostart + "/viewer-tray.desktop", "LaunchAgents/remove"}}));

    // A hand-made app: its folder's entry is its launcher; an app that is its entry has no leftover of it.
    write_exe(t / "home/Tools/handy/handy");
    // The slash operator binds tighter than plus, so the full path is built first and then joined
    // to the text around it.
    write_entry(launchers + "/handy.desktop", "Type=Application\nName=Handy\nExec=" + t / "home/Tools/handy/handy" + "\n");
    auto handy = app_of("handy", "Handy", t / "home/Tools/handy");
    // The app's path is the folder and the entry's program lies inside it, which makes the entry
    // the one leftover.
    const auto folder = apps::footprint(roots, handy);
    ASSERT_EQ(folder.leftovers.size(), 1u);
    EXPECT_EQ(folder.leftovers[0].path, launchers + "/handy.desktop");
    EXPECT_EQ(folder.leftovers[0].location, "Applications");
    // Now the entry is the app. Its file name still fits the identifier handy, yet it must not be
    // offered as a leftover of itself.
    handy.path = launchers + "/handy.desktop";
    EXPECT_TRUE(apps::footprint(roots, handy).leftovers.empty());

    // A packaged app: a login item of another name that runs its program.
    write_exe(t / "system/usr/bin/chat");
    write_entry(t / "system/usr/share/applications/chat.desktop", "Type=Application\nName=Chat\nExec=" + t / "system/usr/bin/chat" + "\n");
    // The name chat-minimised does not continue the identifier chat with a dot, so the tie has to
    // come from the program that the app's own entry also runs. The -m argument must not get in
    // the way.
    write_entry(autostart + "/chat-minimised.desktop", "Type=Application\nName=Chat\nExec=" + t / "system/usr/bin/chat" + " -m\n");
    const auto packaged = apps::footprint(roots, app_of("chat", "Chat", t / "system/usr/share/applications/chat.desktop"));
    ASSERT_EQ(packaged.leftovers.size(), 1u);
    EXPECT_EQ(packaged.leftovers[0].path, autostart + "/chat-minimised.desktop");
}

// Endings such as .plist, .savedState and .desktop are cut off before the check. What remains
// needs a known lower-case first label, so Com and company fail, and it may hold no empty label
// and no space. A team prefix is not read as part of an identifier.
TEST(Orphans, ReadsIdentifiersAndNamesFromEntryNames) {
    struct IdCase { std::string_view entry; std::optional<std::string> id; };
    for (const auto& c : std::initializer_list<IdCase>{{"com.example.Editor.plist", "com.example.Editor"},
                                                       {"com.example.Editor.savedState", "com.example.Editor"},
                                                       {"com.example.Editor.desktop", "com.example.Editor"},
                                                       {"Editor", std::nullopt},
                                                       {"Com.example.Editor", std::nullopt},
                                                       {"ABCDE12345.com.example.Editor", std::nullopt},
                                                       {"company.example.Editor", std::nullopt},
                                                       {"com..Editor", std::nullopt},
                                                       {"com.example.Editor 2", std::nullopt}})
        EXPECT_EQ(orphans::bundle_id_of(c.entry), c.id) << c.entry;
    // The name comes from the last label with its first letter raised. A label that says nothing
    // is passed over, so com.example.desktop gives Example. Where no label serves, the whole
    // identifier is used, as with com.app.mac.
    struct NameCase { std::string_view id, name; };
    for (const auto& c : std::initializer_list<NameCase>{{"com.example.editor", "Editor"},
                                                         {"com.example.desktop", "Example"},
                                                         {"com.example.Editor-Mac", "Editor-Mac"},
                                                         {"com.app.mac", "Com.app.mac"},
                                                         {"com.example.com", "Com.example.com"}})
        EXPECT_EQ(orphans::display_name(c.id), c.name) << c.id;
    // The vendor is the first two labels, and an identifier without a dot is its own vendor.
    EXPECT_EQ(orphans::vendor_of("com.example.editor"), "com.example");
    EXPECT_EQ(orphans::vendor_of("toolbox"), "toolbox");
}

// Each entry below is either an orphan or a reason not to be one, and four groups must remain. The
// three gh spellings stay out while azurecli is listed, so an ending in cli alone does not exclude
// an entry.
TEST(Orphans, GroupsLeftoversOfRemovedApps) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto lib = t / "home/Library";
    // The default age of 400000 seconds is a little over four and a half days, well past the three
    // days after which an entry counts as abandoned. Tests of that limit pass their own age.
    const auto put = [&](const std::string& rel, std::size_t bytes, std::int64_t ago = 400000) {
        write(lib + "/" + rel, std::string(bytes, 'x'));
        age(lib + "/" + rel, ago);
    };
    put("Caches/com.gone.editor", 9000);
    // Differs from the Caches entry only in case and ending, so the two must end up in one group.
    put("Preferences/com.gone.Editor.plist", 10);
    put("Caches/com.example.Viewer", 10);          // same vendor as an installed app
    put("Preferences/com.apple.Safari.plist", 10);  // never
    put("Caches/toolbox.data.cache", 10);           // under a known identifier without a dot
    put("Caches/com.other.gh.cli", 10);
    put("Caches/com.other.gh-cli", 10);
    put("Caches/com.other.ghcli", 10);
    put("Caches/com.other.azurecli", 10);
    // The limit is 72 hours. At 71 hours the entry is still taken as in use, and at 73 the next
    // one is reported; an hour on each side keeps a slow run from changing the result.
    put("Caches/com.recent.App", 10, 71 * 3600);
    put("Caches/com.older.App", 10, 73 * 3600);
    // An empty folder, old enough to be reported, still does not make an orphan.
    fs::create_directories(lib + "/Caches/com.empty.App");
    age(lib + "/Caches/com.empty.App", 400000);
    fs::create_symlink(lib + "/Caches/com.gone.editor", lib + "/Caches/com.linked.App");
    put("Group Containers/com.groups.App", 10);
    put("../.var/app/org.flat.Gone/x", 10);
    // put aged only the file x. Creating x had set the folder's time to now, and the folder is the
    // entry that gets judged.
    age(t / "home/.var/app/org.flat.Gone", 400000);

    // The installed identifiers rule out more than exact matches: com.example.Editor also covers
    // its vendor's Viewer, and toolbox covers toolbox.data.cache. The current time is passed in,
    // so the ages set above are measured against it.
    const auto found = orphans::find(orphans::orphan_folders(roots), {"com.example.Editor", "toolbox"}, std::time(nullptr));
    std::vector<std::string> ids;
    for (const auto& o : found) ids.push_back(o.bundle_id);
    ASSERT_EQ(ids.size(), 4u);
    // The group keeps the spelling of the entry found first, here the one in Caches, and leads
    // because it is the largest.
    EXPECT_EQ(ids[0], "com.gone.editor");
    EXPECT_EQ(ids[3], "org.flat.Gone");  // listed after the Library's folders; equal totals keep that order
    std::sort(ids.begin() + 1, ids.begin() + 3);  // one Caches listing: its order is the system's
    EXPECT_EQ(ids[1], "com.older.App");
    EXPECT_EQ(ids[2], "com.other.azurecli");
    ASSERT_FALSE(found.empty());
    const auto& editor = found[0];
    EXPECT_EQ(editor.name, "Editor");
    // This must be an ASSERT, since the lines after it index both elements.
    ASSERT_EQ(editor.leftovers.size(), 2u);
    EXPECT_EQ(editor.leftovers[0].location, "Caches");
    EXPECT_EQ(editor.leftovers[1].location, "Preferences");
    EXPECT_EQ(editor.bytes, editor.leftovers[0].bytes + editor.leftovers[1].bytes);
    EXPECT_FALSE(editor.leftovers[0].needs_admin);
    EXPECT_EQ(found.back().leftovers[0].location, "Containers");
    for (const auto& o : found)
        for (const auto& l : o.leftovers) {
            EXPECT_TRUE(l.identity) << l.path;
            EXPECT_EQ(l.identity, vusk_core::platform::identity_token_of(l.path)) << l.path;
        }
}

// The image is tied to its entry by the Exec line, and the entry's icon name is then looked up in
// the hicolor theme under the home's data folder.
TEST(Icons, DrawsThemedEntryIconsAndAGenericPicture) {
    TempDir t;
    const auto roots = roots_in(t);
    // A 1x1 PNG as the theme's icon.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
                          "IDATx\x9c" "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae" "B`\x82",
                          70);
    // The picture holds NUL bytes, so its string was built with an explicit length of 70; without
    // it the text would end at the first NUL. The literal is split where a hex escape would
    // otherwise swallow the letter after it.
    write(t / "home/.local/share/icons/hicolor/128x128/apps/viewer.png", png);
    write_exe(t / "home/Applications/Viewer.AppImage");
    write_entry(t / "home/.local/share/applications/viewer.desktop",
                "Type=Application\nName=Viewer\nIcon=viewer\nExec=" + t / "home/Applications/Viewer.AppImage" + "\n");
    const auto themed = apps::icon_png(roots, t / "home/Applications/Viewer.AppImage");
    ASSERT_TRUE(themed);
    EXPECT_TRUE(themed->starts_with("\x89PNG"));
    write(t / "plain.txt", "x");
    const auto generic = apps::icon_png(roots, t / "plain.txt");
    ASSERT_TRUE(generic);
    EXPECT_TRUE(generic->starts_with("\x89PNG"));
    // Both results are PNGs, so only this comparison shows that the themed icon was used and not
    // the fallback.
    EXPECT_NE(*generic, *themed);
    // A path that does not exist gives no picture at all, not even the generic one.
    EXPECT_FALSE(apps::icon_png(roots, t / "missing"));
}

// Opening a FIFO for reading normally blocks until a writer comes, so a hang here means the icon
// was opened without a check of its file type.
TEST(Icons, AFifoWhereTheIconIsGivesTheGenericPictureWithoutWaiting) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto bundle = t / "home/Applications/Odd.app";
    write(bundle + "/Contents/Info.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIconFile</key><string>odd</string></dict></plist>");
    std::filesystem::create_directories(bundle + "/Contents/Resources");
    // Asserted, because without the FIFO the icon would simply be absent and the test would pass
    // without testing anything. The plist says odd, and the lookup adds .icns.
    ASSERT_EQ(::mkfifo((bundle + "/Contents/Resources/odd.icns").c_str(), 0600), 0);
    write(t / "plain.txt", "x");
    const auto odd = apps::icon_png(roots, bundle);
    ASSERT_TRUE(odd);
    // The generic picture depends on no input, so two calls give equal bytes and can be compared
    // directly.
    EXPECT_EQ(*odd, *apps::icon_png(roots, t / "plain.txt"));
}

// An icns file and its chunks share one layout: four letters, a big-endian length that counts its
// own eight header bytes, then the body. The helpers build both.
TEST(Icons, TakesThePngOfAnIcnsFileAndEncodesDataUrls) {
    const auto chunk = [](std::string type, const std::string& body) {
        // For png7 the body is 8 + 5 = 13 bytes, so the stored length is 21, written as 0, 0, 0,
        // 21.
        const std::uint32_t len = static_cast<std::uint32_t>(body.size() + 8);
        std::string out = type;
        for (int s : {24, 16, 8, 0}) out += static_cast<char>((len >> s) & 0xFF);
        return out + body;
    };
    // Only the eight signature bytes are real. That is enough, as icns_png looks no further, and
    // the word after them shows which chunk came back.
    const std::string png7 = std::string("\x89PNG\r\n\x1a\n", 8) + "seven";
    const std::string png8 = std::string("\x89PNG\r\n\x1a\n", 8) + "eight";
    const auto icns = [&](const std::string& body) {
        const std::uint32_t len = static_cast<std::uint32_t>(body.size() + 8);
        std::string out = "icns";
        for (int s : {24, 16, 8, 0}) out += static_cast<char>((len >> s) & 0xFF);
        return out + body;
    };
    // The larger ic08 wins although ic07 comes first. The next two cases skip a chunk that is not
    // a PNG and refuse an ic08 without the signature.
    EXPECT_EQ(apps::icns_png(icns(chunk("ic07", png7) + chunk("ic08", png8))), png8);
    EXPECT_EQ(apps::icns_png(icns(chunk("is32", "raw") + chunk("ic07", png7))), png7);
    EXPECT_EQ(apps::icns_png(icns(chunk("ic08", "not a png"))), std::nullopt);
    EXPECT_EQ(apps::icns_png("nope"), std::nullopt);
    // Three bytes need no padding, two need one equals sign and one needs two.
    EXPECT_EQ(apps::data_url("Man"), "data:image/png;base64,TWFu");
    EXPECT_EQ(apps::data_url("Ma"), "data:image/png;base64,TWE=");
    EXPECT_EQ(apps::data_url("M"), "data:image/png;base64,TQ==");
}

// Folders with plain names are judged against package lists: a name counts when a known package
// carries it, that package is not a library, and nothing of that name is installed. Of the folders
// below only the two gimp ones pass.
TEST(Orphans, FindsFoldersNamedAfterAnApplicationNoLongerInstalled) {
    TempDir t;
    const auto roots = roots_in(t);
    // Writes a data file inside the folder and then ages the folder itself, whose time the write
    // had just renewed.
    const auto put = [&](const std::string& folder, std::size_t bytes, std::int64_t ago = 400000) {
        write(t / "home" + "/" + folder + "/data", std::string(bytes, 'x'));
        age(t / "home" + "/" + folder, ago);
    };
    put(".config/GIMP", 5000);
    put(".cache/gimp", 100);       // the same app, in another place and case
    put(".config/htop", 100);      // its package is installed
    put(".config/Handy", 100);     // a hand-made app of that name is installed
    put(".config/libfoo", 100);    // a library's package
    put(".local/share/Trash", 100);  // a place's own folder, whatever a package is called
    put(".config/mystery", 100);   // no package of that name
    put(".config/vlc", 100, 71 * 3600);  // touched within three days
    put(".config/org.gone.App", 100);    // an identifier: the other search's
    write_exe(t / "home/Tools/handy/handy");
    write_entry(t / "home/.local/share/applications/handy.desktop",
                "Type=Application\nName=Handy\nExec=" + t / "home/Tools/handy/handy" + "\n");
    // Records htop as installed, while the lists below only say which packages exist. Both are
    // needed to tell a removed application from one still present.
    write_dpkg(t / "system", {{"htop", "3.2", "amd64", {"/usr/bin/htop"}}});
    std::string lists;
    for (const auto& [name, section] : std::initializer_list<std::pair<std::string, std::string>>{
             {"gimp", "graphics"}, {"htop", "utils"}, {"handy", "utils"}, {"libfoo", "libs"}, {"trash", "utils"},
             {"vlc", "video"}})
        lists += "Package: " + name + "\nSection: " + section + "\nVersion: 1\n\n";
    write(t / "system/var/lib/apt/lists/deb.example.org_dists_stable_main_binary-amd64_Packages", lists);
    // Named objects last until the end of the test. Unnamed ones would be destroyed at the end of
    // this statement, before the calls below.
    const Root dpkg("dpkg", t / "system"), system("system", t / "system");

    // The three steps feed each other: the folders give the names, the names limit which packages
    // are looked up, and find_named joins the two.
    const auto folders = orphans::named_folders(roots);
    const auto names = orphans::folder_names(folders);
    // Names are held in lower case, which is how GIMP and gimp meet. Trash is dropped at this step
    // although the lists offer a package called trash.
    EXPECT_FALSE(names.contains("trash"));
    EXPECT_FALSE(names.contains("org.gone.app"));
    const auto found = orphans::find_named(folders, orphans::named_apps(roots, names), std::time(nullptr));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].bundle_id, "gimp");
    EXPECT_EQ(found[0].name, "GIMP");  // the folder as first found
    ASSERT_EQ(found[0].leftovers.size(), 2u);
    EXPECT_EQ(found[0].leftovers[0].path, t / "home/.config/GIMP");
    EXPECT_EQ(found[0].leftovers[0].location, "Application Support");
    EXPECT_EQ(found[0].leftovers[0].matched_by, LeftoverMatch::name);
    EXPECT_EQ(found[0].leftovers[1].location, "Caches");
    EXPECT_EQ(found[0].leftovers[1].identity, vusk_core::platform::identity_token_of(found[0].leftovers[1].path));
    EXPECT_EQ(found[0].bytes, found[0].leftovers[0].bytes + found[0].leftovers[1].bytes);

    // One list with the identifiers' orphans, largest first.
    const auto all = orphans::merged({{"com.small.App", "App", 10, {}}}, found);
    // The gimp group was passed second and still comes first, so the merge sorts by size and does
    // not just append.
    EXPECT_EQ(all[0].bundle_id, "gimp");
    EXPECT_EQ(all[1].bundle_id, "com.small.App");
}
