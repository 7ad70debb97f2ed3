// End to end through HTTP: System Data of fixture XDG folders, local snapshots with a fake snapshot tool and
// administrator runner, cloud folders with sparse files and a fake cloud tool, maintenance with fake programs and
// a fixture Mail index, live activity on the real /proc with a fixture battery, and (as root) drives listed and
// ejected on loop-mounted images with a stand-in disk service on a private bus.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/processes.hpp>

#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;
using vusk_desktop_lib::test_support::HostProcess;
using vusk_desktop_lib::test_support::compact_json;

namespace {

using vusk_test::read_all;
using vusk_test::write_file;

// Gives the space a file takes on disk, not its length. st_blocks counts units of 512 bytes
// whatever the file system's block size is, so a sparse file 5000000 bytes long with nothing
// written to it comes out as 0. lstat measures a symbolic link itself, not its target.
std::uint64_t allocated(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Each test lays out files and fake tools below root_, calls start to launch the host with home_
// as its home folder, then talks to it through ok or host_->call. host_ is null until start has
// run, so neither may be used earlier.
class SystemHost : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.emplace("/tmp/vusk-system-XXXXXX");
        root_ = dir_->path;
        home_ = root_ / "home";
        tools_ = root_ / "tools";
        fs::create_directories(home_);
        fs::create_directories(tools_);
    }
    // The host goes first because its home, tools and temporary folder all lie inside dir_.
    void TearDown() override {
        host_.reset();
        dir_.reset();
    }
    // A fake tool: a shell script named `name` with `body`.
    void tool(const std::string& name, const std::string& body) { write_file(tools_ / name, "#!/bin/sh\n" + body, 0755); }
    // Both JSON arguments go into the environment word for word, so each must be a complete
    // object; "{}" redirects nothing. Calling it again replaces the previous host while the files
    // under root_ stay, which the drives test uses to switch to another bus address.
    void start(const std::string& tools_json, const std::string& roots_json = "{}",
               const std::vector<std::string>& env = {}) {
        host_ = std::make_unique<HostProcess>(TESTHOST_PATH, home_);
        host_->extra_env = {"QUINDLE_TEST_TOOLS=" + tools_json, "QUINDLE_TEST_ROOTS=" + roots_json,
                            "TMPDIR=" + (root_ / "tmp/T").string()};
        host_->extra_env.insert(host_->extra_env.end(), env.begin(), env.end());
        ASSERT_TRUE(host_->start());
    }
    // For calls that must succeed. Another status or an unreadable body marks the test failed but
    // does not stop it, and the caller still gets a document, holding JSON null. Tests that expect
    // an error status or compare the exact body use host_->call instead.
    json::Document ok(const std::string& command, const std::string& body = "") {
        const auto r = host_->call(command, body);
        EXPECT_EQ(r.status, 200) << command << ": " << r.body;
        auto doc = json::parse(r.body);
        EXPECT_TRUE(doc) << r.body;
        return doc ? std::move(*doc) : *json::parse("null");
    }
    std::string path_of(const std::string& name) const { return (tools_ / name).string(); }

    fs::path root_, home_, tools_;
    std::optional<vusk_test::TempDir> dir_;
    // Declared after dir_, so plain member destruction would also release the host before its
    // folder.
    std::unique_ptr<HostProcess> host_;
};

}  // namespace

TEST_F(SystemHost, SystemDataAndLocalSnapshots) {
    const std::string a = "com.apple.TimeMachine.2024-05-01-134502.local";
    const std::string b = "com.apple.TimeMachine.2024-05-02-101010.local";
    write_file(tools_ / "listing", a + "\n" + b + "\n");
    // Lists the listing file; deleting a stamp drops its line.
    tool("tmutil", "L='" + path_of("listing") + "'\ncase \"$1\" in\n listlocalsnapshots) cat \"$L\";;\n"
                   " deletelocalsnapshots) grep -v \"$2\" \"$L\" > \"$L.new\"; mv \"$L.new\" \"$L\";;\nesac\n");
    // The administrator stand-in records the script and answers the status in `answer` (0 runs it).
    write_file(tools_ / "answer", "0");
    // The third argument is the one recorded, which is where the script sits in a call of the form
    // shell, -c, script. It is written before the answer is read, so a refused request leaves its
    // script behind for the test too. With answer 0 the arguments are run as they came.
    tool("pkexec", "printf '%s' \"$3\" > '" + path_of("script") + "'\nA=$(cat '" + path_of("answer") +
                       "')\n[ \"$A\" = 0 ] && exec \"$@\"\nexit \"$A\"\n");
    // Well above what the host writes into its own data folder under .local/share (its database and journal
    // grow with the run), so the caches stay the largest part.
    write_file(home_ / ".cache/thumbnails/big.png", std::string(8'000'000, 'c'));
    write_file(home_ / ".local/share/app/db", std::string(50000, 'd'));
    write_file(root_ / "tmp/work.txt", std::string(10000, 't'));
    // The system's own places are read in the fixture's /var.
    write_file(root_ / "var/cache/apt/archives/x.deb", std::string(20000, 'a'));
    // Both roots name root_ itself, not its var or tmp folder, because the host appends the whole
    // system path: /var/cache/apt is looked up as root_/var/cache/apt and /tmp as root_/tmp.
    start(R"({"tmutil":")" + path_of("tmutil") + R"(","pkexec":")" + path_of("pkexec") + R"("})",
          R"({"var":")" + root_.string() + R"(","tmp":")" + root_.string() + R"("})");

    auto data = ok("system_data_explain");
    const auto& parts = data.root()["parts"];
    ASSERT_TRUE(parts.IsArray());
    ASSERT_GE(parts.Size(), 3u);
    // Parts are ordered by size. The 8000000 bytes in .cache outweigh the 50000, 20000 and 10000
    // bytes of the other fixtures, so index 0 is predictable here.
    EXPECT_EQ(json::text_of(parts[0]["id"]), "caches");
    EXPECT_EQ(json::text_of(parts[0]["path"]), (home_ / ".cache").string());
    // The figure is allocated space, so it is compared with the file's blocks and not with
    // 8000000. Equality also shows that the folders around the file add nothing to the sum.
    EXPECT_EQ(parts[0]["bytes"].GetUint64(), allocated(home_ / ".cache/thumbnails/big.png"));
    EXPECT_EQ(json::text_of(parts[0]["remedy"]), "cleanup");
    bool temp = false;
    // The place of the smaller parts depends on their sizes, including what the host itself writes
    // under .local/share, so they are found by id and path instead of by index.
    for (const auto& p : parts.GetArray()) temp = temp || (json::text_of(p["id"]) == "temp" && json::text_of(p["path"]) == root_.string() + "/tmp");
    EXPECT_TRUE(temp);
    bool apt = false;
    for (const auto& p : parts.GetArray()) apt = apt || (json::text_of(p["id"]) == "apt" && json::text_of(p["path"]) == (root_ / "var/cache/apt").string());
    EXPECT_TRUE(apt);
    EXPECT_TRUE(data.root()["timeMachine"].GetBool());
    ASSERT_EQ(data.root()["snapshots"].Size(), 2u);
    EXPECT_EQ(json::text_of(data.root()["snapshots"][0]["name"]), b);  // newest first

    // 126 is the status pkexec returns when the user dismisses its dialog. The host must report
    // that as a cancelled request with status 200, listing the name as failed, and not as an
    // error.
    write_file(tools_ / "answer", "126");
    auto cancelled = ok("tm_delete", R"({"names":[")" + a + R"("]})");
    EXPECT_EQ(json::text_of(cancelled.root()["message"]), "Cancelled. Deleting snapshots needs an administrator's approval.");
    EXPECT_EQ(compact_json(cancelled.root()["failed"]), "[\"" + a + "\"]");
    // Only the stamp reaches the command: com.apple.TimeMachine.2024-05-01-134502.local is cut
    // down to 2024-05-01-134502. The fake recorded this script although the answer was 126 and
    // nothing ran, so the listing still holds both snapshots for the next step.
    EXPECT_EQ(read_all(tools_ / "script"), path_of("tmutil") + " deletelocalsnapshots 2024-05-01-134502 >/dev/null 2>&1");

    write_file(tools_ / "answer", "0");
    // A name that is no snapshot must not spoil the request: it is returned under failed while the
    // valid one is still deleted, and message stays null.
    auto deleted = ok("tm_delete", R"({"names":[")" + a + R"(","not a snapshot"]})");
    EXPECT_EQ(compact_json(deleted.root()["deleted"]), "[\"" + a + "\"]");
    EXPECT_EQ(compact_json(deleted.root()["failed"]), "[\"not a snapshot\"]");
    EXPECT_TRUE(deleted.root()["message"].IsNull());
    // The fake tool dropped the line of the first snapshot, so one is left. Its stamp
    // 2024-05-02-101010 read as UTC gives the date: 1714608000 for midnight plus 36610 seconds for
    // 10:10:10.
    EXPECT_EQ(compact_json(ok("tm_snapshots").root()), R"([{"name":")" + b + R"(","date":1714644610}])");
    // names has to be an array; a bare string is a bad request, not a list of one.
    EXPECT_EQ(host_->call("tm_delete", R"({"names":"x"})").status, 400);
}

TEST_F(SystemHost, WithoutTheSnapshotToolTimeMachineIsSaidToBeAbsent) {
    // Neither path is created, so both snapshot tools are absent whatever is installed on the
    // machine running the test.
    start(R"({"tmutil":")" + path_of("no-tmutil") + R"(","snapper":")" + path_of("no-snapper") + R"("})",
          R"({"var":")" + root_.string() + R"(","tmp":")" + root_.string() + R"("})");
    const auto r = host_->call("tm_snapshots");
    EXPECT_EQ(r.status, 500) << r.body;
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    // Only the start is compared, because the text after the colon gives a reason that this test
    // does not pin down.
    EXPECT_TRUE(json::text_of(doc->root()["message"]).starts_with("No local snapshots are kept on this computer: ")) << r.body;
    // The System Data dialog still answers, with no snapshots and no Time Machine to show them for.
    const auto data = ok("system_data_explain");
    EXPECT_EQ(data.root()["snapshots"].Size(), 0u);
    EXPECT_FALSE(data.root()["timeMachine"].GetBool());
}

TEST_F(SystemHost, CloudFoldersAndReleasingCopies) {
    const fs::path icloud = home_ / "Library/Mobile Documents/com~apple~CloudDocs";
    write_file(icloud / "report.pdf", std::string(300000, 'r'));
    { std::ofstream(icloud / "placeholder.mov").close(); fs::resize_file(icloud / "placeholder.mov", 5000000); }
    write_file(home_ / "Dropbox/notes.txt", std::string(9000, 'n'));
    // Stands in for eviction: the file is cut to nothing and stretched back to its old size. Its
    // length stays 300000 but it has no blocks left, the same state the placeholder file is
    // created in. Any subcommand other than evict exits with 2.
    tool("brctl", "[ \"$1\" = evict ] || exit 2\nsize=$(stat -c %s \"$2\"); truncate -s 0 \"$2\"; truncate -s \"$size\" \"$2\"\n");
    start(R"({"brctl":")" + path_of("brctl") + R"("})");

    auto list = ok("cloud_list");
    ASSERT_EQ(list.root().Size(), 2u);
    const auto& first = list.root()[0];
    EXPECT_EQ(json::text_of(first["id"]), "icloud");
    // The placeholder counts as held in the cloud because it has a length of 5000000 and no
    // allocated blocks. report.pdf has its data on disk and is therefore not counted here.
    EXPECT_EQ(first["cloudFiles"].GetUint64(), 1u);
    EXPECT_EQ(first["cloudBytes"].GetUint64(), 5000000u);
    // The placeholder is longer, yet report.pdf leads: the list goes by what takes up space on
    // this computer, not by file length.
    EXPECT_EQ(json::text_of(first["largest"][0]["path"]), (icloud / "report.pdf").string());
    EXPECT_TRUE(first["evictable"].GetBool());
    EXPECT_EQ(json::text_of(list.root()[1]["name"]), "Dropbox");

    // Has to be measured before the request, since eviction leaves no blocks to count. It is the
    // figure bytesFreed must match.
    const auto before = allocated(icloud / "report.pdf");
    // One request mixes a file that can be released with one that cannot. Results come back in the
    // order of the paths, each with its own ok flag, and the refusal does not turn the whole call
    // into an error.
    auto released = ok("cloud_evict", R"({"paths":[")" + (icloud / "report.pdf").string() + R"(",")" +
                                          (home_ / "Dropbox/notes.txt").string() + R"("]})");
    ASSERT_EQ(released.root().Size(), 2u);
    EXPECT_TRUE(released.root()[0]["ok"].GetBool());
    EXPECT_EQ(released.root()[0]["bytesFreed"].GetUint64(), before);
    EXPECT_EQ(allocated(icloud / "report.pdf"), 0u);
    EXPECT_FALSE(released.root()[1]["ok"].GetBool());
    EXPECT_EQ(std::string(json::text_of(released.root()[1]["message"])),
              "Quindle can only release iCloud Drive files. Choose in this folder's own program which files it keeps on this computer.");
}

// Runs three tasks through logging fakes and checks four separate things: the reply, the order in
// which tasks start, the programs called and the record kept on disk.
TEST_F(SystemHost, MaintenanceWithFakeProgramsAndMailsIndex) {
    std::string tools = "{";
    for (const char* name : {"dscacheutil", "killall", "tmutil", "periodic", "lsregister", "qlmanage", "atsutil", "mdutil"}) {
        tool(name, std::string("echo ") + name + " \"$@\" >> '" + path_of("log") + "'\n");
        // The comma is left out only while tools still holds just the opening brace, that is, at
        // size 1 for the first name.
        tools += std::string(tools.size() > 1 ? "," : "") + "\"" + name + "\":\"" + path_of(name) + "\"";
    }
    // Runs its arguments directly under the same user, so administrator tasks reach the logging
    // fakes with no prompt.
    tool("pkexec", "exec \"$@\"\n");
    tools += R"(,"pkexec":")" + path_of("pkexec") + R"("})";
    const fs::path index = home_ / "Library/Mail/V10/MailData/Envelope Index";
    fs::create_directories(index.parent_path());
    // The index has to be a real SQLite database, because the mail task compacts it. Closing the
    // connection before the host starts leaves no handle of the test on the file.
    sqlite3* db = nullptr;
    sqlite3_open(index.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE m(x); INSERT INTO m VALUES (1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    start(tools);

    auto list = ok("maintenance_list");
    ASSERT_EQ(list.root().Size(), 8u);
    EXPECT_EQ(json::text_of(list.root()[6]["id"]), "mail");
    EXPECT_TRUE(list.root()[6]["unavailable"].IsNull());
    EXPECT_TRUE(list.root()[6]["recommended"].GetBool());

    const auto r = host_->call("maintenance_run", R"({"ids":["spotlight","mail","dns"],"onEvent":"__CHANNEL__:5"})");
    ASSERT_EQ(r.status, 200) << r.body;
    // The request named spotlight, mail, dns, but the reply follows the order of maintenance_list,
    // where dns is 0, mail 6 and spotlight 7. The body is compared as text, so the order of keys
    // counts as well.
    EXPECT_EQ(r.body, R"([{"id":"dns","ok":true,"message":"DNS cache flushed."},)"
                      R"({"id":"mail","ok":true,"message":"The mail index was compacted."},)"
                      R"({"id":"spotlight","ok":true,"message":"The search index is rebuilding in the background."}])");
    std::vector<std::string> started;
    // Progress arrives on channel 5, the number given in onEvent. Frames whose t is "c" carry the
    // id of a task as it starts; the others are passed over.
    for (const auto& frame : host_->pull_channel(5)) {
        auto f = json::parse(frame);
        if (f && json::text_of(f->root()["t"]) == "c") started.emplace_back(json::text_of(f->root()["m"]));
    }
    // The order of work is a third one, differing from both the request (spotlight, mail, dns) and
    // the reply (dns, mail, spotlight). Changing either of those must not change this.
    EXPECT_EQ(started, (std::vector<std::string>{"mail", "dns", "spotlight"}));
    EXPECT_NE(read_all(tools_ / "log").find("mdutil -E /"), std::string::npos);
    auto again = ok("maintenance_list");
    // Index 0 is dns, which has just run: it now has a time and is no longer recommended.
    EXPECT_TRUE(again.root()[0]["lastRun"].IsUint64());
    EXPECT_FALSE(again.root()[0]["recommended"].GetBool());
    // dns stands first in the file although mail was run first. Only the beginning is compared,
    // since the time of the run follows it.
    const auto ledger = read_all(home_ / ".local/share/com.quenmarrow.quindle/maintenance.json");
    EXPECT_TRUE(ledger.starts_with("{\n  \"last\": {\n    \"dns\": ")) << ledger;
}

TEST_F(SystemHost, MaintenanceWithThisSystemsFacilities) {
    // The original tools are absent; the Linux ones are fakes that log their arguments.
    std::string tools = "{";
    // All these names share one path that is never created, so a copy of the tool installed on the
    // machine cannot take part. Here, too, the first entry goes without a comma.
    for (const char* name : {"dscacheutil", "tmutil", "periodic", "lsregister", "qlmanage", "atsutil", "mdutil"})
        tools += std::string(tools.size() > 1 ? "," : "") + "\"" + name + "\":\"" + path_of("absent") + "\"";
    // The object already has entries from the loop above, so each of these can start with a comma.
    for (const char* name : {"fc-cache", "update-desktop-database", "update-mime-database", "localsearch"}) {
        tool(name, std::string("echo ") + name + " \"$@\" >> '" + path_of("log") + "'\n");
        tools += std::string(",\"") + name + "\":\"" + path_of(name) + "\"";
    }
    for (const char* name : {"resolvectl", "nscd", "snapper", "run-parts", "pkexec", "tracker3", "balooctl"})
        tools += std::string(",\"") + name + "\":\"" + path_of("absent") + "\"";
    tools += "}";
    // Gives the thumbnail task something to delete; the check after the run expects it gone.
    write_file(home_ / ".cache/thumbnails/normal/a.png", std::string(3000, 'p'));
    fs::create_directories(home_ / ".local/share/applications");
    // Neither folder is created, so the state of the machine's own /etc and /run does not decide
    // which tasks are available.
    start(tools, R"({"etc":")" + (root_ / "etc").string() + R"(","run":")" + (root_ / "run").string() + R"("})");

    auto list = ok("maintenance_list");
    ASSERT_EQ(list.root().Size(), 8u);
    EXPECT_EQ(json::text_of(list.root()[4]["title"]), "Reset thumbnails");
    // These are launchServices, quickLook, fonts and spotlight, the four run below. They must be
    // available without administrator rights, as pkexec is among the absent tools.
    for (const unsigned i : {3u, 4u, 5u, 7u}) {
        EXPECT_TRUE(list.root()[i]["unavailable"].IsNull()) << i;
        EXPECT_FALSE(list.root()[i]["needsAdmin"].GetBool()) << i;
    }
    EXPECT_EQ(json::text_of(list.root()[0]["unavailable"]),
              "No DNS cache runs on this computer: neither systemd-resolved nor nscd is running.");
    EXPECT_EQ(json::text_of(list.root()[6]["unavailable"]), "Thunderbird has no message index in this home folder.");

    // Asked for in a mixed order on purpose: the reply has to come back as launchServices,
    // quickLook, fonts, spotlight, their order in the list.
    const auto r = host_->call("maintenance_run", R"({"ids":["quickLook","fonts","launchServices","spotlight"],"onEvent":"__CHANNEL__:5"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"([{"id":"launchServices","ok":true,"message":"App and file type lists rebuilt."},)"
                      R"({"id":"quickLook","ok":true,"message":"Thumbnails reset."},)"
                      R"({"id":"fonts","ok":true,"message":"Font caches cleared."},)"
                      R"({"id":"spotlight","ok":true,"message":"The search index is rebuilding in the background."}])");
    // The contents go but the folder itself must stay: is_empty throws for a path that does not
    // exist.
    EXPECT_TRUE(fs::is_empty(home_ / ".cache/thumbnails"));
    const auto log = read_all(tools_ / "log");
    EXPECT_NE(log.find("update-desktop-database " + (home_ / ".local/share/applications").string()), std::string::npos) << log;
    EXPECT_NE(log.find("fc-cache -r"), std::string::npos);
    EXPECT_NE(log.find("localsearch reset --filesystem"), std::string::npos);
}

TEST_F(SystemHost, ActivityOnTheRealProcWithAFixtureBattery) {
    const fs::path sys = root_ / "sys";
    write_file(sys / "class/power_supply/BAT0/type", "Battery\n");
    write_file(sys / "class/power_supply/BAT0/capacity", "85\n");
    write_file(sys / "class/power_supply/BAT0/status", "Discharging\n");
    // Seconds until empty, as the kernel reports them: 5400 / 60 gives the minutesLeft of 90
    // expected below, just as a capacity of 85 gives level 0.85. No file here describes wear, so
    // health is null.
    write_file(sys / "class/power_supply/BAT0/time_to_empty_now", "5400\n");
    start("{}", R"({"sys":")" + root_.string() + R"("})");  // the fixture is <root>/sys

    // A child that does nothing but count, to have one process with a known pid, the test's own
    // user and a high processor load.
    const pid_t busy = ::fork();
    if (busy == 0) {
        // volatile forces each step to be carried out, so the compiler cannot drop the loop. The
        // child does not leave it and so never runs on into the rest of the test; only the signal
        // below ends it.
        for (volatile unsigned long i = 0;;) i = i + 1;
    }
    auto sample = ok("activity_now", R"({"processes":true})");
    // Gathered into a flag and checked only after the child has been killed and reaped, so a
    // failed check leaves no spinning process behind.
    bool listed = false;
    for (const auto& p : sample.root()["processes"].GetArray())
        listed = listed || (p["pid"].GetUint() == static_cast<unsigned>(busy) && p["cpu"].GetFloat() > 20 && p["mine"].GetBool());
    ::kill(busy, SIGKILL);
    ::waitpid(busy, nullptr, 0);
    EXPECT_TRUE(listed) << compact_json(sample.root()["processes"]);
    EXPECT_EQ(compact_json(sample.root()["battery"]),
              R"({"level":0.85,"onPower":false,"charging":false,"minutesLeft":90,"health":null})");
    EXPECT_GT(sample.root()["memory"]["total"].GetUint64(), 0u);
    EXPECT_EQ(sample.root()["load"].Size(), 3u);

    // Loopback traffic is never counted.
    auto before = ok("activity_now", R"({"processes":false})");
    // Asking for no processes yields an empty array, not a missing key.
    EXPECT_EQ(compact_json(before.root()["processes"]), "[]");
    const std::string big(4'000'000, 'x');
    // Five bodies of 4000000 bytes send at least 20000000 bytes to the host over loopback. If that
    // were counted, the growth would reach the limit below; real traffic on the machine during the
    // loop may still add something under it.
    for (int i = 0; i < 5; ++i) (void)host_->call("activity_now", R"({"processes":false,"pad":")" + big + R"("})");
    auto after = ok("activity_now", R"({"processes":false})");
    // Both totals are unsigned, so a total that went down would wrap to a huge number and fail the
    // comparison.
    const auto grew = after.root()["network"]["receivedTotal"].GetUint64() - before.root()["network"]["receivedTotal"].GetUint64();
    EXPECT_LT(grew, 20'000'000u);

    // Live samples each second until the stop.
    EXPECT_EQ(host_->call("activity_start", R"({"onEvent":"__CHANNEL__:9"})").body, "null");
    const auto frames = host_->pull_until([](const std::vector<std::string>& f) { return f.size() >= 3; });
    ASSERT_GE(frames.size(), 3u);
    EXPECT_NE(frames[0].find(R"("m":{"at":)"), std::string::npos) << frames[0];
    EXPECT_NE(frames[2].find(R"("processes":[{"pid":)"), std::string::npos);
    EXPECT_EQ(host_->call("activity_stop").body, "null");
    // The monitor ends: its channel's end frame arrives and no sample follows it.
    const auto rest = host_->pull_channel(9);
    ASSERT_FALSE(rest.empty());
    EXPECT_NE(rest.back().find(R"("t":"e","c":9)"), std::string::npos) << rest.back();
    // Process 1 is not an application to quit, and -1 must be refused before it gets near kill,
    // where it means every process the caller may signal.
    EXPECT_EQ(host_->call("app_quit", R"({"pid":1})").body, "false");
    EXPECT_EQ(host_->call("app_quit", R"({"pid":-1})").body, "false");
    EXPECT_EQ(host_->call("app_quit_bundle", R"({"bundleId":"com.example.none"})").body, "false");
}

// This system's applications quit through the real process table: an AppImage by the identifier the applications
// list gives it (the uninstaller's request), a program a desktop entry runs by its pid (Performance's request);
// each is sent SIGTERM. A plain program is no application and is not asked.
TEST_F(SystemHost, ApplicationsOfThisSystemQuitByIdentifierAndByPid) {
    vusk_test::Sleeper image(home_ / "Applications/Sleeper.AppImage");
    // Started from the same path that the desktop entry below names in Exec. That match is what
    // makes this process an application, while plain has no entry.
    const auto program = root_ / "bin/napper";
    vusk_test::Sleeper napper(program);
    vusk_test::Sleeper plain(root_ / "bin/plain");
    write_file(home_ / ".local/share/applications/org.example.Napper.desktop",
               "[Desktop Entry]\nType=Application\nName=Napper\nExec=" + program.string() + "\n");
    start("{}");
    const auto listed = ok("apps_list");
    bool has_image = false;
    // The identifier of an AppImage is its file name without the extension: Sleeper.AppImage is
    // listed, and later quit, as Sleeper.
    for (const auto& a : listed.root().GetArray())
        has_image = has_image || (json::text_of(a["bundleId"]) == "Sleeper" && json::text_of(a["path"]) == (home_ / "Applications/Sleeper.AppImage").string());
    EXPECT_TRUE(has_image) << compact_json(listed.root());
    EXPECT_EQ(host_->call("app_is_running", R"({"path":")" + (home_ / "Applications/Sleeper.AppImage").string() + R"("})").body, "true");
    EXPECT_EQ(host_->call("app_quit_bundle", R"({"bundleId":"Sleeper"})").body, "true");
    EXPECT_TRUE(image.ended_by_term());
    EXPECT_EQ(host_->call("app_quit", R"({"pid":)" + std::to_string(plain.pid) + "}").body, "false");
    // A row sampled from a process that has since ended: the one at its pid now is not asked.
    const auto stale = host_->call("app_quit", R"({"pid":)" + std::to_string(napper.pid) + R"(,"started":1})");
    EXPECT_EQ(stale.status, 500) << stale.body;
    EXPECT_NE(stale.body.find("\"It is no longer running.\""), std::string::npos) << stale.body;
    // Signal 0 delivers nothing and only tests that the process exists, which shows that the stale
    // request did not end it.
    EXPECT_EQ(::kill(napper.pid, 0), 0);
    // Process ids are reused, so a pid counts as the same process only together with its start
    // time. Read from the real /proc, this value matches where the made-up 1 above did not.
    const auto started = vusk_core::platform::processes::start_time("/proc", napper.pid);
    ASSERT_TRUE(started);
    EXPECT_EQ(host_->call("app_quit", R"({"pid":)" + std::to_string(napper.pid) + R"(,"started":)" +
                                          std::to_string(*started) + "}").body, "true");
    EXPECT_TRUE(napper.ended_by_term());
}

// As root only: two ext4 images loop-mounted under a temporary /run/media folder. The stand-in disk service calls
// one a USB stick and the other a disk image; only the stick is a drive. Its eject is refused while the service
// says it is busy, then unmounts it and powers its drive off; without the service nothing is listed and the
// eject says the tool could not be run.
TEST_F(SystemHost, DrivesListedAndEjectedThroughTheDiskService) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/dbus-run-session") || !fs::exists("/usr/sbin/mkfs.ext4"))
        GTEST_SKIP() << "needs root, dbus-run-session and mkfs.ext4";
    // Noted before the folder is created, so that cleaning up removes /run/media only if this test
    // made it.
    const bool made_media = !fs::exists("/run/media");
    fs::create_directories("/run/media");
    // A writable array, because mkdtemp puts the chosen name into the buffer it is given.
    char media_tmpl[] = "/run/media/quindle_drives_XXXXXX";
    ASSERT_NE(::mkdtemp(media_tmpl), nullptr);
    const fs::path media = media_tmpl;
    const std::string stick = (media / "STICK").string(), image = (media / "IMAGE").string();
    const std::string calls = (root_ / "udisks.txt").string();
    // Does its work in a destructor so that it also runs when an ASSERT or a skip leaves the test
    // early. It is therefore set up before the first mount, with server filled in later.
    struct Cleanup {
        fs::path media;
        std::string calls;
        bool made_media;
        FILE* server = nullptr;
        ~Cleanup() {
            // The stop file has to exist before pclose, which waits for the child to exit.
            std::ofstream(calls + ".stop") << "";
            if (server) ::pclose(server);
            // Unmounting comes before remove_all, which would otherwise descend into the mounted
            // images. Failures are ignored, since the stick may already have been unmounted by the
            // eject or a mount may not have been made. MNT_DETACH works even while files are in
            // use.
            for (const char* name : {"STICK", "IMAGE"}) (void)::umount2((media / name).c_str(), MNT_DETACH);
            std::error_code ec;
            fs::remove_all(media, ec);
            if (made_media) fs::remove("/run/media", ec);
        }
    } cleanup{media, calls, made_media};
    for (const auto& mount : {stick, image}) {
        const std::string file = (root_ / (fs::path(mount).filename().string() + ".img")).string();
        fs::create_directories(mount);
        ASSERT_EQ(std::system(("truncate -s 8M '" + file + "' && /usr/sbin/mkfs.ext4 -q -F '" + file + "'").c_str()), 0);
        // Being unable to mount is a limit of the environment, as in many containers, so it skips
        // the test, whereas a failing mkfs above is an error. Cleanup undoes a first mount if only
        // the second fails.
        if (std::system(("mount -o loop '" + file + "' '" + mount + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "loop devices are not available here";
    }
    // .Trash-0 is the trash folder of user id 0, matching the root user this test needs. The files
    // must be written after mounting, or the mount would hide them.
    write_file(fs::path(stick) / ".Trash-0/files/old.bin", std::string(20000, 'x'));
    write_file(fs::path(image) / ".Trash-0/files/kept.bin", std::string(20000, 'x'));

    // exec replaces the shell, so pclose waits for dbus-run-session itself.
    cleanup.server = ::popen(("exec /usr/bin/dbus-run-session -- " UDISKS_PATH " '" + calls + "' '" + stick + "' '" +
                              image + "'").c_str(), "r");
    ASSERT_NE(cleanup.server, nullptr);
    char line[1024] = {};
    // Blocks until the service prints its first line, so the host is not started before there is a
    // bus to connect to.
    ASSERT_NE(std::fgets(line, sizeof line, cleanup.server), nullptr);
    std::string address = line;
    ASSERT_EQ(address.rfind("ready ", 0), 0u) << address;
    // Cuts off the 6 characters of "ready " and the line end. If the last kept character is at
    // index i, the length is i - 6 + 1, hence the 5: for "ready abc\n" i is 8 and 3 characters
    // remain.
    address = address.substr(6, address.find_last_not_of("\r\n") - 5);
    start("{}", "{}", {"DBUS_SYSTEM_BUS_ADDRESS=" + address});

    auto drives = ok("drives_list");
    ASSERT_TRUE(drives.root().IsArray());
    // Both images are mounted, but only the one the service describes as a USB stick may appear.
    ASSERT_EQ(drives.root().Size(), 1u) << compact_json(drives.root());
    const auto& row = drives.root()[0];
    EXPECT_EQ(std::string(row["volume"]["mountPoint"].GetString()), stick);
    EXPECT_EQ(std::string(row["volume"]["name"].GetString()), "STICK");
    EXPECT_TRUE(row["volume"]["isRemovable"].GetBool());
    ASSERT_EQ(row["trashItems"].Size(), 1u);
    EXPECT_EQ(std::string(row["trashItems"][0]["path"].GetString()), stick + "/.Trash-0/files/old.bin");
    // The entry on the stick's own file system: emptying leaves alone anything put at its path since.
    EXPECT_EQ(vusk_core::platform::identity_token_of(stick + "/.Trash-0/files/old.bin"),
              std::string(row["trashItems"][0]["identity"].GetString()));
    EXPECT_EQ(row["trashBytes"].GetUint64(), allocated(fs::path(stick) / ".Trash-0/files/old.bin"));

    // A disk image, a folder that is no mount and the disk service's busy answer are refused; the stick stays.
    const auto body = [](const std::string& mount) { return "{\"mount\":\"" + mount + "\"}"; };
    for (const auto& [mount, message] : std::vector<std::pair<std::string, std::string>>{
             {image, "That is not an external drive connected now."},
             {stick + "/.Trash-0", "That is not an external drive connected now."}}) {
        const auto r = host_->call("drive_eject", body(mount));
        EXPECT_NE(r.status, 200) << mount;
        EXPECT_NE(r.body.find(message), std::string::npos) << mount << ": " << r.body;
    }
    std::ofstream(calls + ".busy") << "";
    auto busy = host_->call("drive_eject", body(stick + "/"));
    EXPECT_NE(busy.body.find("It is in use. Quit the apps using files on it, then try again."), std::string::npos)
        << busy.body;
    fs::remove(calls + ".busy");
    ok("drive_eject", body(stick + "/"));  // the trailing slash is the same mount point
    EXPECT_EQ(ok("drives_list").root().Size(), 0u);
    const std::string seen = read_all(calls);
    // Looked for as one string, so it proves that the power off follows directly after the
    // unmount, not just that both calls were made.
    EXPECT_NE(seen.find("Unmount /org/freedesktop/UDisks2/block_devices/sdq1\nPowerOff "
                        "/org/freedesktop/UDisks2/drives/Quindle_Test_Stick\n"),
              std::string::npos)
        << seen;
    // The image had an eject refused earlier; that refusal must have come before any unmount call
    // to the service.
    EXPECT_EQ(seen.find("Unmount /org/freedesktop/UDisks2/block_devices/loop63"), std::string::npos) << seen;

    // Without the disk service: nothing is confirmed as a drive, and the eject names the failing tool.
    start("{}", "{}", {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string()});
    EXPECT_EQ(ok("drives_list").root().Size(), 0u);
    // Uses the image because it is still mounted, while the stick went with the eject above.
    const auto absent = host_->call("drive_eject", body(image));
    EXPECT_NE(absent.body.find("diskutil could not be run: "), std::string::npos) << absent.body;
}
