// End to end through HTTP: the cleanup engine's commands on real files of a temporary HOME served by
// quindle-testhost, a run killed in the middle and repaired at the next start (the administrator's removal too),
// a hold on a second file system.
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <functional>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <iostream>
#include <map>
#include <set>
#include <random>

#include <vusk_base/fd.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>

#include <vusk_core/engine.hpp>

#include "commands/cleanup.hpp"
#include "commands/engine.hpp"
#include "tables/transactions.hpp"
#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;
namespace core = vusk_core::engine;
using vusk_desktop_lib::test_support::HostProcess;

using vusk_desktop_lib::test_support::json_string;

namespace {

using vusk_test::mode_of;
using vusk_test::read_all;
using vusk_test::write_file;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

std::string items_json(const std::vector<fs::path>& paths) {
    std::string out = "[";
    for (const auto& p : paths) out += (out.size() > 1 ? "," : "") + std::string(R"({"path":)") + json_string(p) + R"(,"bytes":1000,"category":"Test"})";
    return out + "]";
}

// The files of a tree with their contents and modes, keyed by relative path.
struct Snapshot {
    std::map<std::string, std::pair<std::string, mode_t>> files;
    static Snapshot of(const fs::path& root) {
        Snapshot s;
        for (const auto& e : fs::recursive_directory_iterator(root))
            s.files[fs::relative(e.path(), root).string()] = {e.is_regular_file() ? read_all(e.path()) : "",
                                                              mode_of(e.path())};
        return s;
    }
};

struct Tally;

class EngineHost : public vusk_desktop_lib::test_support::HostTest {
protected:
    EngineHost() : HostTest("/tmp/quindle_engine_host_XXXXXX") {}

    void TearDown() override {
        host_.reset();
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        HostTest::TearDown();
    }

    // Runs a clean through the host and returns the answer; `events` gets the channel's event words in order.
    json::Document clean(const std::vector<fs::path>& paths, std::vector<std::string>* events = nullptr,
                         const std::string& options = "null") {
        const std::uint64_t channel = ++channel_;
        auto answer = host_->call("cleanup_run", R"({"module":"spacelens","label":"Test clean","items":)" +
                                                     items_json(paths) + R"(,"options":)" + options +
                                                     R"(,"onEvent":"__CHANNEL__:)" + std::to_string(channel) + R"("})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        auto frames = host_->pull_channel(channel);
        for (const auto& text : frames) {
            auto f = parse(text);
            if (std::string(json::text_of(f.root()["t"])) != "c" || f.root()["c"].GetUint64() != channel) continue;
            const auto& m = f.root()["m"];
            if (events) events->emplace_back(json::text_of(m["event"]));
            if (m.HasMember("revision")) done_revision_ = m["revision"].GetUint64();
        }
        return parse(answer.body);
    }

    std::uint64_t tree_bytes() { return parse(host_->call("tree_summary").body).root()["bytes"].GetUint64(); }
    std::uint64_t tree_revision() { return parse(host_->call("tree_summary").body).root()["revision"].GetUint64(); }

    void scan_home() {
        const std::uint64_t channel = ++channel_;
        ASSERT_EQ(host_->call("scan_start", R"({"target":{"kind":"folder","path":)" + json_string(home_) +
                                                R"(},"onEvent":"__CHANNEL__:)" + std::to_string(channel) + R"("})")
                      .status,
                  200);
        (void)host_->pull_channel(channel);
    }

    using Files = std::map<fs::path, std::pair<std::string, mode_t>>;
    // The marks in a FIFO of the administrator's benches: the fake pkexec writes 'g' as root's helper starts, a
    // call that ended first writes 'e'.
    struct HelperMarks {
        vusk_base::Fd fifo;
        explicit HelperMarks(const fs::path& path) {
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
            // Read and write, so that neither side's open waits for the other.
            fifo = vusk_base::Fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            EXPECT_TRUE(fifo);
        }
        void drain() const {
            char bytes[64];
            while (fifo && ::read(fifo.get(), bytes, sizeof bytes) > 0) {
            }
        }
        void mark(char c) const { (void)!::write(fifo.get(), &c, 1); }
        // The next mark; 0 after two minutes of none.
        char next() const {
            pollfd ready{fifo.get(), POLLIN, 0};
            char mark = 0;
            if (::poll(&ready, 1, 120'000) == 1 && ::read(fifo.get(), &mark, 1) == 1) return mark;
            return 0;
        }
    };
    // The host started again over a system root below the test's folder (returned) and a fake pkexec that marks
    // root's helper start in helper_signal(), then runs it as this user (root). HOME is given to another user, as
    // it always is outside this test, so root's place is never that user's own layout. The helpers a killed host
    // leaves are reparented to this test (helpers_done() waits for them).
    fs::path as_administrator() {
        EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        EXPECT_EQ(::chown(home_.c_str(), 4321, 4321), 0);
        const auto sys = root_ / "system";
        write_file(root_ / "tools/pkexec",
                   "#!/bin/sh\nexec 3<>'" + helper_signal().string() + "'\nprintf g >&3\nexec 3>&-\nexec \"$@\"\n", 0755);
        host_->stop();
        host_->extra_env = {"QUINDLE_TEST_ROOTS={\"system\":" + json_string(sys) + ",\"proc\":" + json_string(root_) + "}",
                            "QUINDLE_TEST_TOOLS={\"pkexec\":" + json_string(root_ / "tools/pkexec") + "}"};
        EXPECT_TRUE(host_->start());
        return sys;
    }
    fs::path helper_signal() const { return root_ / "helper.signal"; }
    static void helpers_done() {
        while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
    }
    // 900 leftovers of random contents in nine folders below `folder`.
    Files leftovers_of(const fs::path& folder) {
        Files files;
        for (int i = 0; i < 900; ++i) {
            const auto p = folder / ("d" + std::to_string(i % 9)) / ("c" + std::to_string(i));
            files[p] = {random_bytes(1 + gen_() % 2000, gen_()), i % 2 ? 0640u : 0600u};
            write_file(p, files[p].first, files[p].second);
        }
        return files;
    }
    static std::string removal_body(const std::vector<fs::path>& paths) {
        return R"({"name":"Killed","items":)" + items_json(paths) + "}";
    }
    // After an emptying of Recovery killed in trial `trial`, the host started again: the record of `id` against
    // the disk, and again after the undo that follows, which must leave no copy held and, when it brings nothing
    // back, say that Recovery was emptied of it. The items purged and put back are added to the two counts.
    Tally after_killed_purge(const Files& files, const std::string& id, std::size_t trial, std::size_t& purged,
                             std::size_t& restored);
    // The stored record of `id` as the history lists it ("{}" when it is not there).
    std::string record_of(const std::string& id) {
        auto list = parse(host_->call("transactions_list", R"({"limit":1000})").body);
        for (const auto& tx : list.root().GetArray())
            if (json::text_of(tx["id"]) == id) return vusk_desktop_lib::test_support::compact_json(tx);
        return "{}";
    }
    // One kill bench: `command` with the arguments `body` gives of a trial's paths, on the files `make` writes
    // below a folder of `under`; `after_kill` runs between a kill and the next start.
    struct KillPlan {
        std::string command;
        std::function<Files(const fs::path&)> make;
        std::function<std::string(const std::vector<fs::path>&)> body;
        fs::path under;
        std::function<void()> after_kill;
        // When set, a FIFO where the fake pkexec writes "g" as root's helper starts: each kill then falls inside
        // the helper's run rather than anywhere in the call.
        fs::path helper_signal;
    };
    struct KillFigures;
    // How long `name` runs: the whole call, or with `marks` from root's helper's start to the call's end.
    std::chrono::nanoseconds timed_call(const std::string& name, const std::string& body, const HelperMarks* marks);
    // `name` killed at a random moment of `whole` (with `marks`, of root's helper's run), then `after_kill`, then
    // the host started again, which repairs what the kill left.
    void killed_at_random(const std::string& name, const std::string& body, std::chrono::nanoseconds whole,
                          const HelperMarks* marks, const std::function<void()>& after_kill);
    // One uninterrupted run and undo give the length of each; then each trial kills the command at a random
    // moment, then the undo of what it recorded, then finishes the undo. Files lost and records contradicting
    // the disk are counted after each kill and expected to be none.
    KillFigures kill_trials_of(const KillPlan& plan);
    // The random fixtures and moments of the kill benches, from a seed they report.
    const unsigned seed_ = std::random_device{}();
    std::mt19937 gen_{seed_};

    std::vector<std::string> mounts_;
    std::uint64_t channel_ = 0;
    std::uint64_t done_revision_ = 0;  // the tree's revision carried by the last clean's "done"
};

}  // namespace

TEST_F(EngineHost, ProtectCheckGivesTheRefusalsOfProtectedPlaces) {
    write_file(home_ / "Downloads/a.bin", "x", 0644);
    const std::vector<std::pair<std::string, std::string>> cases{
        {home_.string(), R"("block","reason":"This is your home folder. Pick something inside it.")"},
        {home_.string() + "/", R"("block","reason":"This is your home folder. Pick something inside it.")"},
        {(home_ / "Downloads/a.bin").string(), R"("allow","reason":null)"},
        {(home_ / "Documents/report.pdf").string(), R"("warn","reason":"These are your documents.")"},
        {"/", R"("block","reason":"This is the volume itself. Pick something inside it.")"},
        {data_.string(), R"("block","reason":"Quindle can't remove its own data.")"},
        {(data_ / "Recovery.noindex/tx-1/0/a.bin").string(), R"("block","reason":"Quindle can't remove its own data.")"},
        // A parent of the program's data is refused with it.
        {(home_ / ".local").string(), R"("block","reason":"Quindle can't remove its own data.")"},
        {"/etc/passwd", R"("block","reason":"Part of the system. Quindle won't remove it.")"},
        {"relative/path", R"("block","reason":"Quindle could not read that path.")"},
    };
    std::string body = R"({"paths":[)";
    for (std::size_t i = 0; i < cases.size(); ++i) body += (i ? "," : "") + json_string(cases[i].first);
    const auto answer = host_->call("protect_check", body + "]}");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto doc = parse(answer.body);
    ASSERT_EQ(doc.root().Size(), cases.size());
    // Each verdict names the object it judged, where there is one to examine.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto identity = vusk_core::platform::identity_token_of(cases[i].first);
        EXPECT_EQ(vusk_desktop_lib::test_support::compact_json(doc.root()[static_cast<unsigned>(i)]),
                  R"({"path":)" + json_string(cases[i].first) + R"(,"kind":)" + cases[i].second +
                      (identity ? R"(,"identity":")" + *identity + "\"" : std::string()) + "}");
    }
    EXPECT_TRUE(vusk_core::platform::identity_token_of((home_ / "Downloads/a.bin").string()));
    EXPECT_FALSE(vusk_core::platform::identity_token_of((home_ / "Documents/report.pdf").string()));
    // Bytes that are not UTF-8 come back as the lossy text the wire uses for paths, never raw.
    const auto odd = parse(host_->call("protect_check", "{\"paths\":[\"/tmp/a\xff\xfe b\"]}").body);
    ASSERT_EQ(odd.root().Size(), 1u);
    EXPECT_EQ(std::string(json::text_of(odd.root()[0]["path"])), "/tmp/a\uFFFD\uFFFD b");
    EXPECT_EQ(host_->call("protect_check", "{}").body,
              R"("invalid args `paths` for command `protect_check`: command protect_check missing required key paths")");
}

// What the page staged is the object the verdict judged: a clean of its path acts on that object only, and another
// file put in its place since is left alone.
TEST_F(EngineHost, ACleanActsOnlyOnTheObjectItsVerdictJudged) {
    const auto path = home_ / "Downloads/a.bin";
    write_file(path, "judged", 0644);
    const auto judged = [&] {
        auto doc = parse(host_->call("protect_check", R"({"paths":[)" + json_string(path) + "]}").body);
        return std::string(json::text_of(doc.root()[0]["identity"]));
    };
    const auto run = [&](const std::string& identity) {
        const std::uint64_t channel = ++channel_;
        const auto answer = host_->call(
            "cleanup_run", R"({"module":"spacelens","label":"Test clean","items":[{"path":)" + json_string(path) +
                               R"(,"bytes":6,"category":"Downloads","identity":")" + identity +
                               R"("}],"options":{"permanent":true},"onEvent":"__CHANNEL__:)" +
                               std::to_string(channel) + R"("})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        (void)host_->pull_channel(channel);
        return parse(answer.body);
    };
    const std::string first = judged();
    ASSERT_FALSE(first.empty());
    write_file(home_ / "Downloads/other.bin", "another", 0644);
    fs::rename(home_ / "Downloads/other.bin", path);
    auto refused = run(first);
    EXPECT_EQ(std::string(json::text_of(refused.root()["items"][0]["outcome"])), "failed");
    EXPECT_EQ(std::string(json::text_of(refused.root()["items"][0]["error"])), vusk_core::engine::NOT_AS_LISTED);
    EXPECT_EQ(read_all(path), "another");

    auto removed = run(judged());
    EXPECT_EQ(std::string(json::text_of(removed.root()["items"][0]["outcome"])), "removed");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(EngineHost, CleanHoldsInRecoveryShrinksTheTreeUndoesTrimsAndEmpties) {
    const auto downloads = home_ / "Downloads";
    write_file(downloads / "a.bin", random_bytes(150000, 1), 0640);
    write_file(downloads / "proj/b.txt", random_bytes(5000, 2), 0600);
    write_file(downloads / "proj/sub/c.sh", random_bytes(9000, 3), 0755);
    const auto before = Snapshot::of(downloads);
    scan_home();
    const std::uint64_t scanned = tree_bytes();
    const std::uint64_t scanned_revision = tree_revision();

    // The plan touches nothing.
    auto plan = parse(host_->call("cleanup_plan", R"({"items":)" + items_json({downloads / "a.bin", home_}) + "}").body);
    ASSERT_EQ(plan.root().Size(), 2u);
    EXPECT_EQ(std::string(json::text_of(plan.root()[0]["disposition"])), "hold");
    EXPECT_EQ(std::string(json::text_of(plan.root()[1]["disposition"])), "skip");
    EXPECT_TRUE(fs::exists(downloads / "a.bin"));

    std::vector<std::string> events;
    auto tx = clean({downloads / "a.bin", downloads / "proj"}, &events);
    EXPECT_EQ(events, (std::vector<std::string>{"started", "item", "item", "verifying", "done"}));
    // "done" comes after the tree was changed, with the revision the tree queries now answer.
    EXPECT_GT(done_revision_, scanned_revision);
    EXPECT_EQ(tree_revision(), done_revision_);
    const auto& t = tx.root();
    const std::string id(json::text_of(t["id"]));
    EXPECT_EQ(std::string(json::text_of(t["status"])), "completed");
    const std::uint64_t held = t["bytesHeld"].GetUint64();
    EXPECT_GT(held, 150000u);
    for (const auto& item : t["items"].GetArray()) {
        EXPECT_EQ(std::string(json::text_of(item["outcome"])), "held");
        EXPECT_TRUE(fs::exists(std::string(json::text_of(item["heldAt"]))));
    }
    EXPECT_FALSE(fs::exists(downloads / "a.bin"));
    EXPECT_FALSE(fs::exists(downloads / "proj"));
    EXPECT_TRUE(fs::exists(data_ / "Recovery.noindex" / id / "manifest.json"));
    EXPECT_EQ(mode_of(data_ / "Recovery.noindex"), 0700u);
    // The held items left the current tree (the scan's and the engine's measures of folders differ slightly).
    const std::uint64_t shrunk = tree_bytes();
    EXPECT_LT(shrunk, scanned);
    EXPECT_GE(scanned - shrunk, 150000u + 5000u + 9000u);
    const auto found = [&](std::string_view name) {
        return parse(host_->call("find", R"({"queryText":")" + std::string(name) + R"("})").body).root().Size();
    };
    EXPECT_EQ(found("c.sh"), 0u);

    auto status = parse(host_->call("recovery_status").body);
    EXPECT_EQ(vusk_desktop_lib::test_support::compact_json(status.root()),
              R"({"bytes":)" + std::to_string(held) + R"(,"items":2,"transactions":1,"oldest":)" +
                  std::to_string(t["startedAt"].GetUint64()) + "}");
    auto list = parse(host_->call("transactions_list").body);
    ASSERT_EQ(list.root().Size(), 1u);
    EXPECT_EQ(vusk_desktop_lib::test_support::compact_json(list.root()[0]),
              vusk_desktop_lib::test_support::compact_json(t));

    // Undo: every file back with its bytes and its mode, nothing left in Recovery.
    auto undone = parse(host_->call("transaction_undo", R"({"id":")" + id + R"("})").body);
    EXPECT_EQ(std::string(json::text_of(undone.root()["status"])), "restored");
    EXPECT_EQ(undone.root()["bytesHeld"].GetUint64(), 0u);
    EXPECT_EQ(Snapshot::of(downloads).files, before.files);
    EXPECT_FALSE(fs::exists(data_ / "Recovery.noindex" / id));
    // ...and back in the current tree, measured as the scan measured them, at a revision of their own.
    EXPECT_EQ(tree_bytes(), scanned);
    EXPECT_GT(tree_revision(), done_revision_);
    EXPECT_EQ(found("c.sh"), 1u);
    EXPECT_EQ(found("a.bin"), 1u);
    EXPECT_EQ(host_->call("transaction_undo", R"({"id":"tx-1"})").body,
              R"({"code":"engine","message":"That clean is not in the history."})");

    // Trim to 0 purges the held copy; an empty without an age purges nothing; an explicit empty-for-good does.
    auto second = clean({downloads / "a.bin"});
    const std::string second_held(json::text_of(second.root()["items"][0]["heldAt"]));
    auto trimmed = parse(host_->call("recovery_trim", R"({"limitBytes":0})").body);
    EXPECT_EQ(trimmed.root()["bytes"].GetUint64(), second.root()["bytesHeld"].GetUint64());
    EXPECT_FALSE(fs::exists(second_held));
    auto third = clean({downloads / "proj"});
    const std::string third_held(json::text_of(third.root()["items"][0]["heldAt"]));
    EXPECT_EQ(parse(host_->call("recovery_empty", "{}").body).root()["bytes"].GetUint64(), 0u);
    EXPECT_EQ(parse(host_->call("recovery_empty", R"({"olderThanDays":3650})").body).root()["bytes"].GetUint64(), 0u);
    EXPECT_TRUE(fs::exists(third_held));
    auto emptied = parse(host_->call("recovery_empty", R"({"everything":true})").body);
    EXPECT_EQ(emptied.root()["bytes"].GetUint64(), third.root()["bytesHeld"].GetUint64());
    EXPECT_FALSE(fs::exists(third_held));
    EXPECT_EQ(host_->call("recovery_status").body, R"({"bytes":0,"items":0,"transactions":0,"oldest":null})");
    EXPECT_EQ(parse(host_->call("transactions_list", R"({"limit":2})").body).root().Size(), 2u);

    // The cleanup log has one line per handled item.
    const auto log = read_all(home_ / ".local/state/com.quenmarrow.quindle/logs/cleanup.log");
    EXPECT_NE(log.find("\theld\t"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
}

TEST_F(EngineHost, ASecondInstanceOnTheSameDataFolderIsRefused) {
    HostProcess second(TESTHOST_PATH, home_);
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.stop(), 1);
}

namespace {

// A run stopped while it held `path`, as another process's stop would leave it: the repair of a start settles it.
core::Transaction stopped_run(const fs::path& path) {
    core::Transaction stopped;
    stopped.id = "tx-stopped";
    stopped.module = "spacelens";
    stopped.label = "Stopped";
    stopped.started_at = 10;
    stopped.status = core::TxStatus::cleaning;
    stopped.items.push_back({});
    stopped.items[0].path = path.string();
    stopped.items[0].disposition = core::Disposition::hold;
    return stopped;
}

}  // namespace

TEST_F(EngineHost, ASecondHostIsRefusedWhateverBecameOfTheLockFileAndLeavesTheHistoryAsItIs) {
    // An interrupted run in the history, as another process's stop would leave it: the repair of any start that
    // went on would settle it.
    write_file(home_ / "Downloads/a.bin", "a");
    const auto stopped = stopped_run(home_ / "Downloads/a.bin");
    {
        auto db = vusk_desktop_lib::db::Db::open((data_ / "quindle.db").string());
        ASSERT_TRUE(db);
        // The running host may hold the database for a moment of its own start.
        bool saved = false;
        for (int i = 0; i < 100 && !saved; ++i) {
            saved = vusk_desktop_lib::commands::engine::save(**db, stopped);
            if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(saved);
    }
    const auto before = host_->call("transactions_list").body;
    for (const bool removed : {false, true}) {
        if (removed) ASSERT_TRUE(fs::remove(data_ / "quindle.lock"));
        HostProcess second(TESTHOST_PATH, home_);
        EXPECT_FALSE(second.start()) << "lock file removed: " << removed;
        EXPECT_EQ(second.stop(), 1);
    }
    EXPECT_EQ(host_->call("transactions_list").body, before);
    EXPECT_NE(before.find(R"("status":"cleaning")"), std::string::npos) << before;
    // Once the first has gone, a start is the one instance again and repairs.
    host_->stop();
    HostProcess next(TESTHOST_PATH, home_);
    ASSERT_TRUE(next.start());
    const auto after = next.call("transactions_list").body;
    EXPECT_NE(after.find(R"("status":"partial")"), std::string::npos) << after;
}

// The test host starts as the program does: the update work folder a killed install left (its process gone) is
// swept, while one of a live process stays.
TEST_F(EngineHost, TheStartSweepsTheUpdateWorkFoldersOfProcessesGone) {
    host_->stop();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto folder = [](pid_t pid) { return "Foo-" + std::to_string(static_cast<std::uint64_t>(pid) * 1'000'000 + 7); };
    write_file(data_ / "Updates" / folder(child) / "unpacked/Foo.app/Contents/Info.plist", "x");
    write_file(data_ / "Updates" / folder(::getpid()) / "update.zip", "x");
    HostProcess next(TESTHOST_PATH, home_);
    ASSERT_TRUE(next.start());
    EXPECT_FALSE(fs::exists(data_ / "Updates" / folder(child)));
    EXPECT_TRUE(fs::exists(data_ / "Updates" / folder(::getpid())));
}

// The user moved the data folder to a second disk and left a link in its place: the host works in the link's target
// as in any data folder (locked, repaired, its reserve made), and a second start on it is refused.
TEST_F(EngineHost, ADataFolderThatIsALinkIsLockedRepairedAndServedOnce) {
    host_->stop();
    const vusk_test::TempDir t("/tmp/quindle_linked_data_XXXXXX");
    const fs::path home = t / "home", moved = t / "second-disk/quindle";
    fs::create_directories(moved);
    fs::create_directories(home / ".local/share");
    fs::create_directory_symlink(moved, home / ".local/share/com.quenmarrow.quindle");
    write_file(home / "Downloads/a.bin", "a");
    const auto stopped = stopped_run(home / "Downloads/a.bin");
    {
        auto db = vusk_desktop_lib::db::Db::open((moved / "quindle.db").string());
        ASSERT_TRUE(db);
        ASSERT_TRUE(vusk_desktop_lib::commands::engine::save(**db, stopped));
    }
    HostProcess first(TESTHOST_PATH, home);
    ASSERT_TRUE(first.start());
    const auto listed = first.call("transactions_list").body;
    EXPECT_NE(listed.find(R"("status":"partial")"), std::string::npos) << listed;
    EXPECT_TRUE(fs::exists(moved / ".reserve"));
    EXPECT_EQ(vusk_desktop_lib::commands::engine::InstanceLock::take(moved.string()).error(),
              vusk_desktop_lib::commands::engine::ALREADY_RUNNING);
    HostProcess second(TESTHOST_PATH, home);
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.stop(), 1);
    EXPECT_EQ(first.call("transactions_list").body, listed);
    // With the second disk away, the link leads nowhere: no start serves a history without its lock.
    first.stop();
    fs::remove(home / ".local/share/com.quenmarrow.quindle");
    fs::create_directory_symlink(t / "away/quindle", home / ".local/share/com.quenmarrow.quindle");
    HostProcess away(TESTHOST_PATH, home);
    EXPECT_FALSE(away.start());
    EXPECT_EQ(away.stop(), 1);
    EXPECT_FALSE(fs::exists(t / "away"));
}

namespace {

enum class KillAt { first_save, fifth_item };

// The program in a child process: a run of `paths` that dies by SIGKILL at the chosen moment.
void run_and_die(const fs::path& home, const fs::path& data, const std::vector<fs::path>& paths, KillAt at) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
        // The parent may have read its environment already; the child's run reads this one.
        const vusk_core::platform::places::Override env(vusk_core::platform::places::Environment::of_process());
        namespace engine = vusk_desktop_lib::commands::engine;
        auto lock = engine::InstanceLock::take(data.string());
        auto db = vusk_desktop_lib::db::Db::open((data / "quindle.db").string());
        if (!lock || !db) ::_exit(3);
        core::RunRequest request{"spacelens", "Killed", {}, {}};
        for (const auto& p : paths) request.items.push_back({p.string(), 1000, "Test"});
        const auto context = vusk_core::protect::Context::for_current_user();
        const std::vector<std::string> bundles;
        const vusk_core::knowledge::RunningApps running;
        const core::PlanInputs inputs{context, {}, bundles, running, home.string()};
        int saves = 0, items = 0;
        // The table, killed after its first row when asked.
        struct Dying final : vusk_desktop_lib::tables::Transactions {
            using Transactions::Transactions;
            std::function<void()> after;
            bool put(const core::Transaction& tx, std::string_view body) override {
                const bool stored = Transactions::put(tx, body);
                after();
                return stored;
            }
        } table(**db);
        table.after = [&] {
            if (++saves == 1 && at == KillAt::first_save) ::raise(SIGKILL);
        };
        core::RunHooks hooks;
        hooks.store = &table;
        hooks.send = [&](const std::string& m) {
            if (m.find(R"("event":"item")") != std::string::npos && ++items == 5 && at == KillAt::fifth_item)
                ::raise(SIGKILL);
        };
        (void)core::run_cleanup(request, inputs, engine::recovery_for(data.string()), hooks);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace

TEST_F(EngineHost, ARunKilledMidwayIsRepairedAtTheNextStartWithNothingLost) {
    host_->stop();
    const auto folder = home_ / "Downloads/k";
    std::vector<fs::path> paths;
    for (int i = 0; i < 12; ++i) {
        paths.push_back(folder / ("f" + std::to_string(i)));
        write_file(paths.back(), random_bytes(4096 * (i + 1), 10 + i), 0600 + i % 2 * 044);
    }
    const auto before = Snapshot::of(folder);
    struct Case {
        KillAt at;
        bool drop_database;  // the record comes back from its manifest alone
        std::size_t held;
    };
    std::set<std::string> earlier;  // the runs of the cases before: the record meant is the one not among them
    for (const auto& c : {Case{KillAt::first_save, false, 0}, Case{KillAt::fifth_item, false, 5},
                          Case{KillAt::fifth_item, true, 5}}) {
        SCOPED_TRACE(static_cast<int>(c.at) * 10 + c.drop_database);
        run_and_die(home_, data_, paths, c.at);
        if (c.drop_database)
            for (const char* f : {"quindle.db", "quindle.db-wal", "quindle.db-shm"}) fs::remove(data_ / f);
        ASSERT_TRUE(host_->start());
        auto list = parse(host_->call("transactions_list").body);
        const json::Value* killed = nullptr;
        for (const auto& listed : list.root().GetArray()) {
            const std::string id(json::text_of(listed["id"]));
            if (!earlier.contains(id)) {
                ASSERT_EQ(killed, nullptr) << "two records of one run: " << id;
                killed = &listed;
            }
            earlier.insert(id);
        }
        ASSERT_NE(killed, nullptr);
        const auto& t = *killed;
        EXPECT_EQ(std::string(json::text_of(t["status"])), "partial");
        EXPECT_TRUE(t["interrupted"].GetBool());
        std::size_t held = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto& item = t["items"][static_cast<unsigned>(i)];
            const std::string outcome(json::text_of(item["outcome"]));
            if (outcome == "held") {
                ++held;
                EXPECT_GT(item["bytesDone"].GetUint64(), 0u);
                EXPECT_TRUE(fs::exists(std::string(json::text_of(item["heldAt"]))));
                EXPECT_FALSE(fs::exists(paths[i]));
            } else {
                EXPECT_EQ(outcome, "pending");
                EXPECT_EQ(std::string(json::text_of(item["error"])), core::NOT_REACHED);
                EXPECT_TRUE(item["heldAt"].IsNull());
                EXPECT_TRUE(fs::exists(paths[i]));
            }
        }
        EXPECT_EQ(held, c.held);
        if (held > 0) {
            auto undone = host_->call("transaction_undo", R"({"id":")" + std::string(json::text_of(t["id"])) + R"("})");
            EXPECT_EQ(undone.status, 200) << undone.body;
        }
        EXPECT_EQ(Snapshot::of(folder).files, before.files);
        host_->stop();
    }
}

namespace {

// What the disk says about one fixture against every record that names its files.
struct Tally {
    std::size_t lost = 0;            // neither at its place nor held with a record that says so
    std::size_t contradictions = 0;  // a record whose word for an item disagrees with the disk
};

Tally tally(const std::map<fs::path, std::pair<std::string, mode_t>>& files, const json::Value& records) {
    Tally t;
    std::map<fs::path, bool> held_copy;  // a "held" record whose copy is there, byte for byte
    for (const auto& tx : records.GetArray())
        for (const auto& item : tx["items"].GetArray()) {
            const fs::path path(std::string(json::text_of(item["path"])));
            const auto known = files.find(path);
            if (known == files.end()) continue;
            const std::string outcome(json::text_of(item["outcome"]));
            const bool here = fs::exists(fs::symlink_status(path));
            if (outcome == "held") {
                const fs::path copy(item["heldAt"].IsString() ? std::string(json::text_of(item["heldAt"])) : "");
                const bool kept = !copy.empty() && read_all(copy) == known->second.first &&
                                  mode_of(copy) == known->second.second;
                if (!kept || here) ++t.contradictions;
                held_copy[path] = held_copy[path] || kept;
            } else if (outcome == "pending" || outcome == "restored" || outcome == "skipped") {
                if (!here) ++t.contradictions;
            } else {
                ++t.contradictions;  // nothing here is ever removed, failed or purged
            }
        }
    for (const auto& [path, content] : files) {
        const bool in_place = read_all(path) == content.first && mode_of(path) == content.second;
        if (!in_place && !held_copy[path]) ++t.lost;
    }
    return t;
}

std::size_t kill_trials() {
    const char* n = std::getenv("QUINDLE_KILL_TRIALS");
    return n ? std::max<std::size_t>(1, std::strtoul(n, nullptr, 10)) : 5;
}

}  // namespace

struct EngineHost::KillFigures {
    Tally total;
    std::size_t trials = 0;
    long long act_ms = 0, undo_ms = 0;
};

std::chrono::nanoseconds EngineHost::timed_call(const std::string& name, const std::string& body,
                                                const HelperMarks* marks) {
    if (marks) marks->drain();
    auto began = std::chrono::steady_clock::now();
    std::thread call([&] { EXPECT_EQ(host_->call(name, body).status, 200); });
    if (marks) {
        EXPECT_EQ(marks->next(), 'g');
        began = std::chrono::steady_clock::now();
    }
    call.join();
    return std::chrono::steady_clock::now() - began;
}

void EngineHost::killed_at_random(const std::string& name, const std::string& body, std::chrono::nanoseconds whole,
                                  const HelperMarks* marks, const std::function<void()>& after_kill) {
    if (marks) marks->drain();
    std::thread call([&] {
        (void)host_->call(name, body);
        if (marks) marks->mark('e');
    });
    if (!marks || marks->next() == 'g')
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(static_cast<std::int64_t>(gen_() % 1000) * whole.count() / 1000));
    host_->kill();
    call.join();
    if (after_kill) after_kill();
    ASSERT_TRUE(host_->start());
}

EngineHost::KillFigures EngineHost::kill_trials_of(const KillPlan& plan) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    const auto paths_of = [](const Files& files) {
        std::vector<fs::path> out;
        for (const auto& [p, _] : files) out.push_back(p);
        return out;
    };
    const auto records = [&] { return parse(host_->call("transactions_list", R"({"limit":1000})").body); };
    const auto id_for = [&](const fs::path& folder) -> std::string {
        auto list = records();
        for (const auto& tx : list.root().GetArray())
            if (tx["items"].Size() > 0 && std::string(json::text_of(tx["items"][0]["path"])).starts_with(folder.string()))
                return std::string(json::text_of(tx["id"]));
        return {};
    };
    std::optional<HelperMarks> marks;
    if (!plan.helper_signal.empty()) marks.emplace(plan.helper_signal);
    // How long a call runs: the whole call, or from the helper's start to its end.
    const auto timed = [&](const std::string& name, const std::string& body) {
        return timed_call(name, body, marks ? &*marks : nullptr);
    };
    // A call killed at a random moment of `whole`; the host is started again, which repairs what the kill left.
    const auto killed_call = [&](const std::string& name, const std::string& body, std::chrono::nanoseconds whole) {
        killed_at_random(name, body, whole, marks ? &*marks : nullptr, plan.after_kill);
    };
    const auto undo_body = [](const std::string& id) { return R"({"id":")" + id + R"("})"; };

    const auto calibration = plan.make(plan.under / "calibration");
    const auto act_time = timed(plan.command, plan.body(paths_of(calibration)));
    const auto calibration_id = id_for(plan.under / "calibration");
    const auto undo_time = timed("transaction_undo", undo_body(calibration_id));

    KillFigures figures;
    figures.trials = kill_trials();
    for (std::size_t trial = 0; trial < figures.trials; ++trial) {
        const auto folder = plan.under / ("trial" + std::to_string(trial));
        const auto files = plan.make(folder);
        killed_call(plan.command, plan.body(paths_of(files)), act_time);
        auto found = tally(files, records().root());
        const auto id = id_for(folder);
        if (!id.empty()) {
            killed_call("transaction_undo", undo_body(id), undo_time);
            const auto after_undo = tally(files, records().root());
            found.lost += after_undo.lost;
            found.contradictions += after_undo.contradictions;
            // The undo finishes after the restart: everything comes back.
            const auto rest = host_->call("transaction_undo", undo_body(id));
            EXPECT_TRUE(rest.status == 200 || rest.body.find("no longer in Recovery") == std::string::npos) << rest.body;
        }
        for (const auto& [path, content] : files)
            if (read_all(path) != content.first || mode_of(path) != content.second) ++found.lost;
        figures.total.lost += found.lost;
        figures.total.contradictions += found.contradictions;
        EXPECT_EQ(found.lost, 0u) << "trial " << trial;
        EXPECT_EQ(found.contradictions, 0u) << "trial " << trial;
    }
    figures.act_ms = std::chrono::duration_cast<std::chrono::milliseconds>(act_time).count();
    figures.undo_ms = std::chrono::duration_cast<std::chrono::milliseconds>(undo_time).count();
    return figures;
}

// A 2,000-item clean and then its undo, each killed by SIGKILL at a random moment, the host started again after
// each kill: every file is at its place or held with a record that says so. QUINDLE_KILL_TRIALS sets the number
// of trials (bench/engine_kill.sh runs 50).
TEST_F(EngineHost, CleansAndUndosKilledAtRandomMomentsLoseNothing) {
    constexpr int FILES = 2000;
    auto& gen = gen_;
    const auto make_fixture = [&](const fs::path& folder) {
        Files files;
        for (int i = 0; i < FILES; ++i) {
            const auto p = folder / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i));
            const mode_t mode = i % 3 == 0 ? 0600 : i % 3 == 1 ? 0644 : 0755;
            files[p] = {random_bytes(1 + gen() % 3000, gen()), mode};
            write_file(p, files[p].first, mode);
        }
        return files;
    };
    const auto run_body = [](const std::vector<fs::path>& paths) {
        return R"({"module":"spacelens","label":"Killed clean","items":)" + items_json(paths) +
               R"(,"onEvent":"__CHANNEL__:1"})";
    };
    const auto bench = kill_trials_of({"cleanup_run", make_fixture, run_body, home_ / "Downloads", {}, {}});
    std::cout << "kill trials: " << bench.trials << " cleans of " << FILES << " items and their undos killed at random, "
              << bench.total.lost << " lost, " << bench.total.contradictions << " record/disk contradictions (clean "
              << bench.act_ms << " ms, undo " << bench.undo_ms << " ms, seed " << seed_ << ")\n";
}

// Needs root: a tmpfs stands in for an external drive, bind-mounted into HOME so it can be "disconnected" (the
// bind unmounted) and "connected" again with its contents.
TEST_F(EngineHost, AHoldOnAnotherFileSystemStaysOnItAndWaitsWhileItsDriveIsAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    host_->stop();
    const auto store = root_ / "store", vol = home_ / "vol";
    fs::create_directories(store);
    fs::create_directories(vol);
    ASSERT_EQ(::mount("tmpfs", store.c_str(), "tmpfs", 0, "size=16m"), 0);
    mounts_.push_back(store);
    ASSERT_EQ(::mount(store.c_str(), vol.c_str(), nullptr, MS_BIND, nullptr), 0);
    mounts_.push_back(vol);
    write_file(vol / "film.mov", random_bytes(300000, 7), 0644);
    write_file(home_ / "Downloads/x.zip", random_bytes(20000, 8), 0644);
    ASSERT_TRUE(host_->start());  // its protection context sees the new mount

    auto tx = clean({vol / "film.mov", home_ / "Downloads/x.zip"});
    const auto& t = tx.root();
    const std::string id(json::text_of(t["id"]));
    ASSERT_EQ(std::string(json::text_of(t["status"])), "completed") << host_->call("transactions_list").body;
    const fs::path shared = vol / ".Quindle Recovery.noindex";
    EXPECT_EQ(std::string(json::text_of(t["items"][0]["heldAt"])),
              (shared / std::to_string(::geteuid()) / id / "0/film.mov").string());
    EXPECT_EQ(mode_of(shared), 01777u);
    EXPECT_EQ(mode_of(shared / std::to_string(::geteuid())), 0700u);
    EXPECT_TRUE(fs::exists(shared / std::to_string(::geteuid()) / id / "manifest.json"));
    EXPECT_EQ(t["freeBefore"].Size(), 2u);

    // The drive goes away: undo puts back what it can, the rest waits, and nothing purges it meanwhile.
    ASSERT_EQ(::umount2(vol.c_str(), 0), 0);
    mounts_.pop_back();
    auto first = parse(host_->call("transaction_undo", R"({"id":")" + id + R"("})").body);
    EXPECT_EQ(std::string(json::text_of(first.root()["items"][0]["outcome"])), "held");
    EXPECT_EQ(std::string(json::text_of(first.root()["items"][1]["outcome"])), "restored");
    EXPECT_EQ(parse(host_->call("recovery_empty", R"({"everything":true})").body).root()["bytes"].GetUint64(), 0u);
    EXPECT_EQ(host_->call("transaction_undo", R"({"id":")" + id + R"("})").body,
              R"({"code":"engine","message":)" + json_string((vol / "film.mov").string() +
              ": The disk it was held on is not connected. Connect it and choose Undo again.") + "}");

    // Connected again: it comes back.
    ASSERT_EQ(::mount(store.c_str(), vol.c_str(), nullptr, MS_BIND, nullptr), 0);
    mounts_.push_back(vol);
    auto second = parse(host_->call("transaction_undo", R"({"id":")" + id + R"("})").body);
    EXPECT_EQ(std::string(json::text_of(second.root()["status"])), "restored");
    EXPECT_EQ(read_all(vol / "film.mov"), random_bytes(300000, 7));
    host_->stop();
}

// The administrator's removal of 900 leftovers in /Library and its undo, each killed by SIGKILL at a random
// moment. Root's helper goes on after the program dies (it is reparented to this test, which waits for it), and
// the host starts again once it is done: every file is at its place or held with a record that says so.
// QUINDLE_KILL_TRIALS sets the number of trials (bench/engine_kill.sh runs them).
TEST_F(EngineHost, AdministratorsRemovalsAndUndosKilledAtRandomMomentsLoseNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "root's helper and another user's HOME need root";
    const auto sys = as_administrator();
    // The helper the killed host started ends on its own; the next start comes after it.
    const auto bench = kill_trials_of({"apps_remove_system_leftovers",
                                       [&](const fs::path& folder) { return leftovers_of(folder); }, removal_body,
                                       sys / "Library/Caches", helpers_done, helper_signal()});
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    std::cout << "admin kill trials: " << bench.trials << " removals of " << 900
              << " leftovers as root and their undos killed at random, " << bench.total.lost << " lost, "
              << bench.total.contradictions << " record/disk contradictions (removal " << bench.act_ms << " ms, undo "
              << bench.undo_ms << " ms, seed " << seed_ << ")\n";
}

namespace {

// The record of a purged fixture against the disk: "held" has its copy byte for byte and not its place,
// "purged" has neither, "restored" is back at its place byte for byte; any other word is a contradiction. A file
// lost is one that is neither in place, nor held, nor recorded as purged.
Tally tally_purge(const std::map<fs::path, std::pair<std::string, mode_t>>& files, const json::Value& tx) {
    Tally t;
    std::map<fs::path, bool> accounted;
    for (const auto& item : tx["items"].GetArray()) {
        const fs::path path(std::string(json::text_of(item["path"])));
        const auto known = files.find(path);
        if (known == files.end()) continue;
        const std::string outcome(json::text_of(item["outcome"]));
        const fs::path copy(item["heldAt"].IsString() ? std::string(json::text_of(item["heldAt"])) : "");
        const bool copy_there = !copy.empty() && fs::exists(fs::symlink_status(copy));
        const bool here = fs::exists(fs::symlink_status(path));
        const auto same = [&](const fs::path& p) {
            return read_all(p) == known->second.first && mode_of(p) == known->second.second;
        };
        if (outcome == "held") t.contradictions += !copy_there || !same(copy) || here;
        else if (outcome == "purged") t.contradictions += copy_there || here;
        else if (outcome == "restored") t.contradictions += copy_there || !here || !same(path);
        else ++t.contradictions;
        accounted[path] = outcome == "purged" || (outcome == "held" && copy_there && same(copy)) ||
                          (here && same(path));
    }
    for (const auto& [path, content] : files) t.lost += !accounted[path];
    return t;
}

}  // namespace

Tally EngineHost::after_killed_purge(const Files& files, const std::string& id, std::size_t trial,
                                     std::size_t& purged, std::size_t& restored) {
    auto found = tally_purge(files, parse(record_of(id)).root());
    const auto undo = host_->call("transaction_undo", R"({"id":")" + id + R"("})");
    if (undo.status != 200) {
        EXPECT_NE(undo.body.find("emptied"), std::string::npos) << undo.body;
    }
    const auto after = parse(record_of(id));
    const auto after_undo = tally_purge(files, after.root());
    for (const auto& item : after.root()["items"].GetArray()) {
        const std::string outcome(json::text_of(item["outcome"]));
        restored += outcome == "restored";
        purged += outcome == "purged";
        EXPECT_NE(outcome, "held") << "trial " << trial << ": the undo left a held copy";
    }
    found.lost += after_undo.lost;
    found.contradictions += after_undo.contradictions;
    EXPECT_EQ(found.lost, 0u) << "trial " << trial;
    EXPECT_EQ(found.contradictions, 0u) << "trial " << trial;
    return found;
}

// A 2,000-item clean held in Recovery, then emptying Recovery killed by SIGKILL at a random moment and the host
// started again: every item's record agrees with the disk, and the undo that follows brings back exactly what is
// still held, never answering a purged item as put back. QUINDLE_KILL_TRIALS sets the number of trials
// (bench/engine_kill.sh purge runs 20).
TEST_F(EngineHost, EmptyingRecoveryKilledAtRandomMomentsLeavesNoRecordAgainstTheDisk) {
    constexpr int FILES = 2000;
    const unsigned seed = std::random_device{}();
    std::mt19937 gen(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto held_clean = [&](const fs::path& folder, std::map<fs::path, std::pair<std::string, mode_t>>& files) {
        std::vector<fs::path> paths;
        for (int i = 0; i < FILES; ++i) {
            const auto p = folder / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i));
            files[p] = {random_bytes(1 + gen() % 300, gen()), static_cast<mode_t>(i % 2 ? 0600 : 0644)};
            write_file(p, files[p].first, files[p].second);
            paths.push_back(p);
        }
        auto tx = clean(paths);
        EXPECT_EQ(std::string(json::text_of(tx.root()["status"])), "completed");
        return std::string(json::text_of(tx.root()["id"]));
    };
    const auto empty_call = [&] { return host_->call("recovery_empty", R"({"everything":true})"); };

    std::map<fs::path, std::pair<std::string, mode_t>> calibration;
    (void)held_clean(home_ / "Downloads/calibration", calibration);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(empty_call().status, 200);
    const auto empty_time = std::chrono::steady_clock::now() - began;

    Tally total;
    std::size_t undone_items = 0, purged_items = 0;
    const std::size_t trials = kill_trials();
    for (std::size_t trial = 0; trial < trials; ++trial) {
        std::map<fs::path, std::pair<std::string, mode_t>> files;
        const auto id = held_clean(home_ / ("Downloads/purge" + std::to_string(trial)), files);
        const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(gen() % 1000) * empty_time.count() / 1000);
        std::thread call([&] { (void)empty_call(); });
        std::this_thread::sleep_for(delay);
        host_->kill();
        call.join();
        ASSERT_TRUE(host_->start());
        const auto found = after_killed_purge(files, id, trial, purged_items, undone_items);
        total.lost += found.lost;
        total.contradictions += found.contradictions;
    }
    std::cout << "kill trials: " << trials << " emptyings of Recovery holding " << FILES << " items killed at random, "
              << total.lost << " lost, " << total.contradictions << " record/disk contradictions, " << purged_items
              << " items purged and " << undone_items << " put back by the undo after (empty "
              << std::chrono::duration_cast<std::chrono::milliseconds>(empty_time).count() << " ms, seed " << seed
              << ")\n";
}

// The administrator's removal of 900 leftovers into root's place, then emptying Recovery killed by SIGKILL at a
// random moment of root's helper run, which goes on deleting (it deletes first and records after, in root's
// manifest only); the host starts again once the helper is done. Every item's record agrees with the disk, and
// the undo after never answers a purged item as put back. QUINDLE_KILL_TRIALS sets the number of trials
// (bench/engine_kill.sh admin runs 20).
TEST_F(EngineHost, AdministratorsPurgeKilledAtRandomMomentsLeavesNoRecordAgainstTheDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "root's helper and another user's HOME need root";
    const auto sys = as_administrator();
    const HelperMarks marks(helper_signal());
    const auto removed = [&](const Files& files) {
        std::vector<fs::path> paths;
        for (const auto& [p, _] : files) paths.push_back(p);
        marks.drain();
        const auto tx = parse(host_->call("apps_remove_system_leftovers", removal_body(paths)).body);
        EXPECT_EQ(std::string(json::text_of(tx.root()["status"])), "completed");
        return std::string(json::text_of(tx.root()["id"]));
    };
    const std::string everything = R"({"everything":true})";
    (void)removed(leftovers_of(sys / "Library/Caches/calibration"));
    const auto empty_time = timed_call("recovery_empty", everything, &marks);

    Tally total;
    std::size_t purged_items = 0, restored_items = 0;
    const std::size_t trials = kill_trials();
    for (std::size_t trial = 0; trial < trials; ++trial) {
        const auto files = leftovers_of(sys / "Library/Caches" / ("trial" + std::to_string(trial)));
        const auto id = removed(files);
        killed_at_random("recovery_empty", everything, empty_time, &marks, helpers_done);
        const auto found = after_killed_purge(files, id, trial, purged_items, restored_items);
        total.lost += found.lost;
        total.contradictions += found.contradictions;
    }
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    std::cout << "admin kill trials: " << trials << " emptyings of Recovery holding 900 leftovers in root's place "
              << "killed at random, " << total.lost << " lost, " << total.contradictions
              << " record/disk contradictions, " << purged_items << " items purged and " << restored_items
              << " put back by the undo after (empty "
              << std::chrono::duration_cast<std::chrono::milliseconds>(empty_time).count() << " ms, seed " << seed_
              << ")\n";
}
