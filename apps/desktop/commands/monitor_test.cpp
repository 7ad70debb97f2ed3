/*
 * Drives the free-space sampler and the growth monitor through their public functions. Most
 * sampler tests call sample_once by hand, with hooks that read the fixture's fields, and check the
 * rows through free_space_history and the notices through a recorded list; one starts the real
 * thread to see its gate end it. The monitor tests watch a real temporary folder and read the
 * frames that the test host collects for a channel number. Those frames come from a detached
 * thread, so checks on them poll until the expected state appears.
 */
#include "monitor.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include "../test_support.hpp"

namespace fs = std::filesystem;
namespace monitor = vusk_desktop_lib::commands::monitor;
namespace json = vusk_base::json;
using monitor::HistoryRow;
using vusk_core::tree::VolumeInfo;
using vusk_desktop_lib::db::Db;
using vusk_test::eventually;

namespace {

VolumeInfo volume(std::string mount, std::uint64_t total, std::uint64_t free, bool network = false) {
    VolumeInfo v;
    // Read before the next statement moves the mount away. "/mnt/nas" gives "nas"; "/" would give
    // an empty name, so it gets a fixed one, which the expected notice text repeats.
    v.name = mount == "/" ? "Macintosh HD" : mount.substr(mount.rfind('/') + 1);
    v.mount_point = std::move(mount);
    v.total = total;
    v.free = free;
    // Worked out once, here: a test that later changes free for the low-space check sets used as
    // well.
    v.used = total - free;
    v.is_network = network;
    return v;
}

// The hooks capture the fixture and read its fields at each call, so a test changes the clock, the
// volumes or the setting between two passes simply by assigning to a field.
class Sampler : public vusk_desktop_lib::test_support::DatabaseTest {
protected:
    Sampler() : DatabaseTest("/tmp/quindle_sampler_XXXXXX") {}
    void SetUp() override {
        DatabaseTest::SetUp();
        hooks_.volumes = [this] { return volumes_; };
        hooks_.now = [this] { return now_; };
        // A null database makes sample_once skip recording and clearing out, and go straight to
        // the low-space check.
        hooks_.database = [this] { return registered_ ? db_.get() : nullptr; };
        hooks_.notifications = [this] {
            ++setting_reads_;
            return notifications_;
        };
        hooks_.notify = [this](const std::string& title, const std::string& body) {
            shown_.push_back(title + " | " + body);
            return false;  // a failing service is let go
        };
    }
    // Goes through the command and its JSON reply, so the field names are exercised too. A refused
    // reply fails the test but still yields an empty list, so the caller carries on.
    std::vector<HistoryRow> history(const std::string& volume, std::int64_t since) {
        auto r = monitor::free_space_history(t_.app, *db_, {volume, since});
        EXPECT_TRUE(r) << r.error().message();
        auto rows = json::decode_text<std::vector<HistoryRow>>(r ? r->text : "[]");
        return rows ? *rows : std::vector<HistoryRow>{};
    }

    vusk_desktop_lib::test_support::TestApp t_;
    monitor::SamplerHooks hooks_;
    monitor::SamplerState state_;
    std::vector<VolumeInfo> volumes_;
    std::int64_t now_ = 1'700'000'000;
    bool registered_ = true;
    bool notifications_ = true;
    int setting_reads_ = 0;
    std::vector<std::string> shown_;
};

}  // namespace

TEST_F(Sampler, RecordsEveryVolumeAndKeepsEightDays) {
    volumes_ = {volume("/", 1000, 600), volume("/mnt/nas", 50, 10, true), volume("/home", 70, 20)};
    monitor::sample_once(state_, hooks_);
    EXPECT_EQ(history("/", 0), (std::vector<HistoryRow>{{now_, 600, 1000}}));
    EXPECT_EQ(history("/mnt/nas", 0).size(), 1u);
    EXPECT_EQ(history("/home", 0).size(), 1u);

    // The same second again replaces the sample.
    volumes_[0].free = 550;
    monitor::sample_once(state_, hooks_);
    EXPECT_EQ(history("/", 0), (std::vector<HistoryRow>{{now_, 550, 1000}}));

    // A sample exactly eight days older survives the pass; one a second older goes.
    const auto first = now_;
    // With the first sample at T, the pass at T+691,200 deletes what is older than T, so T, T+1
    // and T+691,200 remain. The pass at T+691,201 moves the limit to T+1: T goes, the new sample
    // comes, and the count is three again.
    now_ = first + 1;
    monitor::sample_once(state_, hooks_);
    now_ = first + 691'200;
    monitor::sample_once(state_, hooks_);
    EXPECT_EQ(history("/", 0).size(), 3u);
    now_ = first + 691'201;
    monitor::sample_once(state_, hooks_);
    const auto kept = history("/", 0);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().at, first + 1);
    // The lower bound is inclusive: the samples at T+691,200 and T+691,201 both count.
    EXPECT_EQ(history("/", first + 691'200).size(), 2u);
    EXPECT_TRUE(history("/", first + 1'000'000).empty());
    EXPECT_TRUE(history("/never", 0).empty());
}

TEST_F(Sampler, NotifiesOncePerCrossingAfterTheFirstPass) {
    volumes_ = {volume("/", 1000, 50), volume("/mnt/nas", 1000, 10, true), volume("/home", 1000, 10)};
    monitor::sample_once(state_, hooks_);  // already 95 % at start: marked, not shown
    EXPECT_TRUE(shown_.empty());
    // Dropping to 80 % used ends the marked state, so the later rise to 91 % is a new crossing.
    // The fourth pass finds the same 91 % and adds nothing, although the notifier reported
    // failure. The other two volumes stay at 99 % throughout and show nothing.
    volumes_[0].free = 200;
    volumes_[0].used = 800;
    monitor::sample_once(state_, hooks_);
    volumes_[0].free = 90;
    volumes_[0].used = 910;
    monitor::sample_once(state_, hooks_);
    monitor::sample_once(state_, hooks_);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], "Macintosh HD is nearly full | 90 bytes free of 1.0 KB. Quindle can show you what is using it.");
    EXPECT_EQ(setting_reads_, 1);  // read afresh only when a notice is due
}

TEST_F(Sampler, WithoutADatabaseOnlyTheCheckRuns) {
    registered_ = false;
    volumes_ = {volume("/", 1000, 500)};
    monitor::sample_once(state_, hooks_);
    volumes_[0].free = 10;
    volumes_[0].used = 990;
    // The rise from 50 % to 99 % used makes a notice due, so the setting is read once, and its
    // false holds the notice back.
    notifications_ = false;
    monitor::sample_once(state_, hooks_);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(setting_reads_, 1);
    EXPECT_TRUE(history("/", 0).empty());
}

TEST(SamplerThread, ClosingTheGateEndsItAtOnceAndNoPassRunsAfter) {
    // Hooks of their own: the thread outlives nothing of the test once closed.
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        int passes = 0;
    };
    auto seen = std::make_shared<Seen>();
    // Expires only when both the test's pointer and the copy inside the database hook are gone,
    // which shows that the thread has destroyed its hooks.
    const std::weak_ptr<Seen> held = seen;
    monitor::SamplerHooks hooks;
    // sample_once calls this hook once, at the start of a pass, so the count is the number of
    // passes begun.
    hooks.database = [seen] {
        {
            std::lock_guard lock(seen->mutex);
            ++seen->passes;
        }
        seen->changed.notify_all();
        return static_cast<Db*>(nullptr);
    };
    hooks.volumes = [] { return std::vector<VolumeInfo>{}; };
    hooks.now = [] { return std::int64_t{0}; };
    hooks.notifications = [] { return false; };
    hooks.notify = [](const std::string&, const std::string&) { return false; };
    // With an hour between passes, only close() can end the wait within the test.
    auto gate = monitor::start_sampler(std::move(hooks), std::chrono::hours(1));
    ASSERT_TRUE(gate);
    {
        std::unique_lock lock(seen->mutex);
        ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::minutes(2), [&] { return seen->passes == 1; }));
    }
    // The first pass may still be running here; close() needs the mutex that run() holds, so it
    // waits for that pass to finish.
    gate->close();
    seen.reset();
    // The sleeping thread wakes, ends and lets its hooks go, well before its hour is up.
    EXPECT_TRUE(eventually([&] { return held.expired(); }, std::chrono::milliseconds(10)));
    EXPECT_FALSE(gate->run([] { ADD_FAILURE() << "a pass ran after the gate was closed"; }));
}

TEST_F(Sampler, HistoryRefusesNegativeStoredValues) {
    {
        // The block ends the session before the command below reads the same database.
        auto session = db_->lock();
        ASSERT_TRUE(session.exec("INSERT INTO free_space VALUES (5, '/', -1, 10)"));
    }
    const auto r = monitor::free_space_history(t_.app, *db_, {"/", 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "io");
    EXPECT_EQ(r.error().message(),
              "Quindle could not read the free-space history: Integer -1 out of range at index 1");
}

// ---- the growth monitor, on temporary folders ----

namespace {

class Monitor : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.emplace("/tmp/quindle_monitor_XXXXXX");
        // monitor_start resolves links before watching, so the paths expected in frames must be
        // built from the resolved folder.
        root_ = fs::canonical(dir_->path).string();
        fs::create_directories(root_ + "/kid");
    }
    void TearDown() override {
        (void)monitor::monitor_stop(t_.app);
        dir_.reset();
    }
    monitor::MonitorStartArgs args(std::optional<std::string> root, int channel) {
        // Built as request text and decoded, so the channel arrives as a marker string and is then
        // bound to the test host, where its frames can be read.
        std::string text = "{\"onEvent\":\"__CHANNEL__:" + std::to_string(channel) + "\"";
        if (root) text += ",\"root\":" + json::encode(*root);
        text += "}";
        auto a = vusk_desktop_lib::decode::decode_args<monitor::MonitorStartArgs>("monitor_start", text);
        EXPECT_TRUE(a) << a.error();
        vusk_desktop_lib::decode::bind_channels(*a, t_.host, "main");
        return std::move(*a);
    }
    // The frames seen so far on `channel`.
    std::vector<std::string> frames_of(int channel) {
        std::vector<std::string> out;
        // The closing comma keeps channel 1 from matching channel 10.
        const std::string tag = "\"c\":" + std::to_string(channel) + ",";
        for (const auto& f : t_.host.frames())
            if (f.find(tag) != std::string::npos && f.find("\"t\":\"c\"") != std::string::npos) out.push_back(f);
        return out;
    }
    // The end frame of `channel`, once its monitor has ended; empty before.
    std::string end_of(int channel) {
        const std::string tag = R"({"t":"e","c":)" + std::to_string(channel) + ",";
        for (const auto& f : t_.host.frames())
            if (f.starts_with(tag)) return f;
        return {};
    }

    std::string root_;
    std::optional<vusk_test::TempDir> dir_;
    vusk_desktop_lib::test_support::TestApp t_;
};

}  // namespace

TEST_F(Monitor, FramesShowAWriteInItsChild) {
    ASSERT_TRUE(monitor::monitor_start(t_.app, args(root_, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The temporary stream closes at the end of the statement, so the whole 5000 bytes are written
    // before the polling starts.
    std::ofstream(root_ + "/kid/new.bin") << std::string(5000, 'x');
    std::string seen;
    EXPECT_TRUE(eventually([&] {
        for (const auto& f : frames_of(1))
            if (f.find(R"("path":")" + root_ + R"(/kid","name":"kid","windows":[5000,5000,5000])") != std::string::npos)
                seen = f;
        return !seen.empty();
    }));
    EXPECT_NE(seen.find(R"("total":5000)"), std::string::npos) << seen;

    // Once stopped the monitor ends its channel, and its end frame counts every frame it sent.
    ASSERT_TRUE(monitor::monitor_stop(t_.app));
    ASSERT_TRUE(eventually([&] { return !end_of(1).empty(); })) << "the monitor kept running";
    // Counted after the end frame has been seen, when no further frame can follow on this channel.
    EXPECT_EQ(end_of(1), R"({"t":"e","c":1,"i":)" + std::to_string(frames_of(1).size()) + "}");
}

TEST_F(Monitor, AFolderThatCannotBeWatchedFailsAndLeavesTheRunningOneAlone) {
    ASSERT_TRUE(monitor::monitor_start(t_.app, args(root_, 1)));
    // The watcher fails to open before begin_monitor is reached, so the first monitor's cancel
    // flag is not touched.
    const auto r = monitor::monitor_start(t_.app, args(root_ + "/missing", 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "engine");
    EXPECT_EQ(r.error().message(),
              "Quindle could not watch that folder: " + root_ + "/missing: No such file or directory");
    ASSERT_TRUE(eventually([&] { return !frames_of(1).empty(); })) << "no frame";
    const auto before = frames_of(1).size();
    // Frames go out at the set pace even when nothing changes in the folder, so a growing count is
    // enough to show that the first monitor still runs.
    EXPECT_TRUE(eventually([&] { return frames_of(1).size() > before; })) << "the running monitor stopped sending";
    EXPECT_TRUE(end_of(1).empty());
}

// Without a root the path comes from the current scan's tree; its absence returns an error before
// a watcher is opened.
TEST_F(Monitor, NoRootAndNoScanStartsNothing) {
    const auto r = monitor::monitor_start(t_.app, args(std::nullopt, 3));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "no_tree");
}
