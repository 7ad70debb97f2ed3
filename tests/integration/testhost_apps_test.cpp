// End to end through HTTP: the applications commands of quindle-testhost on a temporary HOME and fixture roots
// (.app bundles with XML and binary property lists, an AppImage with its desktop entry, a Flatpak app, an /opt
// folder owned by a dpkg list, leftovers in the Library and XDG folders, a fixture /proc), with fake tools.
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <vusk_base/json/writer.hpp>

#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;
using vusk_desktop_lib::test_support::compact_json;
using vusk_desktop_lib::test_support::HostProcess;

using vusk_desktop_lib::test_support::json_string;
using vusk_desktop_lib::test_support::keys_of;

namespace {

// The device and inode of the object a path names (a link itself), as the engine's identity token writes them.
std::string token_of(const fs::path& path) {
    // lstat keeps a symbolic link from being followed, so the token is the link's own. A path that
    // can't be read gives an empty string. Device 2049 and inode 77 would give "2049:77".
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Creates the missing parent folders and replaces what the file held. The temporary stream is
// closed at the end of its statement, so the content is complete before the mode is set. The
// explicit chmod makes the mode independent of the umask, and the fake tools and launchers need
// 0755 to be run.
void write(const fs::path& p, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
}

// Sets the access and the modification time of the one object named, not of what lies inside a
// folder. Call it after the last write into that folder, since creating an entry sets the folder's
// modification time to now again.
void age(const fs::path& p, std::int64_t seconds_ago) {
    const std::time_t when = std::time(nullptr) - seconds_ago;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The three values go into the XML unescaped, so they must hold no & or <.
std::string plist(const std::string& id, const std::string& name, const std::string& version) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + id +
           "</string><key>CFBundleName</key><string>" + name + "</string><key>CFBundleShortVersionString</key><string>" +
           version + "</string></dict></plist>";
}

// SetUp only lays out the files; no host runs until a test calls start() or builds its own
// HostProcess. This lets a test first add process links or tools to the fixture. The host sees the
// fixture through the roots and tools passed in its environment.
class AppsHost : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.emplace("/tmp/quindle_apps_host_XXXXXX");
        root_ = dir_->path;
        home_ = root_ / "home";
        sys_ = root_ / "system";
        image_ = home_ / "Applications/Viewer-x86_64.AppImage";
        fs::create_directories(home_);

        write(sys_ / "Applications/Editor.app/Contents/Info.plist", plist("com.example.Editor", "Editor", "2.0"));
        write(sys_ / "Applications/Editor.app/Contents/MacOS/Editor", std::string(9000, 'e'), 0755);
        fs::create_directories(sys_ / "Applications/Binary.app/Contents");
        fs::copy_file(fs::path(CORE_TESTDATA) / "binary_Info.plist", sys_ / "Applications/Binary.app/Contents/Info.plist");
        // The image is filler, so the id and version the tests expect can't be read from it. They
        // have to come from the desktop entry below, which is tied to the image by its Exec line:
        // the id is the entry's file name without .desktop, the version is X-AppImage-Version.
        write(image_, std::string(20000, 'i'), 0755);
        write(home_ / ".local/share/applications/org.example.Viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + image_.string() +
                  " %F\nX-AppImage-Version=1.2\nIcon=viewer\n");
        write(sys_ / "opt/Chat/chat", "#!/bin/sh\n", 0755);
        write(sys_ / "usr/share/applications/chat.desktop",
              "[Desktop Entry]\nType=Application\nName=Chat\nExec=" + (sys_ / "opt/Chat/chat").string() + "\n");
        // The paths in a dpkg list start at / as on a real system, without the fixture's prefix,
        // while the Exec lines of the desktop entries carry the full path under the temporary
        // folder. The host has to bring the two together through the "dpkg" root.
        write(sys_ / "var/lib/dpkg/info/chat.list", "/.\n/opt\n/opt/Chat\n/opt/Chat/chat\n");
        // A browser as Debian packages it: the entry runs a launcher script that execs the packaged binary.
        write(sys_ / "usr/lib/browser/browser", std::string(50000, 'b'), 0755);
        // The script's variables must be expanded to find the program: LIBDIR becomes
        // usr/lib/browser under the system root, so the exec line runs usr/lib/browser/browser,
        // the 50000-byte file written above.
        write(sys_ / "usr/bin/browser",
              "#!/bin/sh\nAPPNAME=browser\nLIBDIR=" + (sys_ / "usr/lib").string() + "/$APPNAME\nexec $LIBDIR/$APPNAME \"$@\"\n",
              0755);
        write(sys_ / "usr/share/applications/browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + (sys_ / "usr/bin/browser").string() + " %U\n");
        write(sys_ / "var/lib/dpkg/info/browser.list",
              "/.\n/usr\n/usr/bin/browser\n/usr/lib/browser/browser\n/usr/share/applications/browser.desktop\n");
        // Installed-Size counts KiB, so browser's 60 stands for 61440 bytes, which is above the
        // 50000 bytes of its program. The blank line between the two stanzas is what separates the
        // packages.
        write(sys_ / "var/lib/dpkg/status",
              "Package: chat\nStatus: install ok installed\nArchitecture: all\nVersion: 5.1-2\n\n"
              "Package: browser\nStatus: install ok installed\nInstalled-Size: 60\nMaintainer: Browser Team <b@example.org>\n"
              "Architecture: amd64\nVersion: 1.0-1~deb12u1\n");
        // Each package covers one case against the status file. For browser, deb12u2 is newer than
        // the installed deb12u1, so there is an update. For chat, 5.1-1 is older than 5.1-2, so
        // there is none. The package gimp is offered but not installed, which gives the orphan
        // test its name.
        write(sys_ / "var/lib/apt/lists/deb.example.org_dists_stable_main_binary-amd64_Packages",
              "Package: browser\nVersion: 1.0-1~deb12u2\nArchitecture: amd64\n\nPackage: chat\nVersion: 5.1-1\nArchitecture: all\n\n"
              "Package: gimp\nVersion: 2.10.34-1\nSection: graphics\nArchitecture: amd64\n");
        write(sys_ / "var/lib/flatpak/app/org.example.Notes/current/active/files/share/metainfo/"
                     "org.example.Notes.metainfo.xml",
              "<component><name>Notes</name><releases><release version=\"3.4\"/></releases></component>");

        // Leftovers of the AppImage (its login item too, named otherwise), and of an application long gone.
        write(home_ / ".config/autostart/viewer-at-login.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + image_.string() + " --hidden\n");
        // This folder carries only the application's name, while the cache below carries its full
        // id. The footprint test expects "review" for the first and "remove" for the second.
        write(home_ / ".config/Viewer/settings.ini", "zoom=2\n");
        write(home_ / "Library/Caches/org.example.Viewer/cache.bin", std::string(30000, 'c'));
        write(sys_ / "Library/LaunchDaemons/org.example.Viewer.helper.plist", "<plist/>");
        write(home_ / "Library/Caches/com.gone.Player/data", std::string(5000, 'p'));
        // 400000 seconds are about 4.6 days. Only the folder is aged; the data file in it keeps
        // the present time.
        age(home_ / "Library/Caches/com.gone.Player", 400000);
        write(home_ / ".config/GIMP/2.10/gimprc", std::string(9000, 'g'));
        age(home_ / ".config/GIMP", 400000);

        // The team line goes to standard error and the exit status is 1, yet the footprint test
        // expects the team, so the host must read that stream and accept the failure status.
        write(root_ / "tools/codesign", "#!/bin/sh\necho 'TeamIdentifier=ABCDE12345' >&2\nexit 1\n", 0755);
        write(root_ / "tools/mdls", "#!/bin/sh\necho '(null)'\n", 0755);
        fs::create_directories(root_ / "proc");
    }
    // The host goes first: its destructor closes the child's standard input and waits for it to
    // exit, so no process still uses the HOME when the temporary folder is removed.
    void TearDown() override {
        host_.reset();
        dir_.reset();
    }

    void start() {
        host_ = std::make_unique<HostProcess>(TESTHOST_PATH, home_);
        // "proc" names the folder that holds proc, not proc itself, which is why the tests put
        // their process links under root_/proc. The mdls path doesn't exist, so the host has to do
        // without that tool.
        host_->extra_env = {
            "QUINDLE_TEST_ROOTS={\"system\":" + json_string(sys_) + ",\"dpkg\":" + json_string(sys_) + ",\"proc\":" + json_string(root_) + "}",
            "QUINDLE_TEST_TOOLS={\"codesign\":" + json_string(root_ / "tools/codesign") + ",\"mdls\":" +
                json_string(root_ / "nonexistent") + "}"};
        ASSERT_TRUE(host_->start());
    }

    // Sends one command and checks its status; tests of refusals pass the status they expect and
    // read the error body. A body that isn't JSON is recorded as a failure and replaced by a null
    // document, so a document is returned either way.
    json::Document call(const std::string& name, const std::string& body = "", int status = 200) {
        const auto reply = host_->call(name, body);
        EXPECT_EQ(reply.status, status) << name << ": " << reply.body;
        auto doc = json::parse(reply.body);
        EXPECT_TRUE(doc) << reply.body;
        return doc ? std::move(*doc) : *json::parse("null");
    }

    // The pointer leads into `list`, so the caller must keep that document alive while using the
    // record. Paths are compared as exact text; nullptr means that no record has this path.
    const json::Value* app_at(const json::Document& list, const fs::path& path) {
        for (const auto& a : list.root().GetArray())
            if (json::text_of(a["path"]) == path.string()) return &a;
        return nullptr;
    }

    fs::path root_, home_, sys_, image_;
    std::optional<vusk_test::TempDir> dir_;
    // Declared after dir_, so it is destroyed before it even without TearDown.
    std::unique_ptr<HostProcess> host_;
};

}  // namespace

TEST_F(AppsHost, ListsEveryFormWithItsRecord) {
    start();
    const auto list = call("apps_list");
    ASSERT_TRUE(list.root().IsArray());
    const auto* viewer = app_at(list, image_);
    ASSERT_TRUE(viewer);
    // Comparing vectors fixes the order of the keys as well as their names.
    EXPECT_EQ(keys_of(*viewer), (std::vector<std::string>{"bundleId", "name", "version", "path", "source", "system",
                                                          "bundleBytes", "lastUsed", "identity"}));
    EXPECT_EQ(json::text_of((*viewer)["identity"]), token_of(image_));
    EXPECT_EQ(json::text_of((*viewer)["bundleId"]), "org.example.Viewer");
    EXPECT_EQ(json::text_of((*viewer)["version"]), "1.2");
    // The list leaves the source open here; for the same application app_footprint answers
    // "developerId" together with the team.
    EXPECT_EQ(json::text_of((*viewer)["source"]), "unknown");
    EXPECT_FALSE((*viewer)["system"].GetBool());
    // A lower bound leaves room for sizes counted in whole blocks: 20000 bytes fill five blocks of
    // 4096, or 20480.
    EXPECT_GE((*viewer)["bundleBytes"].GetUint64(), 20000u);

    const auto* editor = app_at(list, sys_ / "Applications/Editor.app");
    ASSERT_TRUE(editor);
    EXPECT_EQ(json::text_of((*editor)["version"]), "2.0");
    EXPECT_TRUE((*editor)["lastUsed"].IsNull());  // a folder has no access time of its own
    const auto* binary = app_at(list, sys_ / "Applications/Binary.app");
    ASSERT_TRUE(binary);
    EXPECT_EQ(json::text_of((*binary)["bundleId"]), "com.example.Binary");
    const auto* chat = app_at(list, sys_ / "opt/Chat");
    ASSERT_TRUE(chat);
    EXPECT_EQ(json::text_of((*chat)["source"]), "unknown");  // a package outside the base system is the user's
    EXPECT_FALSE((*chat)["system"].GetBool());
    const auto* notes = app_at(list, sys_ / "var/lib/flatpak/app/org.example.Notes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(json::text_of((*notes)["source"]), "appStore");
    EXPECT_EQ(json::text_of((*notes)["version"]), "3.4");
    EXPECT_FALSE((*notes)["system"].GetBool());
    // Largest first.
    std::uint64_t last = UINT64_MAX;
    // `last` starts at the largest value so that the first row passes; equal sizes may follow each
    // other.
    for (const auto& a : list.root().GetArray()) {
        EXPECT_LE(a["bundleBytes"].GetUint64(), last);
        last = a["bundleBytes"].GetUint64();
    }
}

TEST_F(AppsHost, APackagedAppHasItsPackagesFactsRunsBehindItsLauncherAndHasItsUpdate) {
    fs::create_directories(root_ / "proc/5151");
    // The link names the packaged program, while the question below is asked with the desktop
    // entry's path. A true answer therefore needs the way from the entry through the launcher
    // script to the program.
    fs::create_symlink(sys_ / "usr/lib/browser/browser", root_ / "proc/5151/exe");
    start();
    const auto entry = sys_ / "usr/share/applications/browser.desktop";
    const auto list = call("apps_list");
    const auto* browser = app_at(list, entry);
    ASSERT_TRUE(browser);
    EXPECT_EQ(json::text_of((*browser)["version"]), "1.0-1~deb12u1");
    EXPECT_GE((*browser)["bundleBytes"].GetUint64(), 50000u);  // the package's files, not the entry's 4 KiB
    // The whole record from apps_list is handed back as the argument, and both commands must agree
    // on the size.
    const auto fp = call("app_footprint", "{\"app\":" + compact_json(*browser) + "}");
    EXPECT_EQ(fp.root()["bundleBytes"].GetUint64(), (*browser)["bundleBytes"].GetUint64());

    EXPECT_TRUE(call("app_is_running", "{\"path\":" + json_string(entry) + "}").root().GetBool());

    const auto updates = call("apps_updates");
    ASSERT_TRUE(updates.root().IsArray());
    const json::Value* row = nullptr;
    for (const auto& u : updates.root().GetArray())
        if (json::text_of(u["source"]) == "apt") row = &u;
    ASSERT_TRUE(row) << compact_json(updates.root());
    EXPECT_EQ(json::text_of((*row)["bundleId"]), "browser");
    EXPECT_EQ(json::text_of((*row)["current"]), "1.0-1~deb12u1");
    EXPECT_EQ(json::text_of((*row)["latest"]), "1.0-1~deb12u2");
    EXPECT_TRUE((*row)["url"].IsNull());
    EXPECT_FALSE((*row)["installable"].GetBool());
    EXPECT_EQ(json::text_of((*row)["notes"]), "sudo apt install --only-upgrade browser");
    EXPECT_EQ(updates.root().Size(), 1u);  // chat's lists offer only an older version
}

TEST_F(AppsHost, MeasuresAFootprintAndAsksForTheTeam) {
    start();
    const auto list = call("apps_list");
    const auto* viewer = app_at(list, image_);
    ASSERT_TRUE(viewer);
    const auto fp = call("app_footprint", "{\"app\":" + compact_json(*viewer) + "}");
    EXPECT_EQ(keys_of(fp.root()),
              (std::vector<std::string>{"bundleBytes", "leftoverBytes", "total", "leftovers", "teamId", "source"}));
    EXPECT_EQ(json::text_of(fp.root()["teamId"]), "ABCDE12345");
    EXPECT_EQ(json::text_of(fp.root()["source"]), "developerId");
    // Keyed by path, so the order of the answer doesn't matter, but a missing or an extra leftover
    // fails the comparison. The value joins location, action and, where needed, "/admin", as in
    // "LaunchDaemons/remove/admin".
    std::map<std::string, std::string> found;
    for (const auto& l : fp.root()["leftovers"].GetArray()) {
        EXPECT_EQ(keys_of(l), (std::vector<std::string>{"path", "bytes", "location", "matchedBy", "needsAdmin",
                                                        "assessment", "identity"}));
        EXPECT_EQ(json::text_of(l["identity"]), token_of(std::string(json::text_of(l["path"]))));
        found[std::string(json::text_of(l["path"]))] =
            std::string(json::text_of(l["location"])) + "/" + std::string(json::text_of(l["assessment"]["action"])) +
            (l["needsAdmin"].GetBool() ? "/admin" : "");
    }
    EXPECT_EQ(found, (std::map<std::string, std::string>{
                         {(home_ / ".config/Viewer").string(), "Application Support/review"},
                         {(home_ / "Library/Caches/org.example.Viewer").string(), "Caches/remove"},
                         {(home_ / ".local/share/applications/org.example.Viewer.desktop").string(), "Applications/remove"},
                         {(home_ / ".config/autostart/viewer-at-login.desktop").string(), "LaunchAgents/remove"},
                         {(sys_ / "Library/LaunchDaemons/org.example.Viewer.helper.plist").string(),
                          "LaunchDaemons/remove/admin"}}));
    EXPECT_EQ(fp.root()["total"].GetUint64(),
              fp.root()["bundleBytes"].GetUint64() + fp.root()["leftoverBytes"].GetUint64());

    // A record that misses a required key is the framework's argument error.
    const auto bad = host_->call("app_footprint", R"({"app":{"bundleId":"x"}})");
    // Bad arguments give 400, while a command that refuses its task gives 500, as the
    // administrator test below expects.
    EXPECT_EQ(bad.status, 400);
}

TEST_F(AppsHost, FindsOrphansIconsAndRunningBundles) {
    fs::create_directories(root_ / "proc/4242");
    fs::create_symlink(image_, root_ / "proc/4242/exe");
    start();
    const auto orphans = call("apps_orphans");
    // Only the two aged folders count: Viewer's leftovers are no orphans while its AppImage is
    // there.
    ASSERT_EQ(orphans.root().Size(), 2u);
    EXPECT_EQ(keys_of(orphans.root()[0]), (std::vector<std::string>{"bundleId", "name", "bytes", "leftovers"}));
    // GIMP, no longer installed, left its settings folder; the package manager's lists know it by that name.
    EXPECT_EQ(json::text_of(orphans.root()[0]["bundleId"]), "gimp");
    EXPECT_EQ(json::text_of(orphans.root()[0]["name"]), "GIMP");
    EXPECT_EQ(json::text_of(orphans.root()[0]["leftovers"][0]["path"]), (home_ / ".config/GIMP").string());
    EXPECT_EQ(json::text_of(orphans.root()[1]["bundleId"]), "com.gone.Player");
    EXPECT_EQ(json::text_of(orphans.root()[1]["name"]), "Player");

    const auto icon = call("app_icon", "{\"path\":" + json_string(image_) + "}");
    ASSERT_TRUE(icon.root().IsString());
    EXPECT_TRUE(json::text_of(icon.root()).starts_with("data:image/png;base64,"));
    EXPECT_TRUE(call("app_icon", R"({"path":"/no/such/thing"})").root().IsNull());

    EXPECT_TRUE(call("app_is_running", "{\"path\":" + json_string(image_) + "}").root().GetBool());
    // With a slash at its end the path no longer names the image file, so it must not match the
    // running program.
    EXPECT_FALSE(call("app_is_running", "{\"path\":" + json_string(image_.string() + "/") + "}").root().GetBool());

    std::string paths = "[";
    // The same path 600 times: the answer stops at 500 entries, and duplicates aren't merged.
    for (int i = 0; i < 600; ++i) paths += (i ? ",\"" : "\"") + image_.string() + "\"";
    const auto used = call("files_last_used", "{\"paths\":" + paths + "]}");
    EXPECT_EQ(used.root().Size(), 500u);
    EXPECT_EQ(call("files_last_used", R"({"paths":[]})").root().Size(), 0u);
}

TEST_F(AppsHost, AFlatpakThatHangsOrRefusesIsSaidNotToHaveAnswered) {
    // The fixture's Notes is a Flatpak app, so Flatpak is asked; a Flatpak that sleeps is given up at the cap.
    struct Case {
        std::string script, problem;
    };
    // With exec, the sleep takes the place of the shell, so the process the host started is the
    // one that hangs. Its 60 seconds are far beyond the one-second cap set below.
    for (const auto& c : {Case{"#!/bin/sh\nexec sleep 60\n", "Flatpak did not answer, so its apps were not checked for updates."},
                          Case{"#!/bin/sh\necho 'error: Unable to load summary' >&2\nexit 1\n",
                               "Flatpak could not read its remotes, so its apps were not checked for updates."}}) {
        write(root_ / "tools/flatpak", c.script, 0755);
        host_ = std::make_unique<HostProcess>(TESTHOST_PATH, home_);
        host_->extra_env = {"QUINDLE_TEST_ROOTS={\"system\":" + json_string(sys_) + ",\"dpkg\":" + json_string(sys_) + "}",
                            "QUINDLE_TEST_TOOLS={\"flatpak\":" + json_string(root_ / "tools/flatpak") + "}",
                            "QUINDLE_TEST_TOOL_SECONDS=1"};
        ASSERT_TRUE(host_->start());
        const auto checked = call("apps_updates_checked");
        EXPECT_EQ(keys_of(checked.root()), (std::vector<std::string>{"updates", "problems"}));
        ASSERT_EQ(checked.root()["problems"].Size(), 1u) << c.problem;
        EXPECT_EQ(json::text_of(checked.root()["problems"][0]), c.problem);
        // What the other sources found is still there: apt's newer browser.
        ASSERT_EQ(checked.root()["updates"].Size(), 1u);
        EXPECT_EQ(json::text_of(checked.root()["updates"][0]["source"]), "apt");
        // The Part's own answer stays the plain list.
        EXPECT_EQ(call("apps_updates").root().Size(), 1u);
        // Waits for this host to exit before the next pass rewrites the tool's script.
        host_->stop();
    }
}

TEST_F(AppsHost, HoldsSystemLeftoversThroughTheAdministratorAndUndoesThem) {
    // Stands in for the administrator's prompt: it runs the command it is given as the current
    // user, so the test needs neither a password nor root.
    write(root_ / "tools/pkexec", "#!/bin/sh\nexec \"$@\"\n", 0755);
    start();
    host_->stop();
    host_ = std::make_unique<HostProcess>(TESTHOST_PATH, home_);
    // The environment is fixed when a process starts, so pkexec has to be given to a new host.
    host_->extra_env = {"QUINDLE_TEST_ROOTS={\"system\":" + json_string(sys_) + ",\"dpkg\":" + json_string(sys_) + ",\"proc\":" + json_string(root_) + "}",
                        "QUINDLE_TEST_TOOLS={\"pkexec\":" + json_string(root_ / "tools/pkexec") + "}"};
    ASSERT_TRUE(host_->start());
    const auto none = call("apps_remove_system_leftovers", R"({"name":"Viewer","items":[]})", 500);
    EXPECT_EQ(json::text_of(none.root()["message"]), "Nothing to move.");
    // The message names the refused path. The helper below is accepted because the fixture's
    // system root takes the place of /, which makes its Library folder count as /Library.
    const auto outside = call("apps_remove_system_leftovers",
                              R"({"name":"Viewer","items":[{"path":"/etc/passwd","bytes":1,"category":"x"}]})", 500);
    EXPECT_EQ(json::text_of(outside.root()["message"]), "/etc/passwd is not an app leftover in /Library. Nothing was changed.");

    const auto helper = sys_ / "Library/LaunchDaemons/org.example.Viewer.helper.plist";
    const auto tx = call("apps_remove_system_leftovers",
                         "{\"name\":\"Viewer\",\"items\":[{\"path\":" + json_string(helper) +
                             ",\"bytes\":4096,\"category\":\"LaunchDaemons\"}]}");
    EXPECT_EQ(json::text_of(tx.root()["label"]), "Viewer's leftovers in /Library");
    EXPECT_EQ(json::text_of(tx.root()["status"]), "completed");
    // "held" means moved away but kept: the file is gone from its place, and undoing the
    // transaction by its id brings it back.
    EXPECT_EQ(json::text_of(tx.root()["items"][0]["outcome"]), "held");
    EXPECT_FALSE(fs::exists(helper));
    const auto undone = call("transaction_undo", "{\"id\":" + json_string(std::string(json::text_of(tx.root()["id"]))) + "}");
    EXPECT_EQ(json::text_of(undone.root()["status"]), "restored");
    EXPECT_TRUE(fs::exists(helper));
}
