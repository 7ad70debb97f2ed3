/*
 * Checks the upkeep tasks end to end without touching the real machine: fake shell scripts take
 * the place of system programs, and temporary folders take the place of the home, etc and run
 * folders. Tests call list() to see what is offered and why not, then run() to see the order of
 * work, the messages and the ledger of last runs. Administrator tasks go through a fake pkexec
 * that executes the script it is given, so the status lines come from real shell runs. Tool paths
 * are shared by the whole process, so a Fakes object must exist, and drop_originals() must follow
 * it, before anything is listed or run.
 */
#include <vusk_core/maintenance.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <sqlite3.h>

#include <vusk_base/clock.hpp>
#include <vusk_base/json/codec.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "engine/test_support.hpp"

using namespace vusk_core::maintenance;
namespace json = vusk_base::json;
namespace platform = vusk_core::platform;
using vusk_test::TempDir;
using vusk_test::write_file;

namespace {

// A fixed time keeps the age arithmetic exact: 14 days are 1,209,600 seconds, so a task last run
// at 1,798,790,400 sits right on the limit.
constexpr std::uint64_t NOW = 1'800'000'000;
// These eight are also the first eight of TOOLS. While they resolve, the tasks use them;
// drop_originals() takes them away so that the Linux programs get their turn.
constexpr std::string_view ORIGINALS[] = {"dscacheutil", "killall", "tmutil", "periodic", "lsregister",
                                          "qlmanage", "atsutil", "mdutil"};
// The constructor and destructor of Fakes both walk this list, so a program missing here would get
// neither a fake nor a reset path.
constexpr std::string_view TOOLS[] = {"dscacheutil", "killall", "tmutil", "periodic", "lsregister", "qlmanage",
                                      "atsutil", "mdutil", "pkexec", "resolvectl", "nscd", "snapper", "run-parts",
                                      "update-desktop-database", "update-mime-database", "fc-cache", "localsearch",
                                      "tracker3", "balooctl"};

// Every maintenance program as a fake that appends its name and arguments to `log`; `fail` ones exit 3.
struct Fakes {
    // Destroyed after the destructor body has run, so the tool paths already point elsewhere when
    // this folder goes.
    TempDir dir;
    // The newest Fakes wins: constructing one points every tool at its own folder, even while an
    // older object is still alive.
    explicit Fakes(std::initializer_list<std::string_view> fail = {}) {
        for (const auto tool : TOOLS) {
            const bool failing = std::find(fail.begin(), fail.end(), tool) != fail.end();
            // For killall the script is: echo killall "$@" >> '<dir>/log', then exit 0. The echo
            // comes before the exit, so a failing tool leaves its log line too. Mode 0755 makes
            // the script executable.
            write_file(dir / std::string(tool),
                       "#!/bin/sh\necho " + std::string(tool) + " \"$@\" >> '" + dir.path + "/log'\n" +
                           (failing ? "exit 3\n" : "exit 0\n"),
                       0755);
            platform::set_tool_path(tool, dir / std::string(tool));
        }
    }
    // Only the Linux facilities are here.
    void drop_originals() {
        // The scripts stay on disk; only the registered path changes, and a path that does not
        // exist is how these tests express a program that is not installed.
        for (const auto tool : ORIGINALS) platform::set_tool_path(tool, "/nonexistent/" + std::string(tool));
    }
    // Rewrites the script at the path the constructor registered, so the path need not be set
    // again unless a test has pointed pkexec elsewhere. The new body replaces the logging one, so
    // a pkexec call no longer shows up in the log.
    void pkexec(std::string_view body) { write_file(dir / "pkexec", "#!/bin/sh\n" + std::string(body), 0755); }
    // Does not bring back earlier paths: every tool ends up missing, including those of an older
    // Fakes that is still alive.
    ~Fakes() {
        for (const auto tool : TOOLS) platform::set_tool_path(tool, "/nonexistent/" + std::string(tool));
    }
    std::string log() const { return vusk_test::read(dir / "log"); }
};

// The places of a home folder `home`, as of_this_computer would find them there.
Here here_of(const std::string& home, std::vector<std::string> running = {}) {
    Here here;
    here.home = home;
    here.data = home + "/.local/share";
    here.cache = home + "/.cache";
    here.etc = home + "/etc";
    here.run = home + "/run";
    // With the originals gone, the snapshots task accepts only btrfs here, so LinuxHome overrides
    // this value. With the originals present, ext4 does not stop snapshots from being offered.
    here.root_fs = "ext4";
    here.running = std::move(running);
    return here;
}

// Folds id and outcome into one word, so order and success are compared together: a failed dns
// task becomes "dns-".
std::vector<std::string> ids_of(const std::vector<TaskResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.id + (r.ok ? "+" : "-"));
    return out;
}

// The id must be present, since the result of the search is dereferenced unchecked. The reference
// points into `rows`, so it must not outlive that vector or a new assignment to it.
const MaintenanceTask& row(const std::vector<MaintenanceTask>& rows, std::string_view id) {
    return *std::find_if(rows.begin(), rows.end(), [&](const MaintenanceTask& t) { return t.id == id; });
}

// Builds a real SQLite database with one row, because the mail task compacts the index and needs a
// valid database to work on. sqlite3_open creates the file but not its folders, hence the first
// step.
void make_index(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace

TEST(MaintenanceLedger, ReadsWritesAndRefusesBadValues) {
    TempDir dir;
    // Neither folder exists yet, so the first write has to create both.
    const std::string path = dir / "deep/folder/maintenance.json";
    write_ledger(path, {});
    EXPECT_EQ(vusk_test::read(path), "{\n  \"last\": {}\n}");
    // The entries go in as dns, custom and come out as custom, dns: the ledger holds them in a
    // std::map, which keeps its keys sorted and so makes the written text predictable.
    write_ledger(path, Ledger{{{"dns", 5}, {"custom", 7}}});
    EXPECT_EQ(vusk_test::read(path), "{\n  \"last\": {\n    \"custom\": 7,\n    \"dns\": 5\n  }\n}");
    EXPECT_EQ(read_ledger(path).last, (std::map<std::string, std::uint64_t>{{"custom", 7}, {"dns", 5}}));
    // A finished write must leave no temporary sibling behind.
    EXPECT_FALSE(vusk_test::exists(path + ".tmp"));

    struct Case {
        std::string_view text;
        std::map<std::string, std::uint64_t> last;
    };
    // In the first case the later duplicate wins (dns is 9) and the unknown key is ignored. In the
    // second, one negative number discards the whole ledger, including the valid quickLook entry.
    // A fraction, an array, a missing "last" and broken JSON all read as empty too, not as an
    // error.
    for (const auto& c : std::initializer_list<Case>{{R"({"last":{"dns":1,"dns":9},"other":true})", {{"dns", 9}}},
                                                     {R"({"last":{"dns":-5,"quickLook":3}})", {}},
                                                     {R"({"last":{"dns":1.5}})", {}},
                                                     {R"({"last":[]})", {}},
                                                     {R"({})", {}},
                                                     {"not json", {}}}) {
        write_file(path, c.text);
        EXPECT_EQ(read_ledger(path).last, c.last) << c.text;
    }
    EXPECT_TRUE(read_ledger(dir / "missing.json").last.empty());
    // Something other than a file in its place reads as no ledger, and a FIFO must not hang the read.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would wait
    // forever.
    EXPECT_TRUE(read_ledger(dir / "fifo.json").last.empty());
}

TEST(MaintenanceList, RecommendsDueTasksAndMarksMissingTools) {
    Fakes fakes;
    TempDir home;
    const std::string ledger = home / "maintenance.json";
    // No ledger exists yet, so each task counts as never run. That is enough to recommend five of
    // them, but fonts and spotlight are not recommended even then, and mail has no index to work
    // on.
    auto rows = list(here_of(home.path), ledger, NOW);
    ASSERT_EQ(rows.size(), 8u);
    for (const auto* id : {"dns", "snapshots", "scripts", "launchServices", "quickLook"}) EXPECT_TRUE(row(rows, id).recommended) << id;
    EXPECT_FALSE(row(rows, "fonts").recommended);
    EXPECT_FALSE(row(rows, "spotlight").recommended);
    EXPECT_EQ(row(rows, "mail").unavailable, "Thunderbird has no message index in this home folder.");
    EXPECT_FALSE(row(rows, "mail").recommended);

    // The entries straddle the limit: dns is 1,209,600 seconds old, snapshots 1,209,601, and
    // scripts lies 50 seconds ahead of NOW. The id "gone" belongs to no task and must do no harm.
    write_ledger(ledger, Ledger{{{"dns", NOW - 14 * 86400}, {"snapshots", NOW - 14 * 86400 - 1}, {"scripts", NOW + 50},
                                 {"gone", 1}}});
    rows = list(here_of(home.path), ledger, NOW);
    EXPECT_FALSE(row(rows, "dns").recommended);      // exactly 14 days
    EXPECT_TRUE(row(rows, "snapshots").recommended); // one second more
    EXPECT_FALSE(row(rows, "scripts").recommended);  // a run in the future counts as now
    EXPECT_EQ(row(rows, "dns").last_run, NOW - 14 * 86400);
    EXPECT_FALSE(list(here_of(home.path), ledger, std::nullopt)[1].recommended);  // a bad clock recommends nothing run before

    // dscacheutil is still faked, so this shows that the first way to flush needs killall as well.
    // resolvectl and nscd have to go too, or one of them would take over.
    platform::set_tool_path("killall", home / "no-killall");
    platform::set_tool_path("resolvectl", home / "no-resolvectl");
    platform::set_tool_path("nscd", home / "no-nscd");
    rows = list(here_of(home.path), ledger, NOW);
    EXPECT_EQ(row(rows, "dns").unavailable,
              "No DNS cache runs on this computer: neither systemd-resolved nor nscd is running.");
    EXPECT_FALSE(row(rows, "dns").recommended);
    // Pins the exact JSON, key order included. An unavailable task still reports its last run,
    // here 1798790400.
    EXPECT_EQ(json::encode(rows[0]), R"({"id":"dns","title":"Flush DNS cache","summary":"Forgets saved website addresses. )"
                                     R"(Fixes sites that will not load after they move servers.","needsAdmin":true,)"
                                     R"("recommended":false,"lastRun":)" + std::to_string(NOW - 14 * 86400) +
                                         R"(,"unavailable":"No DNS cache runs on this computer: neither systemd-resolved nor nscd is running."})");
}

TEST(MaintenanceMail, TheGreatestNumberedFolderAndItsRules) {
    TempDir home;
    make_index(home / "Library/Mail/V2/MailData/Envelope Index");
    std::filesystem::create_directories(home / "Library/Mail/V10/MailData");
    std::filesystem::create_directories(home / "Library/Mail/Vx");
    // The folder numbers compare as numbers: 10 beats 2, although "V2" sorts after "V10" as text.
    // Vx has no number and is passed over.
    EXPECT_FALSE(mail_index(home.path));  // V10 wins, and it has no index; V2 is not tried
    make_index(home / "Library/Mail/V10/MailData/Envelope Index");
    EXPECT_EQ(mail_index(home.path), home / "Library/Mail/V10/MailData/Envelope Index");

    // Mail is recognised by its application path in the list of running programs, while
    // Thunderbird is reported through the separate mail_client_runs flag.
    const std::vector<std::string> mail_running{"/Applications/Mail.app"};
    Fakes fakes;
    fakes.drop_originals();
    EXPECT_EQ(row(list(here_of(home.path, mail_running), home / "l.json", NOW), "mail").unavailable, "Quit Mail first.");
    // The same obstacle is worded differently by the two callers: the list says what to do first,
    // the run also asks for another try.
    EXPECT_EQ(compact_mail(here_of(home.path, mail_running)), "Quit Mail first, then run this again.");
    // No value means success; a value is the sentence to show the user.
    EXPECT_EQ(compact_mail(here_of(home.path)), std::nullopt);
    EXPECT_EQ(compact_mail(here_of(home / "elsewhere")), "Thunderbird has no message index in this home folder.");
}

TEST(MaintenanceRun, PlainTasksThenOneAdministratorScript) {
    Fakes fakes;
    // The administrator stand-in runs the script as given (sh -c SCRIPT sh STATUSFILE), recording it.
    fakes.pkexec("printf '%s' \"$3\" > '" + fakes.dir.path + "/script'\nexec \"$@\"\n");
    TempDir home;
    const std::string ledger = home / "maintenance.json";
    std::vector<std::string> progress;
    const auto record = [&](std::string_view id) { progress.emplace_back(id); };

    // Six ids go in and four results come out: the second "fonts" is dropped as a duplicate and
    // "bogus" as unknown. Progress names the plain tasks first, because the administrator tasks
    // wait for one shared script at the end.
    auto results = run({"spotlight", "dns", "quickLook", "fonts", "fonts", "bogus"}, record, ledger, here_of(home.path));
    EXPECT_EQ(progress, (std::vector<std::string>{"quickLook", "fonts", "dns", "spotlight"}));
    // Results follow the fixed order of the task table, neither the order asked for nor the order
    // of execution.
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"dns+", "quickLook+", "fonts+", "spotlight+"}));
    EXPECT_EQ(results[0].message, "DNS cache flushed.");
    // Each task runs in its own parentheses with all output discarded, and the echo follows at
    // once because $? holds only the status of the last command. One script means one approval for
    // both tasks.
    EXPECT_EQ(vusk_test::read(fakes.dir / "script"),
              "( " + fakes.dir / "dscacheutil" + " -flushcache; " + fakes.dir / "killall" +
                  " -HUP mDNSResponder ) >/dev/null 2>&1; echo \"dns=$?\"; ( " + fakes.dir / "mdutil" +
                  " -E / >/dev/null ) >/dev/null 2>&1; echo \"spotlight=$?\"");
    EXPECT_NE(fakes.log().find("killall -HUP mDNSResponder"), std::string::npos);
    const auto last = read_ledger(ledger).last;
    EXPECT_EQ(last.size(), 4u);

    // A failing program fails its own task only; the ledger keeps what it had.
    Fakes failing{"mdutil", "qlmanage"};
    // From here on the tools resolve to the second folder, where mdutil and qlmanage exit with 3.
    // This body hands the script on without recording it.
    failing.pkexec("exec \"$@\"\n");
    results = run({"spotlight", "dns", "quickLook"}, record, ledger, here_of(home.path));
    // dns and spotlight share one script, yet the later failure leaves dns successful, since each
    // has its own status line.
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"dns+", "quickLook-", "spotlight-"}));
    EXPECT_EQ(results[1].message, "The system reported a problem running this.");
    EXPECT_EQ(results[2].message, "The system reported a problem running this. Try again later.");

    // What a command prints never reads as a status line: only the script's own lines decide.
    write_file(failing.dir / "dscacheutil", "#!/bin/sh\necho spotlight=0\necho spotlight=0 >&2\nexit 0\n", 0755);
    // The real outcome is spotlight=3 from mdutil. If the output of dscacheutil reached the status
    // file, its spotlight=0 would come first and be believed, because a later line for the same
    // task does not undo an earlier success.
    results = run({"spotlight", "dns"}, record, ledger, here_of(home.path));
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"dns+", "spotlight-"}));

    // With this body the script never starts and no status line is written, so the exit code of
    // pkexec decides for all administrator tasks at once: 126 is what pkexec returns when the user
    // dismisses the prompt, and 1 gives the general refusal below.
    failing.pkexec("exit 126\n");
    results = run({"dns", "snapshots"}, record, ledger, here_of(home.path));
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"dns-", "snapshots-"}));
    EXPECT_EQ(results[1].message, "Cancelled. It needs an administrator's approval to run.");
    failing.pkexec("exit 1\n");
    EXPECT_EQ(run({"dns"}, record, ledger, here_of(home.path))[0].message, "The system did not allow this to run.");
    platform::set_tool_path("pkexec", home / "no-pkexec");
    EXPECT_EQ(run({"dns"}, record, ledger, here_of(home.path))[0].message,
              "pkexec (polkit) is not on this computer, so no administrator can approve this task.");

    // A missing program: never sent, never prompted for.
    failing.pkexec("touch '" + home.path + "/prompted'\nexec \"$@\"\n");
    // The path was pointed at a missing program above, and pkexec() rewrites only the script, so
    // it has to be registered again.
    platform::set_tool_path("pkexec", failing.dir / "pkexec");
    // Both ways of doing each task must go: periodic and run-parts for scripts, atsutil and
    // fc-cache for fonts. With only the first of a pair missing, the second would take over and
    // the task would run.
    platform::set_tool_path("periodic", home / "no-periodic");
    platform::set_tool_path("atsutil", home / "no-atsutil");
    platform::set_tool_path("run-parts", home / "no-run-parts");
    platform::set_tool_path("fc-cache", home / "no-fc-cache");
    progress.clear();
    results = run({"scripts", "fonts"}, record, ledger, here_of(home.path));
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"scripts-", "fonts-"}));
    EXPECT_EQ(results[0].message, "run-parts is not on this computer, so the maintenance scripts cannot run.");
    EXPECT_EQ(results[1].message, "fc-cache (fontconfig) is not on this computer.");
    EXPECT_FALSE(vusk_test::exists(home / "prompted"));

    // A run with no tasks must leave the ledger unchanged to the byte.
    const auto before = vusk_test::read(ledger);
    EXPECT_TRUE(run({}, record, ledger, here_of(home.path)).empty());
    EXPECT_EQ(vusk_test::read(ledger), before);
}

TEST(MaintenanceRun, StatusLinesDecideEachAdministratorTask) {
    const std::vector<std::string_view> ids{"dns", "snapshots", "spotlight"};
    struct Case {
        std::string_view text;
        std::vector<bool> ok;
    };
    // Success needs a line whose value is zero. Spaces, a carriage return, a sign (+0, -0) and a
    // missing final newline are tolerated; an absent line, an empty value, text or another number
    // means failure. In the third case snapshots=0 comes before snapshots=1 and the task still
    // succeeds.
    for (const auto& c : std::initializer_list<Case>{{"dns=0\nsnapshots=0\r\nspotlight=0\n", {true, true, true}},
                                                     {"dns=0\n", {true, false, false}},
                                                     {"snapshots=  0 \nsnapshots=1\ndns=1\nspotlight=x\n", {false, true, false}},
                                                     {"snapshots=\ndns=+0\nspotlight=-0", {true, false, true}},
                                                     {"dns=124\nsnapshots=0\nspotlight=0", {false, true, true}},
                                                     {"", {false, false, false}}}) {
        const auto r = judge_statuses(ids, c.text);
        // The results line up with `ids` by position, one for each id, even when the text is
        // empty.
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(r[i].ok, c.ok[i]) << c.text << " " << ids[i];
    }
    // timeout(1) stopped the command at its limit: the task says so.
    EXPECT_EQ(judge_statuses(ids, "dns=124\n")[0].message, "It did not finish in time and was stopped.");
}

namespace {

// A home folder where every Linux facility has something to work on.
struct LinuxHome {
    TempDir home;
    // Initialised from home.path, so `home` must stay declared before it: members are built in
    // declaration order.
    Here here = here_of(home.path);
    LinuxHome() {
        // This folder is the sign that systemd-resolved is running; the dns case below removes it
        // to take the service away.
        std::filesystem::create_directories(home / "run/systemd/resolve");
        std::filesystem::create_directories(home / "etc/cron.daily");
        // There is no cron.weekly, which lets the run test check that an absent folder is skipped.
        std::filesystem::create_directories(home / "etc/cron.monthly");
        // The configuration is chosen by its SUBVOLUME, not by its name: this one covers /home and
        // must be passed over, while the next covers "/" and leads to "snapper -c root".
        write_file(home / "etc/snapper/configs/home", "SUBVOLUME=\"/home\"\n");
        write_file(home / "etc/snapper/configs/root", "SUBVOLUME=\"/\"\nFSTYPE=\"btrfs\"\n");
        std::filesystem::create_directories(home / ".local/share/applications");
        std::filesystem::create_directories(home / ".local/share/mime/packages");
        write_file(home / ".cache/thumbnails/normal/a.png", "png");
        write_file(home / ".cache/thumbnails/fail/gnome-thumbnail-factory/b.png", "png");
        // Two profiles claim to be the default. Profile1 carries Default=1, but the Install
        // section names ab12.default-release and takes precedence; only that folder gets an index,
        // so a wrong choice finds nothing.
        write_file(home / ".thunderbird/profiles.ini",
                   "[Profile1]\nName=old\nIsRelative=1\nPath=old.default\nDefault=1\n\n"
                   "[Profile0]\nName=default-release\nIsRelative=1\nPath=ab12.default-release\n\n"
                   "[Install4F96D1932A9F858E]\nDefault=ab12.default-release\nLocked=1\n");
        make_index(home / ".thunderbird/ab12.default-release/global-messages-db.sqlite");
        here.root_fs = "btrfs";
    }
};

}  // namespace

TEST(MaintenanceLinux, EachTaskFindsItsFacilityOrSaysWhatIsMissing) {
    Fakes fakes;
    fakes.drop_originals();
    LinuxHome fixture;
    auto rows = list(fixture.here, fixture.home / "m.json", NOW);
    for (const auto& r : rows) EXPECT_EQ(r.unavailable, std::nullopt) << r.id;
    std::vector<std::string> admin;
    for (const auto& r : rows)
        if (r.needs_admin) admin.push_back(r.id);
    // The user's own thumbnails, fonts, desktop databases and search index ask no administrator.
    EXPECT_EQ(admin, (std::vector<std::string>{"dns", "snapshots", "scripts"}));
    EXPECT_EQ(row(rows, "snapshots").title, "Thin local snapshots");
    EXPECT_EQ(row(rows, "quickLook").title, "Reset thumbnails");
    EXPECT_EQ(thunderbird_index(fixture.home.path), fixture.home / ".thunderbird/ab12.default-release/global-messages-db.sqlite");

    struct Case {
        std::string_view id;
        // May change the folders, the facts in `here` or the tool paths, so it has to run after
        // the Fakes and the LinuxHome of its case are complete.
        std::function<void(LinuxHome&)> take_away;
        std::string_view sentence;
    };
    // Each case breaks one facility and expects the sentence for that cause. The ext4 case puts
    // the name from root_fs into its text, and the dns case must remove both the resolved folder
    // and nscd, because either one is enough.
    const std::initializer_list<Case> cases{
        {"dns", [](LinuxHome& h) { std::filesystem::remove_all(h.home / "run"); platform::set_tool_path("nscd", "/nonexistent/nscd"); },
         "No DNS cache runs on this computer: neither systemd-resolved nor nscd is running."},
        {"snapshots", [](LinuxHome& h) { h.here.root_fs = "ext4"; },
         "No local snapshots are kept on this computer: the file system at \"/\" is ext4, not btrfs."},
        {"snapshots", [](LinuxHome& h) { std::filesystem::remove_all(h.home / "etc/snapper"); },
         "No local snapshots are kept on this computer: snapper has no configuration for \"/\"."},
        {"scripts", [](LinuxHome& h) { std::filesystem::remove_all(h.home / "etc"); },
         "This computer has no daily, weekly or monthly maintenance scripts."},
        {"scripts", [](LinuxHome&) { platform::set_tool_path("pkexec", "/nonexistent/pkexec"); },
         "pkexec (polkit) is not on this computer, so no administrator can approve this task."},
        {"launchServices", [](LinuxHome& h) { std::filesystem::remove_all(h.home / ".local/share"); },
         "This home folder has no applications or file types of its own to rebuild."},
        {"mail", [](LinuxHome& h) { h.here.mail_client_runs = true; }, "Quit Thunderbird first."},
        {"mail", [](LinuxHome& h) { std::filesystem::remove_all(h.home / ".thunderbird/ab12.default-release"); },
         "Thunderbird has no message index in this home folder."},
        {"spotlight",
         [](LinuxHome&) {
             // All three have to go, since any one of them can serve the task.
             for (const auto* t : {"localsearch", "tracker3", "balooctl"}) platform::set_tool_path(t, "/nonexistent/x");
         },
         "No desktop file indexer is installed (localsearch, tracker3 or baloo)."},
    };
    for (const auto& c : cases) {
        // A new set for each case registers all tools again, which undoes the paths the previous
        // case took away.
        Fakes again;
        again.drop_originals();
        LinuxHome h;
        c.take_away(h);
        rows = list(h.here, h.home / "m.json", NOW);
        EXPECT_EQ(row(rows, c.id).unavailable, c.sentence) << c.id;
        EXPECT_FALSE(row(rows, c.id).recommended) << c.id;
        // Whether a task needs an administrator does not depend on whether it is available, so the
        // flag must hold even with the facility gone.
        EXPECT_EQ(row(rows, c.id).needs_admin, c.id == "dns" || c.id == "snapshots" || c.id == "scripts") << c.id;
    }
}

TEST(MaintenanceLinux, RunsEachFacilityAndPathsTravelAsArguments) {
    Fakes fakes;
    fakes.drop_originals();
    // Writes each argument on its own line before running the command, so the test can tell the
    // script text from the parameters after it.
    fakes.pkexec("printf '%s\\n' \"$@\" > '" + fakes.dir.path + "/argv'\nexec \"$@\"\n");
    LinuxHome fixture;
    // A link in the thumbnail folder goes, what it points to stays.
    write_file(fixture.home / "keep/precious", "mine");
    // Deleting through this link would empty `keep`; only the link itself may be removed.
    std::filesystem::create_directory_symlink(fixture.home / "keep", fixture.home / ".cache/thumbnails/large");
    const std::string ledger = fixture.home / "m.json";
    std::vector<std::string> progress;
    const auto results = run({"dns", "snapshots", "scripts", "launchServices", "quickLook", "fonts", "mail", "spotlight"},
                             [&](std::string_view id) { progress.emplace_back(id); }, ledger, fixture.here);
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"dns+", "snapshots+", "scripts+", "launchServices+", "quickLook+",
                                                         "fonts+", "mail+", "spotlight+"}));
    // The five tasks that need no administrator come first, then the three that share the approved
    // script, each group in table order.
    EXPECT_EQ(progress, (std::vector<std::string>{"launchServices", "quickLook", "fonts", "mail", "spotlight", "dns",
                                                  "snapshots", "scripts"}));
    EXPECT_EQ(results[4].message, "Thumbnails reset.");
    const std::string log = fakes.log();
    for (const std::string& line : std::vector<std::string>
         {"resolvectl flush-caches", "snapper -c root cleanup number", "run-parts " + fixture.home / "etc/cron.daily",
          "run-parts " + fixture.home / "etc/cron.monthly", "update-desktop-database " + fixture.home / ".local/share/applications",
          "update-mime-database " + fixture.home / ".local/share/mime", "fc-cache -r", "localsearch reset --filesystem"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("cron.weekly"), std::string::npos);  // a folder that is not there is not run
    // The folders are the script's positional parameters, never inside its text.
    const std::string argv = vusk_test::read(fakes.dir / "argv");
    // The arguments are sh, -c, the script, sh, the status file and then the folders. The first sh
    // has no newline before it, so this search finds the second one, which ends the script text.
    const auto script_end = argv.find("\nsh\n");
    ASSERT_NE(script_end, std::string::npos);
    EXPECT_EQ(argv.substr(0, script_end).find(fixture.home.path), std::string::npos) << argv;
    // Inside the script $1 is the status file, so ${2} is the first folder. The quotes keep a path
    // with spaces in one piece.
    EXPECT_NE(argv.find("\"${2}\""), std::string::npos);
    // The contents go, nested folders and the link included, but the thumbnails folder itself
    // stays.
    EXPECT_TRUE(std::filesystem::is_empty(fixture.home / ".cache/thumbnails"));
    EXPECT_EQ(vusk_test::read(fixture.home / "keep/precious"), "mine");
    EXPECT_EQ(read_ledger(ledger).last.size(), 8u);
}

TEST(MaintenanceLinux, AnEmptyOrAbsentThumbnailCacheIsAlreadyReset) {
    // A cleanup in the same Run may have removed the cache, or only its contents, or the cache folder itself.
    struct Case {
        std::string_view what;
        std::function<void(LinuxHome&)> make;
    };
    const std::initializer_list<Case> cases{
        {"emptied", [](LinuxHome& h) { std::filesystem::remove_all(h.home / ".cache/thumbnails/normal");
                                       std::filesystem::remove_all(h.home / ".cache/thumbnails/fail"); }},
        {"removed", [](LinuxHome& h) { std::filesystem::remove_all(h.home / ".cache/thumbnails"); }},
        {"no cache folder", [](LinuxHome& h) { std::filesystem::remove_all(h.home / ".cache"); }},
    };
    for (const auto& c : cases) {
        Fakes fakes;
        fakes.drop_originals();
        LinuxHome h;
        c.make(h);
        const std::string ledger = h.home / "m.json";
        const auto rows = list(h.here, ledger, NOW);
        EXPECT_EQ(row(rows, "quickLook").unavailable, std::nullopt) << c.what;
        // The progress callback may be empty. The task has nothing to delete here, yet it must
        // succeed and be recorded, or it would go on being recommended.
        const auto results = run({"quickLook"}, {}, ledger, h.here);
        EXPECT_EQ(ids_of(results), (std::vector<std::string>{"quickLook+"})) << c.what;
        EXPECT_EQ(results[0].message, "Thumbnails reset.") << c.what;
        EXPECT_EQ(read_ledger(ledger).last.count("quickLook"), 1u) << c.what;
        // run() is given no time and records the current one, so the list must be asked with the
        // real clock: measured against the fixed NOW, the new entry could look more than 14 days
        // old.
        EXPECT_FALSE(row(list(h.here, ledger, vusk_base::clock::unix_seconds()), "quickLook").recommended) << c.what;
    }
    // A link where the cache should be is still refused, never followed.
    Fakes fakes;
    fakes.drop_originals();
    LinuxHome h;
    std::filesystem::remove_all(h.home / ".cache/thumbnails");
    // The target holds cron.daily, so following the link would visibly destroy something; the
    // check at the end looks for that folder.
    std::filesystem::create_directory_symlink(h.home / "etc", h.home / ".cache/thumbnails");
    const auto results = run({"quickLook"}, {}, h.home / "m.json", h.here);
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"quickLook-"}));
    EXPECT_TRUE(std::filesystem::exists(h.home / "etc/cron.daily"));
}

TEST(MaintenanceLinux, AHangingToolIsStoppedAndARunningMailClientKeepsItsIndex) {
    Fakes fakes;
    fakes.drop_originals();
    LinuxHome fixture;
    // exec replaces the shell with sleep, so stopping the started process stops the sleep itself
    // and leaves no child running on.
    write_file(fakes.dir / "fc-cache", "#!/bin/sh\nexec sleep 30\n", 0755);
    // Shortens the limit for every tool in the process, so the test takes a fraction of a second.
    // The message still speaks of 5 minutes, because it states the task's own limit and not the
    // cap.
    platform::set_time_limit_cap(std::chrono::milliseconds(300));
    auto results = run({"fonts"}, {}, fixture.home / "m.json", fixture.here);
    // Zero lifts the cap again. Left in place, it would cut off tools in later tests after 300
    // milliseconds.
    platform::set_time_limit_cap(std::chrono::milliseconds(0));
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"fonts-"}));
    EXPECT_EQ(results[0].message, "It did not finish within 5 minutes and was stopped.");

    const std::string index = fixture.home / ".thunderbird/ab12.default-release/global-messages-db.sqlite";
    // Comparing the bytes proves that the refusal comes before the index is changed, which matters
    // because the mail client may have the database open.
    const auto before = vusk_test::read(index);
    fixture.here.mail_client_runs = true;
    results = run({"mail"}, {}, fixture.home / "m.json", fixture.here);
    EXPECT_EQ(results[0].message, "Quit Thunderbird first, then run this again.");
    EXPECT_EQ(vusk_test::read(index), before);
    // With only this flag changed the same index is compacted, so the flag alone caused the
    // refusal.
    fixture.here.mail_client_runs = false;
    results = run({"mail"}, {}, fixture.home / "m.json", fixture.here);
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"mail+"}));
    EXPECT_EQ(results[0].message, "The mail index was compacted.");
}
