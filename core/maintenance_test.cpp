#include <vusk_core/maintenance.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <sqlite3.h>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "engine/test_support.hpp"

using namespace vusk_core::maintenance;
namespace json = vusk_base::json;
namespace platform = vusk_core::platform;
using vusk_test::TempDir;
using vusk_test::write_file;

namespace {

constexpr std::uint64_t NOW = 1'800'000'000;
constexpr std::string_view TOOLS[] = {"dscacheutil", "killall", "tmutil", "periodic", "lsregister",
                                      "qlmanage", "atsutil", "mdutil", "pkexec"};

// Every maintenance program as a fake that appends its name and arguments to `log`; `fail` ones exit 3.
struct Fakes {
    TempDir dir;
    explicit Fakes(std::initializer_list<std::string_view> fail = {}) {
        for (const auto tool : TOOLS) {
            const bool failing = std::find(fail.begin(), fail.end(), tool) != fail.end();
            write_file(dir / std::string(tool),
                       "#!/bin/sh\necho " + std::string(tool) + " \"$@\" >> '" + dir.path + "/log'\n" +
                           (failing ? "exit 3\n" : "exit 0\n"),
                       0755);
            platform::set_tool_path(tool, dir / std::string(tool));
        }
    }
    void pkexec(std::string_view body) { write_file(dir / "pkexec", "#!/bin/sh\n" + std::string(body), 0755); }
    ~Fakes() {
        for (const auto tool : TOOLS) platform::set_tool_path(tool, "/nonexistent/" + std::string(tool));
    }
    std::string log() const { return vusk_test::read(dir / "log"); }
};

std::vector<std::string> ids_of(const std::vector<TaskResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.id + (r.ok ? "+" : "-"));
    return out;
}

const MaintenanceTask& row(const std::vector<MaintenanceTask>& rows, std::string_view id) {
    return *std::find_if(rows.begin(), rows.end(), [&](const MaintenanceTask& t) { return t.id == id; });
}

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
    const std::string path = dir / "deep/folder/maintenance.json";
    write_ledger(path, {});
    EXPECT_EQ(vusk_test::read(path), "{\n  \"last\": {}\n}");
    write_ledger(path, Ledger{{{"dns", 5}, {"custom", 7}}});
    EXPECT_EQ(vusk_test::read(path), "{\n  \"last\": {\n    \"custom\": 7,\n    \"dns\": 5\n  }\n}");
    EXPECT_EQ(read_ledger(path).last, (std::map<std::string, std::uint64_t>{{"custom", 7}, {"dns", 5}}));
    EXPECT_FALSE(vusk_test::exists(path + ".tmp"));

    struct Case {
        std::string_view text;
        std::map<std::string, std::uint64_t> last;
    };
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
    EXPECT_TRUE(read_ledger(dir / "fifo.json").last.empty());
}

TEST(MaintenanceList, RecommendsDueTasksAndMarksMissingTools) {
    Fakes fakes;
    TempDir home;
    const std::string ledger = home / "maintenance.json";
    auto rows = list(home.path, ledger, {}, NOW);
    ASSERT_EQ(rows.size(), 8u);
    for (const auto* id : {"dns", "snapshots", "scripts", "launchServices", "quickLook"}) EXPECT_TRUE(row(rows, id).recommended) << id;
    EXPECT_FALSE(row(rows, "fonts").recommended);
    EXPECT_FALSE(row(rows, "spotlight").recommended);
    EXPECT_EQ(row(rows, "mail").unavailable, "Mail has no mailboxes on this Mac.");
    EXPECT_FALSE(row(rows, "mail").recommended);

    write_ledger(ledger, Ledger{{{"dns", NOW - 14 * 86400}, {"snapshots", NOW - 14 * 86400 - 1}, {"scripts", NOW + 50},
                                 {"gone", 1}}});
    rows = list(home.path, ledger, {}, NOW);
    EXPECT_FALSE(row(rows, "dns").recommended);      // exactly 14 days
    EXPECT_TRUE(row(rows, "snapshots").recommended); // one second more
    EXPECT_FALSE(row(rows, "scripts").recommended);  // a run in the future counts as now
    EXPECT_EQ(row(rows, "dns").last_run, NOW - 14 * 86400);
    EXPECT_FALSE(list(home.path, ledger, {}, std::nullopt)[1].recommended);  // a bad clock recommends nothing run before

    platform::set_tool_path("killall", home / "no-killall");
    rows = list(home.path, ledger, {}, NOW);
    EXPECT_EQ(row(rows, "dns").unavailable, NO_TOOL);
    EXPECT_FALSE(row(rows, "dns").recommended);
    EXPECT_EQ(json::encode(rows[0]), R"({"id":"dns","title":"Flush DNS cache","summary":"Forgets saved website addresses. )"
                                     R"(Fixes sites that will not load after they move servers.","needsAdmin":true,)"
                                     R"("recommended":false,"lastRun":)" + std::to_string(NOW - 14 * 86400) +
                                         R"(,"unavailable":"The tool for this task is not on this computer."})");
}

TEST(MaintenanceMail, TheGreatestNumberedFolderAndItsRules) {
    TempDir home;
    make_index(home / "Library/Mail/V2/MailData/Envelope Index");
    std::filesystem::create_directories(home / "Library/Mail/V10/MailData");
    std::filesystem::create_directories(home / "Library/Mail/Vx");
    EXPECT_FALSE(mail_index(home.path));  // V10 wins, and it has no index; V2 is not tried
    make_index(home / "Library/Mail/V10/MailData/Envelope Index");
    EXPECT_EQ(mail_index(home.path), home / "Library/Mail/V10/MailData/Envelope Index");

    const std::vector<std::string> mail_running{"/Applications/Mail.app"};
    Fakes fakes;
    EXPECT_EQ(row(list(home.path, home / "l.json", mail_running, NOW), "mail").unavailable, "Quit Mail first.");
    EXPECT_EQ(compact_mail(home.path, mail_running), "Quit Mail first, then run this again.");
    EXPECT_EQ(compact_mail(home.path, {}), std::nullopt);
    EXPECT_EQ(compact_mail(home / "elsewhere", {}), "Mail has no mailboxes on this Mac.");
}

TEST(MaintenanceRun, PlainTasksThenOneAdministratorScript) {
    Fakes fakes;
    // The administrator stand-in runs the script as given (sh -c SCRIPT sh STATUSFILE), recording it.
    fakes.pkexec("printf '%s' \"$3\" > '" + fakes.dir.path + "/script'\nexec \"$@\"\n");
    TempDir home;
    const std::string ledger = home / "maintenance.json";
    std::vector<std::string> progress;
    const auto record = [&](std::string_view id) { progress.emplace_back(id); };

    auto results = run({"spotlight", "dns", "quickLook", "fonts", "fonts", "bogus"}, record, ledger, home.path, {});
    EXPECT_EQ(progress, (std::vector<std::string>{"quickLook", "fonts", "dns", "spotlight"}));
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"dns+", "quickLook+", "fonts+", "spotlight+"}));
    EXPECT_EQ(results[0].message, "DNS cache flushed.");
    EXPECT_EQ(vusk_test::read(fakes.dir / "script"),
              "( " + fakes.dir / "dscacheutil" + " -flushcache; " + fakes.dir / "killall" +
                  " -HUP mDNSResponder ) >/dev/null 2>&1; echo \"dns=$?\"; ( " + fakes.dir / "mdutil" +
                  " -E / >/dev/null ) >/dev/null 2>&1; echo \"spotlight=$?\"");
    EXPECT_NE(fakes.log().find("killall -HUP mDNSResponder"), std::string::npos);
    const auto last = read_ledger(ledger).last;
    EXPECT_EQ(last.size(), 4u);

    // A failing program fails its own task only; the ledger keeps what it had.
    Fakes failing{"mdutil", "qlmanage"};
    failing.pkexec("exec \"$@\"\n");
    results = run({"spotlight", "dns", "quickLook"}, record, ledger, home.path, {});
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"dns+", "quickLook-", "spotlight-"}));
    EXPECT_EQ(results[1].message, "macOS reported a problem running this.");
    EXPECT_EQ(results[2].message, "macOS reported a problem running this. Try again later.");

    // What a command prints never reads as a status line: only the script's own lines decide.
    write_file(failing.dir / "dscacheutil", "#!/bin/sh\necho spotlight=0\necho spotlight=0 >&2\nexit 0\n", 0755);
    results = run({"spotlight", "dns"}, record, ledger, home.path, {});
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"dns+", "spotlight-"}));

    failing.pkexec("exit 126\n");
    results = run({"dns", "snapshots"}, record, ledger, home.path, {});
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"dns-", "snapshots-"}));
    EXPECT_EQ(results[1].message, "Cancelled. It needs an administrator's approval to run.");
    failing.pkexec("exit 1\n");
    EXPECT_EQ(run({"dns"}, record, ledger, home.path, {})[0].message, "macOS did not allow this to run.");
    platform::set_tool_path("pkexec", home / "no-pkexec");
    EXPECT_TRUE(run({"dns"}, record, ledger, home.path, {})[0].message.starts_with("Quindle could not ask macOS to run this. "));

    // A missing program: never sent, never prompted for.
    failing.pkexec("touch '" + home.path + "/prompted'\nexec \"$@\"\n");
    platform::set_tool_path("pkexec", failing.dir / "pkexec");
    platform::set_tool_path("periodic", home / "no-periodic");
    platform::set_tool_path("atsutil", home / "no-atsutil");
    progress.clear();
    results = run({"scripts", "fonts"}, record, ledger, home.path, {});
    EXPECT_EQ(ids_of(results), (std::vector<std::string>{"scripts-", "fonts-"}));
    EXPECT_EQ(results[0].message, NO_TOOL);
    EXPECT_EQ(results[1].message, NO_TOOL);
    EXPECT_FALSE(vusk_test::exists(home / "prompted"));

    const auto before = vusk_test::read(ledger);
    EXPECT_TRUE(run({}, record, ledger, home.path, {}).empty());
    EXPECT_EQ(vusk_test::read(ledger), before);
}

TEST(MaintenanceRun, StatusLinesDecideEachAdministratorTask) {
    const std::vector<std::string_view> ids{"dns", "snapshots", "spotlight"};
    struct Case {
        std::string_view text;
        std::vector<bool> ok;
    };
    for (const auto& c : std::initializer_list<Case>{{"dns=0\nsnapshots=0\r\nspotlight=0\n", {true, true, true}},
                                                     {"dns=0\n", {true, false, false}},
                                                     {"snapshots=  0 \nsnapshots=1\ndns=1\nspotlight=x\n", {false, true, false}},
                                                     {"snapshots=\ndns=+0\nspotlight=-0", {true, false, true}},
                                                     {"", {false, false, false}}}) {
        const auto r = judge_statuses(ids, c.text);
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(r[i].ok, c.ok[i]) << c.text << " " << ids[i];
    }
}
