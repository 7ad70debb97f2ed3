/*
 * Pins down the verdicts and their exact texts, mostly as tables of paths run against hand-made
 * Contexts. The tables pair paths that just match a rule with near misses, and paths that fit
 * several rules with the reason that must win. Further tests cover the path helpers, the Trash
 * test and the location found for the running program. The last two tests replace the tool path
 * for brctl, which outlives a test, so they save the old value and put it back; it must be set
 * before a Checker is built, because the constructor looks it up.
 */
#include <vusk_core/protect.hpp>

#include <gtest/gtest.h>
#include <unistd.h>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_test/support.hpp>

using namespace vusk_core::protect;

namespace {

// A fixed Context instead of for_current_user, so the results don't hang on the home folder or the
// mounts of the machine running the tests. The added data folder under .local makes .local itself
// a holder of own data, and the USB root sits two levels below /media, where only the volume list
// can recognize it.
Context ann() {
    Context c;
    c.home = "/Users/ann";
    c.app = "/Applications/Quindle.app";
    c.own_data = own_data_paths(c.home);
    c.own_data.push_back("/Users/ann/.local/share/com.quenmarrow.quindle");
    c.volume_roots = {"/", "/media/ann/usb"};
    return c;
}

}  // namespace

// Each row expects one rule to win. /usr/localx shows that the /usr/local exception stops at a
// component's end, /Library is refused for the Apple folder it holds, and "..x" is an ordinary
// name. The row with a NUL byte passes its length, 24, by hand (21 characters up to the last
// slash, then 3), since a view made from the bare literal would end at the NUL.
TEST(Protect, RefusalTexts) {
    struct Case {
        std::string_view path;
        Kind kind;
        std::string_view reason;
    };
    const Context ctx = ann();
    // The type is spelled out because a braced list of braced rows has none that could be deduced.
    // No row names Mobile Documents: its reason depends on whether brctl is found on the machine,
    // and a test further down controls that.
    for (const auto& c : std::initializer_list<Case>{
             {"", Kind::block, "Quindle could not read that path."},
             {"tmp/x", Kind::block, "Quindle could not read that path."},
             {"/a/../..", Kind::block, "Quindle could not read that path."},
             // The engine acts on the path as sent: what a ".." or a NUL byte would make of it is never judged.
             {"/Users/ann/Downloads/../.ssh/id_rsa", Kind::block, "Quindle could not read that path."},
             {"/Users/ann/Downloads/..", Kind::block, "Quindle could not read that path."},
             {std::string_view("/Users/ann/Downloads/a\0b", 24), Kind::block, "Quindle could not read that path."},
             {"/Users/ann/Downloads/..x", Kind::allow, ""},
             {"//", Kind::block, "This is the volume itself. Pick something inside it."},
             {"/./", Kind::block, "This is the volume itself. Pick something inside it."},
             {"/media/ann/usb/", Kind::block, "This is the volume itself. Pick something inside it."},
             {"/Volumes", Kind::block, "Mount points. Eject the volume instead."},
             {"/Volumes/Backup/", Kind::block, "This is the volume itself. Pick something inside it."},
             {"/Users", Kind::block, "Part of the system. Quindle won't remove it."},
             {"/Users/Shared", Kind::block, "Shared by every account on this computer."},
             {"/Users/bob", Kind::block, "This belongs to another user account."},
             {"/Users/ann/", Kind::block, "This is your home folder. Pick something inside it."},
             {"/Applications/Quindle.app/Contents", Kind::block, "Quindle can't remove its own app."},
             {"/Users/ann/Library/Logs/Quindle/cleanup.log", Kind::block, "Quindle can't remove its own data."},
             {"/Users/ann/.local/share/com.quenmarrow.quindle/Recovery.noindex/tx-1/0/a", Kind::block,
              "Quindle can't remove its own data."},
             {"/media/ann/usb/.Quindle Recovery.noindex/1000/tx-5/0/x", Kind::block, "Quindle can't remove its own data."},
             {"/usr/bin/tool", Kind::block, "Part of the system. Quindle won't remove it."},
             {"/usr/localx", Kind::block, "Part of the system. Quindle won't remove it."},
             {"/private/var/vm/swapfile0", Kind::block, "Virtual memory. The system manages this space."},
             {"/Users/ann/Library/Keychains/login.keychain-db", Kind::block,
              "Keychains hold your passwords. Quindle won't remove them."},
             {"/etc/passwd", Kind::block, "Part of the system. Quindle won't remove it."},
             {"/proc/1", Kind::block, "A system device. Quindle won't remove it."},
             // Folders that hold something protected are refused with it.
             {"/Applications", Kind::block, "Quindle can't remove its own app."},
             {"/Users/ann/Library", Kind::block, "Quindle can't remove its own data."},
             {"/Users/ann/.local", Kind::block, "Quindle can't remove its own data."},
             {"/Library", Kind::block, "Part of the system. Quindle won't remove it."},
             {"/private/var", Kind::block, "System data. Quindle won't remove it."},
             {"/Library/LaunchDaemons/com.example.plist", Kind::warn, "A background service may stop working."},
             {"/Users/ann/Documents/a.txt", Kind::warn, "These are your documents."},
             {"/Users/ann/Library/Containers/com.apple.Safari/Data", Kind::warn, "This is data for a built-in app."},
             {"/Users/ann/Pictures/P.PhotosLibrary", Kind::warn, "This is a photo library. Check it is backed up first."},
             {"/usr/local/bin/tool", Kind::allow, ""},
             {"/var/db/x", Kind::allow, ""},
             {"/Volumes/Backup/Photos", Kind::allow, ""},
             {"/Users/Shared/Downloads", Kind::allow, ""},
             {"/Users/ann/DocumentsOld", Kind::allow, ""},
             {"/Users/ann/Library/Containers/com.apple.mail/Data/Library/Mail Downloads/a.pdf", Kind::allow, ""},
             {"/Users/ann/Library/Containers", Kind::allow, ""},
             {"/Users/ann/Pictures/P.photoslibrary/resources", Kind::allow, ""},
             {"/Users/ann/.photoslibrary", Kind::allow, ""},
             {"/Library/LaunchAgents/x.plist", Kind::allow, ""},
         }) {
        // The empty braces leave each fact at its default, so the path and the Context alone
        // decide.
        const auto v = check(c.path, ctx, {});
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed
        // path tells which row it was.
        EXPECT_EQ(v.kind, c.kind) << c.path;
        // An allowed path carries no reason, which value_or turns into the empty text used in
        // those rows.
        EXPECT_EQ(v.reason.value_or(""), c.reason) << c.path;
    }
}

// The caller's facts change verdicts that the path alone would not give, and each has its place in
// the order of rules.
TEST(Protect, FactsAndTheirOrder) {
    const Context ctx = ann();
    // No path rule covers this app, so the block can come only from the `system` fact.
    EXPECT_EQ(check("/Applications/Safari.app", ctx, {.system = true}).reason.value_or(""),
              "Part of the system. Quindle won't remove it.");
    // By its path alone this would get the warning for Documents. The expected text proves that
    // the rule for running apps is asked first.
    EXPECT_EQ(check("/Users/ann/Documents/Tool.app", ctx, {.running = true}).reason.value_or(""),
              "This app is running. Quit it first.");
}

// The package road's word lets through a system Flatpak app's deployment folder only; all else under /var/lib stays.
TEST(Protect, ASystemFlatpakAppPassesOnlyOnThePackageRoadsWord) {
    // `road` is the value given as the `system_flatpak_app` fact, so a row can show the same path
    // with and without it.
    struct Case {
        std::string_view path;
        bool road;
        Kind kind;
    };
    const Context ctx = ann();
    // The first three rows show that the fact is needed and that a trailing slash makes no
    // difference. The others set the fact but miss the shape: x86_64 lies two levels below the app
    // folder, the app folder itself lies at none, "example" is not accepted as an id, and the rest
    // lie outside the app folder or contain "..".
    for (const auto& c : std::initializer_list<Case>{
             {"/var/lib/flatpak/app/org.example.App", true, Kind::allow},
             {"/var/lib/flatpak/app/org.example.App/", true, Kind::allow},
             {"/var/lib/flatpak/app/org.example.App", false, Kind::block},
             {"/var/lib/flatpak/app/org.example.App/x86_64", true, Kind::block},
             {"/var/lib/flatpak/app", true, Kind::block},
             {"/var/lib/flatpak/runtime/org.example.Platform", true, Kind::block},
             {"/var/lib/flatpak/repo", true, Kind::block},
             {"/var/lib/flatpak/app/example", true, Kind::block},
             {"/var/lib/flatpak/app/org.example.App/../../../dpkg", true, Kind::block},
             {"/var/lib/dpkg/app/org.example.App", true, Kind::block},
             {"/var/lib/dpkg", true, Kind::block},
         }) {
        const auto v = check(c.path, ctx, {.system_flatpak_app = c.road});
        EXPECT_EQ(v.kind, c.kind) << c.path << " " << c.road;
        // The row with ".." is left out because it is refused as unreadable before the rule for
        // /var/lib is reached, so its reason differs.
        if (c.kind == Kind::block && !c.path.contains("..")) {
            EXPECT_EQ(v.reason.value_or(""), "System data. Quindle won't remove it.") << c.path;
        }
    }
}

TEST(Protect, EmptyHomeSkipsHomeRules) {
    Context ctx = ann();
    ctx.home = "";
    // Rebuilt because the list from ann() still names places under /Users/ann; changing `home`
    // alone does not update it.
    ctx.own_data = own_data_paths("");
    // Joining to an empty home still gives an absolute path, so own data stays protected even when
    // the home rules are off.
    EXPECT_EQ(ctx.own_data[0], "/Library/Application Support/com.quenmarrow.quindle");
    // With an empty home, "Documents" joins to /Documents, so this path would get a warning if the
    // home rules were not skipped.
    EXPECT_EQ(check("/Documents/a", ctx, {}).kind, Kind::allow);
}

TEST(Protect, PathFunctions) {
    EXPECT_EQ(normalize("/a//b/./c/").value_or("?"), "/a/b/c");
    // The ".." removes "a" and leaves nothing, which is the root. In the next case there is
    // nothing to remove, so the path has no normal form.
    EXPECT_EQ(normalize("/a/..").value_or("?"), "/");
    EXPECT_FALSE(normalize("/../a"));
    // A trailing slash on the root is ignored, while the case after it shows that a shared
    // beginning of a name is not enough.
    EXPECT_TRUE(lies_within("/a/b", "/a/"));
    EXPECT_FALSE(lies_within("/ab", "/a"));
    // Fixes the rule that an empty root contains everything, which is why the Checker has to leave
    // out empty places before it compares.
    EXPECT_TRUE(lies_within("/x", ""));
    EXPECT_EQ(extension_of("/a/b.tar.gz").value_or(""), "gz");
    // A dot at the start of a name begins no extension, and neither does one at its end, as in the
    // case that follows.
    EXPECT_FALSE(extension_of("/a/.profile"));
    EXPECT_FALSE(extension_of("/a/b."));
}

// Separates items in a Trash from the Trash folders themselves. Of the three rows under /Volumes
// only the first holds: the second stops at the user's folder, one part short, and the third has
// enough parts but "ann" where a number must stand.
TEST(Protect, TrashTest) {
    struct Case {
        std::string_view path;
        bool in;
    };
    // The last row needs no knowledge of where volumes are mounted: the .Trash-1000 folder is
    // recognized at any depth, provided "files" or "info" and an item follow it.
    for (const auto& c : std::initializer_list<Case>{{"/Users/ann/.Trash", false},
                                                     {"/Users/ann/.Trash/a", true},
                                                     {"/Volumes/Backup/.Trashes/501/a", true},
                                                     {"/Volumes/Backup/.Trashes/501", false},
                                                     {"/Volumes/Backup/.Trashes/ann/a", false},
                                                     {"/Users/ann/.local/share/Trash/files/a", true},
                                                     {"/media/ann/usb/.Trash-1000/files/a", true}})
        EXPECT_EQ(is_in_trash(c.path, "/Users/ann"), c.in) << c.path;
}

TEST(Protect, OwnLocationIsNeverTheRoot) {
    // Outside an app bundle the install prefix (the folder above the executable's folder) is the program's own.
    const auto ctx = Context::for_current_user();
    // Reads the link again here, apart from the code under test, so that the location found can be
    // compared with where this test program really is.
    char exe[4096];
    const auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // ASSERT stops the test here, because a failed readlink returns -1, which the cast below would
    // turn into an enormous length.
    ASSERT_GT(n, 0);
    const std::string self(exe, static_cast<std::size_t>(n));
    // If the location had no normal form, value_or would supply "/", so this fails for an unusable
    // path as well as for the root.
    EXPECT_NE(normalize(ctx.app).value_or("/"), "/");
    // The location must contain the running executable, whichever of the bundle, prefix or
    // narrower forms was chosen; otherwise the program's own files would not be covered by the
    // rule for its app.
    EXPECT_TRUE(lies_within(self, ctx.app)) << ctx.app;
    // The root must be named as the volume, although it also holds the app: the volume rule comes
    // before the rules for holders.
    EXPECT_EQ(check("/", ctx, {}).reason.value_or(""), "This is the volume itself. Pick something inside it.");
}

TEST(Protect, OneCheckerForManyPathsJudgesEachAsAlone) {
    // Keeps the present setting so that the end of the test can restore it for those that run
    // later in the same process.
    const auto brctl = vusk_core::platform::tool_path("brctl");
    vusk_core::platform::set_tool_path("brctl", "/nonexistent/brctl");  // no iCloud here: see the next test
    // The context's places in untidy forms: what the checker prepares once must judge as the raw context does.
    Context untidy;
    // The trailing slashes here and in the app path must not matter: /Users/ann still has to be
    // recognized as the home folder.
    untidy.home = "/Users/ann/";
    untidy.app = "/opt/quindle/";
    // The empty entry would, if kept, contain every path; the rows that expect /srv/data/x and
    // /opt/qdatax to be allowed would then fail.
    untidy.own_data = {"/opt/qdata/", "", "/Users/ann/.local/share/com.quenmarrow.quindle"};
    // "/srv//data" must match as /srv/data, while "relative" has no normal form and must be
    // dropped without disturbing the rest.
    untidy.volume_roots = {"/", "/mnt/disk/", "/srv//data", "relative"};
    // Copied after the other fields are set, so the two contexts differ in the home folder alone,
    // and so does what their rows show.
    Context homeless = untidy;
    homeless.home = "";
    // The pointer tells which context a row belongs to. It is compared with &untidy below to pick
    // the prepared Checker, so it must point to one of the two objects above.
    struct Case {
        const Context* ctx;
        std::string_view path;
        Kind kind;
        std::string_view reason;
    };
    // Several rows fit more than one rule. /mnt/disk is a listed volume and also a direct child of
    // /mnt, and the volume's text wins. /opt holds both the app and the data folder, and the app
    // is asked first. /Users/ann is the home folder in one context and, without a home, another
    // user's account in the other.
    const std::initializer_list<Case> cases = {
        {&untidy, "/mnt/disk", Kind::block, "This is the volume itself. Pick something inside it."},
        {&untidy, "/srv/data", Kind::block, "This is the volume itself. Pick something inside it."},
        {&untidy, "/srv/data/x", Kind::allow, ""},
        {&untidy, "/opt/quindle/bin/quindle", Kind::block, "Quindle can't remove its own app."},
        {&untidy, "/opt", Kind::block, "Quindle can't remove its own app."},
        {&untidy, "/opt/qdata", Kind::block, "Quindle can't remove its own data."},
        {&untidy, "/opt/qdatax", Kind::allow, ""},
        {&untidy, "/opt2/other", Kind::allow, ""},
        {&untidy, "/Users/ann", Kind::block, "This is your home folder. Pick something inside it."},
        {&untidy, "/Users/ann/Documents/a.txt", Kind::warn, "These are your documents."},
        {&untidy, "/Users/ann/Desktop", Kind::warn, "These are the files on your desktop."},
        {&untidy, "/Users/ann/Library/Mobile Documents", Kind::warn,
         "This is a copy of a Mac's iCloud Drive. Nothing syncs it on this computer."},
        {&untidy, "/Users/ann/Library/Keychains/login.keychain-db", Kind::block,
         "Keychains hold your passwords. Quindle won't remove them."},
        {&untidy, "/Users/ann/Library/CoreFollowUp", Kind::block, "System data. Quindle won't remove it."},
        {&untidy, "/Users/ann/Library/Containers/com.apple.Notes", Kind::warn, "This is data for a built-in app."},
        {&untidy, "/Users/ann/Library/Containers/com.apple.mail/Data/Library/Mail Downloads/a.pdf", Kind::allow, ""},
        {&untidy, "/Users/ann/Library/Containers/org.example.App", Kind::allow, ""},
        {&untidy, "/Users/ann/.local", Kind::block, "Quindle can't remove its own data."},
        {&untidy, "/mnt/disk/.Quindle Recovery.noindex", Kind::block, "Quindle can't remove its own data."},
        {&untidy, "/mnt/disk/.Quindle Recovery.noindexed", Kind::allow, ""},
        {&homeless, "/Users/ann", Kind::block, "This belongs to another user account."},
        {&homeless, "/Users/ann/Documents/a.txt", Kind::allow, ""},
        {&homeless, "/Documents/a", Kind::allow, ""},
        {&homeless, "/Library/Keychains/x", Kind::allow, ""},
        {&homeless, "/Library/Containers/com.apple.Notes", Kind::allow, ""},
    };
    // Built once, after the brctl path was replaced, and then used for all rows of their context,
    // so a judgement that left something behind could show up in a later row.
    const Checker tidy(untidy), bare(homeless);
    for (const auto& c : cases) {
        const auto v = (c.ctx == &untidy ? tidy : bare)(c.path, {});
        EXPECT_EQ(v.kind, c.kind) << c.path;
        EXPECT_EQ(v.reason.value_or(""), c.reason) << c.path;
        // Judges the path again with a fresh Checker. Kind and reason must both agree, so reusing
        // a Checker may save work but must not change a verdict.
        const auto alone = check(c.path, *c.ctx, {});
        EXPECT_EQ(alone.kind, v.kind) << c.path;
        EXPECT_EQ(alone.reason, v.reason) << c.path;
    }
    // The EXPECT checks above don't leave the test when they fail, so the old path is restored in
    // that case too.
    vusk_core::platform::set_tool_path("brctl", brctl);
}

// ~/Library/Mobile Documents is iCloud Drive itself only where iCloud's own tool syncs it; elsewhere it is a copy.
TEST(Protect, ICloudDriveIsNamedSoOnlyWhereItsToolSyncsIt) {
    vusk_test::TempDir dir;
    const auto brctl = vusk_core::platform::tool_path("brctl");
    // The Checker only asks whether this file may be executed and does not run it, so the script's
    // content plays no part in the verdict.
    vusk_test::write_tool(dir / "brctl", "exit 0");
    // One path that exists and one that does not, judged on the same file: the kind stays a
    // warning in both, and only the reason changes.
    for (const auto& [tool, reason] : std::initializer_list<std::pair<std::string, std::string_view>>{
             {dir / "brctl", "This is iCloud Drive. Removing it here removes it everywhere."},
             {dir / "missing", "This is a copy of a Mac's iCloud Drive. Nothing syncs it on this computer."}}) {
        // Must come before the Checker is built, and a new Checker is needed for each round,
        // because the lookup happens once in its constructor.
        vusk_core::platform::set_tool_path("brctl", tool);
        // The Context is a temporary that is gone before the next line, so this use requires that
        // a Checker keeps no reference into it.
        const Checker checker(ann());
        // A file deep inside the folder must get the same warning as the folder itself.
        const auto v = checker("/Users/ann/Library/Mobile Documents/com~apple~CloudDocs/a.txt", {});
        EXPECT_EQ(v.kind, Kind::warn) << tool;
        EXPECT_EQ(v.reason.value_or(""), reason) << tool;
    }
    // Needed because the temporary folder goes away with this test, and the setting would
    // otherwise keep naming a path that was only meant for it.
    vusk_core::platform::set_tool_path("brctl", brctl);
}
