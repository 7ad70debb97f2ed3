// End to end through HTTP: the Protection commands on a temporary HOME with a fixture system root (our rules,
// launchd and systemd folders, browser profiles) and fake tools that record their argv.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <vusk_base/json/writer.hpp>

#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;
using vusk_desktop_lib::test_support::HostProcess;

using vusk_desktop_lib::test_support::json_string;

namespace {

using vusk_test::read_all;
using vusk_test::write_file;
using vusk_test::write_tool;

// Plants files in a temporary home and system root, starts a host process that is pointed at them,
// and compares its JSON replies with what was planted. Two environment variables carry the setup
// to the host: one maps root names to folders, the other maps tool names to scripts. start()
// writes both, so tools have to be registered before it, while files in the home may still be
// added or changed later. Fake tools log their arguments beside the script, which lets a test
// check the exact command as well as the reply.
const std::string EICAR = vusk_test::eicar_text();

// The literal is split after \x7f because the E of ELF is itself a hex digit and would be read
// into the escape. The length 7 covers the four magic bytes and the three identification bytes
// after them.
std::string elf_with(std::string_view body) { return std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(body); }

// SetUp prepares only folders and rule files. The host is left to start(), so that a test can
// first plant files, register tools or take the rules away.
class ProtectionHost : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.emplace("/tmp/quindle_protection_host_XXXXXX");
        root_ = dir_->path;
        home_ = root_ / "home";
        system_ = root_ / "system";
        tools_ = root_ / "tools";
        fs::create_directories(home_);
        fs::create_directories(tools_);
        const fs::path rules = system_ / "usr/share/com.quenmarrow.quindle/rules/Contents";
        fs::create_directories(rules / "Resources");
        // The rules are copied into the temporary root, not read in place, so a test can delete
        // them without touching the source folder.
        for (const char* f : {"Resources/XProtect.yara", "Resources/XPScripts.yr", "Info.plist"})
            fs::copy_file(fs::path(RULES_DIR) / f, rules / f);
    }
    void TearDown() override {
        // The host stops before its folder is deleted. The variables are cleared because setenv
        // changes this test process itself and later tests would inherit them.
        host_.reset();
        ::unsetenv("QUINDLE_TEST_ROOTS");
        ::unsetenv("QUINDLE_TEST_TOOLS");
        dir_.reset();
    }

    // A fake tool: a shell script that appends its arguments, one per line, to <tools>/<name>.argv, then runs `body`.
    void fake_tool(const std::string& name, std::string_view body) {
        // Grows a comma-separated list of JSON members; start() adds the braces. After registering
        // tccutil and osascript it reads
        // "tccutil":"<tools>/tccutil","osascript":"<tools>/osascript".
        tools_json_ += (tools_json_.empty() ? "" : ",") + json_string(name) + ":" + json_string((tools_ / name).string());
        write_file(tools_ / name,
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.argv\"; done\n" + std::string(body) + "\n",
                   0755);
    }
    // Runs are appended with nothing between them, so two runs with one argument apiece read as
    // two lines, just like one run with two arguments.
    std::string argv_of(const std::string& name) { return read_all(tools_ / (name + ".argv")); }
    // A tool this machine may have, pointed at nothing.
    void absent_tool(const std::string& name) {
        tools_json_ += (tools_json_.empty() ? "" : ",") + json_string(name) + ":" + json_string("/nonexistent/" + name);
    }

    void start() {
        // Only the system root gets content in these tests. The proc folder and the one shared by
        // sys, etc and dpkg are never created here, so the real machine's state stays out of the
        // results.
        const std::string roots = "{" + json_string("system") + ":" + json_string(system_.string()) + "," + json_string("proc") + ":" +
                                  json_string((root_ / "proc").string()) + "," +
                                  json_string("sys") + ":" + json_string((root_ / "fixture").string()) + "," +
                                  json_string("etc") + ":" + json_string((root_ / "fixture").string()) + "," +
                                  json_string("dpkg") + ":" + json_string((root_ / "fixture").string()) + "}";
        ::setenv("QUINDLE_TEST_ROOTS", roots.c_str(), 1);
        ::setenv("QUINDLE_TEST_TOOLS", ("{" + tools_json_ + "}").c_str(), 1);
        host_ = std::make_unique<HostProcess>(TESTHOST_PATH, home_);
        ASSERT_TRUE(host_->start());
    }

    // A reply that is not JSON is reported and turned into a null document, so the caller still
    // gets a root to read. Tests that compare the raw body, such as a plain null, use host_->call
    // directly.
    json::Document call(const std::string& name, const std::string& body, int status = 200) {
        auto reply = host_->call(name, body);
        EXPECT_EQ(reply.status, status) << name << ": " << reply.body;
        auto doc = json::parse(reply.body);
        EXPECT_TRUE(doc) << reply.body;
        return doc ? std::move(*doc) : *json::parse("null");
    }

    fs::path root_, home_, system_, tools_;
    std::optional<vusk_test::TempDir> dir_;
    std::string tools_json_;
    // Declared after dir_, so it is destroyed first and the process ends before its folder goes,
    // even without TearDown.
    std::unique_ptr<HostProcess> host_;
};

TEST_F(ProtectionHost, TheThreatScanStreamsItsPhasesAndFindsTheTwoMarkedPrograms) {
    write_file(home_ / "Downloads/installer.sh", "#!/bin/sh\necho '" + std::string(EICAR) + "'\n", 0755);
    // The marker sits between other bytes here, so finding it shows that the match is not tied to
    // the start of the file.
    write_file(home_ / "Downloads/nested/tool", elf_with("..." + std::string(EICAR) + "..."), 0755);
    // This file and the next two carry the same marker but must not be counted: one lies five
    // folders below Downloads, one is inside node_modules and one is a plain text file. The
    // scanned count of 2 shows they were not merely left unreported.
    write_file(home_ / "Downloads/a/b/c/d/e/deep.sh", "#!/bin/sh\n" + std::string(EICAR));
    write_file(home_ / "Downloads/project/node_modules/pkg/run.sh", "#!/bin/sh\n" + std::string(EICAR));
    write_file(home_ / "Downloads/notes.txt", std::string(EICAR));
    start();

    auto reply = call("security_scan_start", R"({"extra":[],"onEvent":"__CHANNEL__:7"})");
    const auto frames = host_->pull_channel(7);
    // A reference into `reply`, which must therefore outlive the checks below.
    const auto& report = reply.root();
    ASSERT_TRUE(report.IsObject());
    ASSERT_EQ(report["threats"].Size(), 2u);
    EXPECT_EQ(json::text_of(report["threats"][0]["path"]), (home_ / "Downloads/installer.sh").string());
    EXPECT_EQ(json::text_of(report["threats"][0]["name"]), "Eicar");
    EXPECT_EQ(json::text_of(report["threats"][0]["rule"]), "EICAR_Test_String");
    EXPECT_EQ(json::text_of(report["threats"][1]["path"]), (home_ / "Downloads/nested/tool").string());
    EXPECT_EQ(report["scanned"].GetUint64(), 2u);
    EXPECT_EQ(report["rules"].GetUint(), 7u);
    EXPECT_EQ(json::text_of(report["version"]), QUINDLE_VERSION);
    EXPECT_FALSE(report["cancelled"].GetBool());
    // The same ten places account for the ten "listing" frames checked further down.
    EXPECT_EQ(report["places"].Size(), 10u);

    // loading, listing, one listing per place, scanning, done; in that order.
    std::vector<std::string> phases;
    for (const auto& f : frames) {
        if (f.find(R"("event":"progress")") != std::string::npos) {
            // The searched text "phase":" is 9 characters long, so `at` lands on the first letter
            // of the value, and the copy stops at the next quote. A frame with "phase":"listing"
            // yields listing.
            const auto at = f.find(R"("phase":")") + 9;
            phases.push_back(f.substr(at, f.find('"', at) - at));
        } else if (f.find(R"("event":"done")") != std::string::npos) {
            phases.push_back("done");
        }
    }
    // One loading, ten listing, one scanning and one done make 13. More are allowed because
    // scanning may report progress repeatedly, which is why "done" is looked for at the back and
    // not at a fixed index.
    ASSERT_GE(phases.size(), 13u);
    EXPECT_EQ(phases[0], "loading");
    for (std::size_t i = 1; i <= 10; ++i) EXPECT_EQ(phases[i], "listing") << i;
    EXPECT_EQ(phases[11], "scanning");
    EXPECT_EQ(phases.back(), "done");
}

TEST_F(ProtectionHost, TheThreatScanSaysSoWhenTheRulesAreMissing) {
    fs::remove_all(system_ / "usr/share/com.quenmarrow.quindle");
    start();
    auto reply = call("security_scan_start", R"({"extra":[],"onEvent":"__CHANNEL__:3"})", 500);
    EXPECT_EQ(json::text_of(reply.root()["code"]), "engine");
    EXPECT_EQ(json::text_of(reply.root()["message"]), "Quindle's malware signatures are not on this computer.");
    // Cancelling after the failed start is no error: it answers null.
    EXPECT_EQ(host_->call("security_scan_cancel").body, "null");
}

TEST_F(ProtectionHost, StartupItemsComeFromPlistsAutostartEntriesAndUserUnits) {
    // The label differs from the file name, so the lookup of "Example Sync" below shows that the
    // name comes from the plist's content.
    write_file(home_ / "Library/LaunchAgents/com.example.sync.plist",
               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key><string>Example Sync</string>"
               "<key>ProgramArguments</key><array><string>/usr/bin/env</string></array></dict></plist>");
    write_file(home_ / ".config/autostart/notes.desktop", "[Desktop Entry]\nName=Notes\nExec=/bin/true %U\n");
    // In systemd the @ prefix makes the second word the program's argv[0]. The program to report
    // is thus /bin/ls, without the prefix and without the ls that follows.
    write_file(home_ / ".config/systemd/user/backup.service", "[Service]\nExecStart=@/bin/ls ls -l\n");
    fs::create_directories(home_ / ".config/systemd/user/default.target.wants");
    // A link in a target's wants folder is how systemd marks a unit as enabled, and it is what
    // makes "backup" enabled below. The relative target is resolved from the wants folder, hence
    // the "..".
    fs::create_symlink("../backup.service", home_ / ".config/systemd/user/default.target.wants/backup.service");
    write_file(system_ / "etc/systemd/system/daemon.service", "[Service]\nExecStart=/tmp/payload\n");
    write_file(system_ / "etc/xdg/autostart/system.desktop", "[Desktop Entry]\nName=Panel\nExec=panel\nHidden=true\n");
    // The output goes to stderr, where the real codesign prints its details. The Authority line
    // leads to the "apple" trust and the "Part of macOS." summary.
    fake_tool("codesign", "echo 'Identifier=x' >&2; echo 'Authority=Software Signing' >&2");
    start();

    auto reply = call("security_startup", "");
    const auto& report = reply.root();
    ASSERT_TRUE(report.IsObject());
    EXPECT_TRUE(report["loginItemsRead"].GetBool());  // the autostart entries are this system's login items
    const auto& items = report["items"];
    ASSERT_EQ(items.Size(), 5u);
    // Looks items up by name, since only the ends of the order are checked here. The pointers
    // refer into `reply` and are valid as long as it lives.
    std::map<std::string, const json::Value*> by_name;
    for (const auto& item : items.GetArray()) by_name[std::string(json::text_of(item["name"]))] = &item;
    // Has to come before the lookups: operator[] on a missing name would insert a null pointer,
    // which the lines below would dereference.
    ASSERT_TRUE(by_name.count("Example Sync") && by_name.count("Notes") && by_name.count("backup") &&
                by_name.count("daemon") && by_name.count("Panel"));
    const auto& sync = *by_name["Example Sync"];
    EXPECT_EQ(json::text_of(sync["kind"]), "agent");
    EXPECT_EQ(json::text_of(sync["scope"]), "user");
    EXPECT_EQ(json::text_of(sync["plist"]), (home_ / "Library/LaunchAgents/com.example.sync.plist").string());
    EXPECT_EQ(json::text_of(sync["summary"]), "Part of macOS.");
    EXPECT_EQ(json::text_of(sync["signature"]["trust"]), "apple");
    EXPECT_TRUE((*by_name["backup"])["enabled"].GetBool());
    EXPECT_EQ(json::text_of((*by_name["backup"])["program"]), "/bin/ls");
    EXPECT_EQ(json::text_of((*by_name["daemon"])["kind"]), "daemon");
    EXPECT_EQ(json::text_of((*by_name["daemon"])["scope"]), "system");
    EXPECT_FALSE((*by_name["Panel"])["enabled"].GetBool());
    EXPECT_EQ(json::text_of((*by_name["Panel"])["level"]), "review");  // "panel" is on no folder of PATH
    // Worst first: the missing /tmp program (review) before the good ones.
    EXPECT_EQ(json::text_of(items[0]["level"]), "review");
    EXPECT_EQ(json::text_of(items[items.Size() - 1]["level"]), "good");
}

TEST_F(ProtectionHost, ExtensionsPermissionsAndTracesOfTheFixtureHome) {
    // Chrome extension ids are 32 letters from a to p, so 32 times k has a valid form.
    const std::string id(32, 'k');
    write_file(home_ / ".config/google-chrome/Default/Preferences", "{}");
    // The 300 bytes are the size expected for chrome:history at the end. The content is no
    // database, so the trace must be measured by file size alone.
    write_file(home_ / ".config/google-chrome/Default/History", std::string(300, 'h'));
    write_file(home_ / ".config/google-chrome/Default/Extensions" / id / "1.0_0/manifest.json",
               R"({"name":"Reader","version":"1.0","permissions":["<all_urls>","cookies"]})");
    // The add-on has no version field, which the reply must show as null and not as an empty
    // string.
    write_file(home_ / ".mozilla/firefox/p1.default/extensions.json",
               R"({"addons":[{"id":"fox@x","type":"extension","signedState":2,"defaultLocale":{"name":"Fox"}}]})");
    write_file(home_ / ".mozilla/firefox/p1.default/cookies.sqlite", "cookies");
    write_file(home_ / ".bash_history", "ls\n");
    {
        const fs::path db = system_ / "Library/Application Support/com.apple.TCC/TCC.db";
        fs::create_directories(db.parent_path());
        const std::string sql = "CREATE TABLE access (service TEXT, client TEXT, client_type INTEGER, auth_value INTEGER,"
                                " indirect_object_identifier TEXT, last_modified INTEGER);"
                                "INSERT INTO access VALUES ('kTCCServiceCamera','org.example.Cam',0,2,NULL,5);";
        sqlite3* handle = nullptr;
        // Fatal if the database cannot be opened. The statement after it is only an EXPECT, so the
        // handle is closed even when the SQL fails.
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }
    // The file name without .desktop equals the client in the access row, and that is how the
    // grant gets its path.
    write_file(home_ / ".local/share/applications/org.example.Cam.desktop", "[Desktop Entry]\nName=Cam\n");
    start();

    auto extensions = call("security_extensions", "");
    ASSERT_TRUE(extensions.root().IsArray());
    ASSERT_EQ(extensions.root().Size(), 2u);
    EXPECT_EQ(json::text_of(extensions.root()[0]["name"]), "Reader");
    EXPECT_EQ(json::text_of(extensions.root()[0]["level"]), "risk");
    EXPECT_EQ(json::text_of(extensions.root()[1]["browser"]), "Firefox");
    EXPECT_TRUE(extensions.root()[1]["version"].IsNull());

    auto permissions = call("security_permissions", "");
    EXPECT_TRUE(permissions.root()["readable"].GetBool());
    const auto& camera = permissions.root()["permissions"][0];
    EXPECT_EQ(json::text_of(camera["title"]), "Camera");
    EXPECT_EQ(json::text_of(camera["grants"][0]["path"]),
              (home_ / ".local/share/applications/org.example.Cam.desktop").string());

    auto traces = call("privacy_traces", "");
    std::vector<std::string> ids;
    for (const auto& t : traces.root().GetArray()) ids.emplace_back(json::text_of(t["id"]));
    EXPECT_EQ(ids, (std::vector<std::string>{"chrome:history", "firefox:cookies", "shell:shellHistory"}));
    EXPECT_EQ(traces.root()[0]["bytes"].GetUint64(), 300u);
}

TEST_F(ProtectionHost, TheCheckupReadsTheToolsItIsGiven) {
    // No macOS tools: each row is read from its Linux facility, here fixture roots that hold almost nothing.
    for (const char* t : {"nft", "firewall-cmd", "gsettings", "gnome-software"}) absent_tool(t);
    // The answer says nothing about automatic upgrades, so the updates row comes out as "review"
    // and offers the install command.
    fake_tool("apt-config", "echo 'APT::Architecture \"amd64\";'");
    start();
    auto without = call("security_checkup", "");
    ASSERT_EQ(without.root().Size(), 6u);
    // The ids keep their macOS names on Linux too, while titles and summaries change: "filevault"
    // is shown as "Disk encryption". Both level arrays below follow this order.
    const char* ids[] = {"sip", "gatekeeper", "filevault", "firewall", "xprotect", "updates"};
    const char* linux_levels[] = {"unknown", "unknown", "unknown", "review", "good", "review"};
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(json::text_of(without.root()[i]["id"]), ids[i]);
        EXPECT_EQ(json::text_of(without.root()[i]["level"]), linux_levels[i]) << i;
        // No settings pane here; the one row a command puts right carries it.
        if (i != 5) EXPECT_TRUE(without.root()[i]["settingsUrl"].IsNull()) << i;
    }
    EXPECT_EQ(json::text_of(without.root()[5]["settingsUrl"]), "sudo apt install unattended-upgrades");
    EXPECT_EQ(json::text_of(without.root()[2]["title"]), "Disk encryption");
    EXPECT_EQ(json::text_of(without.root()[3]["summary"]), "No firewall is set up on this computer.");
    // Finding the prefix at position 0 means "starts with"; the version that follows is left open.
    EXPECT_EQ(json::text_of(without.root()[4]["summary"]).rfind("Current. Quindle's malware signatures, version ", 0), 0u);
    EXPECT_EQ(json::text_of(without.root()[5]["summary"]),
              "Security updates do not install by themselves, so fixes wait for you.");
    // Ends the first host, because the tools registered below reach a host only through the
    // environment it is started with. The earlier entries stay in the list.
    host_.reset();

    fs::create_directories(system_ / "Library/Preferences");  // the updates file left out: its defaults hold

    fake_tool("csrutil", "echo 'System Integrity Protection status: enabled.'");
    fake_tool("spctl", "echo 'assessments enabled'");
    fake_tool("fdesetup", "echo 'FileVault is Off.'");
    fake_tool("socketfilterfw", "echo 'Firewall is disabled. (State = 0)'");
    // Asked for status, the script prints its line but exits with 1, as its last test fails. The
    // disabled scans are what turn this row into "risk".
    fake_tool("xprotect", "[ \"$1\" = status ] && echo 'scans: disabled'; [ \"$1\" = version ] && echo 'Version: 5290'");
    start();
    auto with = call("security_checkup", "");
    const char* levels[] = {"good", "good", "review", "review", "risk", "good"};
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(json::text_of(with.root()[i]["level"]), levels[i]) << i;
    // Two runs with one argument each, version first. The first host ran before this tool was
    // registered, so it left nothing in the log.
    EXPECT_EQ(argv_of("xprotect"), "version\nstatus\n");
}

TEST_F(ProtectionHost, TheThreeActionsRunTheirToolsByArgv) {
    fake_tool("tccutil", "exit 0");
    fake_tool("osascript", "exit 1");
    fake_tool("launchctl", "exit 0");
    // The text on stderr is expected again in brackets at the end of the refusal message.
    fake_tool("systemctl", "echo 'Failed to stop sync.service: Access denied' >&2; exit 1");
    start();
    EXPECT_EQ(host_->call("permission_reset", R"({"service":"kTCCServiceCamera","client":"com.example.app"})").body, "null");
    // The kTCCService prefix is dropped for tccutil, so kTCCServiceCamera becomes Camera.
    EXPECT_EQ(argv_of("tccutil"), "reset\nCamera\ncom.example.app\n");
    // Here the client is a file path, not a bundle id, and the reset is refused.
    auto refused = call("permission_reset", R"({"service":"kTCCServiceCamera","client":"/usr/bin/x"})", 500);
    EXPECT_EQ(json::text_of(refused.root()["message"]), "That permission cannot be reset here.");

    auto login = call("login_item_remove", R"({"name":"Say \"hi\""})", 500);
    EXPECT_EQ(json::text_of(login.root()["message"]),
              "macOS did not allow this. Remove it in System Settings, under Login Items.");
    // The quotes in the name must reach AppleScript with backslashes before them. Unescaped, the
    // first one would end the string literal and the rest of the name would be read as script.
    EXPECT_EQ(argv_of("osascript"),
              "-e\ntell application \"System Events\" to delete (every login item whose name is \"Say \\\"hi\\\"\")\n");

    const std::string agent = (home_ / "Library/LaunchAgents/com.example.sync.plist").string();
    EXPECT_EQ(host_->call("startup_unload", R"({"plist":)" + json_string(agent) + "}").body, "null");
    EXPECT_EQ(argv_of("launchctl"), "bootout\ngui/" + std::to_string(::getuid()) + "\n" + agent + "\n");
    // A user unit is acted on only where its file is.
    write_file(home_ / ".config/systemd/user/sync.service", "[Service]\nExecStart=/bin/true\n");
    auto unit = call("startup_unload", R"({"plist":)" + json_string((home_ / ".config/systemd/user/sync.service").string()) + "}", 500);
    EXPECT_EQ(json::text_of(unit.root()["message"]),
              "The agent could not be stopped. (Failed to stop sync.service: Access denied)");
    // This agent lies outside the user's home, so it is refused, unlike the one above.
    auto other = call("startup_unload", R"({"plist":"/Library/LaunchAgents/x.plist"})", 500);
    EXPECT_EQ(json::text_of(other.root()["message"]),
              "Only your own launch agents can be removed here. Use System Settings for the rest.");
}

TEST_F(ProtectionHost, AppTrustChecksAgainWhenTheProgramInsideTheBundleChanges) {
    // CFBundleExecutable leads from the bundle to Contents/MacOS/Foo, the file whose time is
    // changed further down.
    write_file(home_ / "Foo.app/Contents/Info.plist",
               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Foo</string></dict></plist>");
    write_file(home_ / "Foo.app/Contents/MacOS/Foo", "bin");
    fake_tool("codesign", "echo 'Identifier=com.foo' >&2; echo 'Authority=Developer ID Application: Ann (T1)' >&2");
    fake_tool("spctl", "echo 'source=Notarized Developer ID'");
    start();
    const std::string body = R"({"path":)" + json_string((home_ / "Foo.app").string()) + "}";
    auto first = call("app_trust", body);
    EXPECT_EQ(json::text_of(first.root()["summary"]), "Signed by Ann and notarized by Apple.");
    (void)call("app_trust", body);
    const auto runs = [&] {
        const std::string argv = argv_of("codesign");
        // One check passes three arguments and so logs three lines: 3 / 3 gives one run, 6 / 3
        // gives two. A change in the number of arguments would upset this count.
        return std::count(argv.begin(), argv.end(), '\n') / 3;  // three arguments per run
    };
    // Two requests but a single run: the second answer was reused.
    EXPECT_EQ(runs(), 1);
    // The pair holds access and modification time, set to a fixed second in 2033 that differs from
    // the time the file was written. The content stays the same, so the new time alone must cause
    // the second check.
    const timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
    ::utimensat(AT_FDCWD, (home_ / "Foo.app/Contents/MacOS/Foo").c_str(), later, 0);
    (void)call("app_trust", body);
    EXPECT_EQ(runs(), 2);
    // A path that does not exist is a normal answer with status 200, not an error.
    auto gone = call("app_trust", R"({"path":"/nonexistent/x"})");
    EXPECT_EQ(json::text_of(gone.root()["summary"]), "It is no longer on this computer.");
}

}  // namespace
