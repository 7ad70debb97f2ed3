#include "cleanup.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include "../dispatch.hpp"
#include "../test_support.hpp"
#include "../tables/transactions.hpp"
#include "engine.hpp"

namespace fs = std::filesystem;
namespace core = vusk_core::engine;
namespace cleanup = vusk_desktop_lib::commands::cleanup;
using vusk_desktop_lib::test_support::Answered;
using vusk_desktop_lib::test_support::make_call;
using vusk_desktop_lib::test_support::TestApp;

namespace {

quindle_fw::Response call(TestApp& t, const std::string& name, const std::string& args) {
    auto sink = std::make_shared<Answered>();
    auto c = make_call(name, args, sink);
    vusk_desktop_lib::dispatch::invoke<&cleanup::cleanup_plan>(t.app, c);
    return sink->wait();
}

class CleanupRunWithHistory : public vusk_desktop_lib::test_support::DatabaseTest {
protected:
    CleanupRunWithHistory() : DatabaseTest("/tmp/quindle_cleanup_XXXXXX", "data") {}
};

}  // namespace

TEST(CleanupPlan, AcceptsTheItemAndOptionFormsAndRefusesBadBytes) {
    TestApp t;
    struct Case {
        std::string args;
        int status;
        std::string contains;
    };
    const std::vector<Case> cases{
        {R"({"items":[]})", 200, "[]"},
        {R"({"items":[["/nope/a.dmg",5,"X"]],"options":null})", 200, R"("bytesPlanned":5,"disposition":"hold")"},
        {R"({"items":[{"path":"/nope/a.dmg","bytes":5,"category":"X","key":1}],"options":[false,true]})", 200,
         R"("disposition":"remove","outcome":"pending","bytesDone":0,"heldAt":null,"error":null,"reason":"Deleted permanently, as you chose.")"},
        {R"({"items":[{"path":"/nope/a.dmg","bytes":5,"category":"X"}],"options":{"holdEverything":true,"permanent":true}})",
         200, R"("reason":"Held in Recovery, as you asked.")"},
        {R"({"items":[{"path":"/System/Library","bytes":0,"category":"X"}]})", 200,
         R"("disposition":"skip","outcome":"pending")"},
        {R"({"items":[{"path":"/a","bytes":1.5,"category":"X"}]})", 400, "invalid args `items` for command `cleanup_plan`"},
        {R"({"items":[{"path":"/a","bytes":-1,"category":"X"}]})", 400, "invalid args `items` for command `cleanup_plan`"},
        {R"({"items":[{"path":"/a","category":"X"}]})", 400, "missing field `bytes`"},
        {R"({})", 400, "command cleanup_plan missing required key items"},
    };
    for (const auto& c : cases) {
        const auto r = call(t, "cleanup_plan", c.args);
        EXPECT_EQ(r.status, c.status) << c.args << " -> " << r.body;
        EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.args << " -> " << r.body;
    }
}

TEST_F(CleanupRunWithHistory, ACancelBeforeTheFirstItemLeavesEverythingPendingAndTheTreeAlone) {
    std::ofstream(root_ / "a") << "a";
    cleanup::RunContext context;
    context.recovery = core::Recovery::for_data_folder(data_.string());
    context.protect = vusk_core::protect::Context::for_current_user();
    context.cancel = std::make_shared<std::atomic<bool>>(true);
    context.db = db_.get();
    std::vector<std::string> sent;
    context.send = [&](const std::string& m) { sent.push_back(m); };
    const core::RunRequest request{"cleanup", "Cancelled", {{(root_ / "a").string(), 7, "X"}}, {}};
    const auto ran = cleanup::run_work(request, context);
    ASSERT_TRUE(ran);
    const auto& tx = *ran;
    EXPECT_TRUE(tx.cancelled);
    EXPECT_EQ(tx.status, core::TxStatus::failed);
    EXPECT_EQ(tx.bytes_failed, 7u);
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::pending);
    ASSERT_EQ(sent.size(), 3u);  // started, verifying, done
    EXPECT_EQ(sent[1], R"({"event":"verifying"})");
    EXPECT_TRUE(fs::exists(root_ / "a"));
}

// With no history (the database did not open) a clean or an uninstall is refused with its sentence before
// anything moves: nothing could be undone.
TEST(CleanupRun, WithoutAHistoryNothingMovesAndTheRunSaysWhy) {
    const vusk_test::TempDir dir("/tmp/quindle_cleanup_XXXXXX");
    const fs::path root = dir.path;
    fs::create_directories(root / "home/Downloads");
    std::ofstream(root / "home/Downloads/a") << "a";
    cleanup::RunContext context;
    context.recovery = core::Recovery::for_data_folder((root / "data").string());
    context.protect = vusk_core::protect::Context::for_current_user();
    context.cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> sent;
    context.send = [&](const std::string& m) { sent.push_back(m); };
    for (const char* module : {"cleanup", "applications"}) {
        const core::RunRequest request{module, "No history", {{(root / "home/Downloads/a").string(), 1, "X"}}, {}};
        const auto ran = cleanup::run_work(request, context);
        ASSERT_FALSE(ran) << ran->to_json();
        EXPECT_EQ(ran.error().message(), core::NO_HISTORY_STORE);
        EXPECT_TRUE(fs::exists(root / "home/Downloads/a"));
        EXPECT_FALSE(fs::exists(root / "data"));
        EXPECT_TRUE(sent.empty());
    }
}

// The disk holding the data and Recovery fills while a clean runs: its final record cannot be saved. The answer
// says so rather than "completed", and Recovery's status and emptying see the held copies its items name, though
// the record's total was never saved.
TEST(CleanupRun, AFinalRecordThatCannotBeSavedIsSaidAndItsHeldCopiesStayInSight) {
    const vusk_test::TempDir dir("/tmp/quindle_cleanup_XXXXXX");
    const fs::path vol = fs::path(dir.path) / "vol";
    if (!vusk_test::mount_tmpfs(vol, "8m")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const vusk_test::Unmount unmount{vol};
    auto db = vusk_desktop_lib::db::Db::open((vol / "data/quindle.db").string());
    ASSERT_TRUE(db);
    constexpr int N = 60;
    core::RunRequest request{"cleanup", "Full disk", {}, {}};
    for (int i = 0; i < N; ++i) {
        const fs::path p = vol / "home/Downloads" / ("f" + std::to_string(i));
        vusk_test::write_file(p, std::string(3000, 'x'), 0644);
        request.items.push_back({p.string(), 4096, "X"});
    }
    cleanup::RunContext context;
    context.recovery = core::Recovery::for_data_folder((vol / "data").string());
    context.protect = vusk_core::protect::Context::for_current_user();
    context.cancel = std::make_shared<std::atomic<bool>>(false);
    context.db = db->get();
    // Once every item is acted on and recorded as it went, the disk fills to its last block.
    context.send = [&](const std::string& m) {
        if (m != R"({"event":"verifying"})") return;
        std::ofstream fill(vol / "fill", std::ios::binary);
        const std::string block(1 << 12, 'f');
        while (fill.write(block.data(), block.size())) {
        }
    };
    const auto ran = cleanup::run_work(request, context);
    ASSERT_FALSE(ran) << ran->to_json();
    EXPECT_EQ(ran.error().message(), cleanup::FINAL_RECORD_UNSAVED);
    vusk_desktop_lib::tables::Transactions table(**db);
    const auto listed = table.newest(10);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().bytes_held, 0u) << "the total is only saved at the end";
    const auto status = core::status_of(*listed);
    EXPECT_EQ(status.items, static_cast<std::uint32_t>(N));
    EXPECT_GT(status.bytes, 0u);
    // With room made, emptying frees every held copy.
    fs::remove(vol / "fill");
    const auto freed = core::empty_stored(table, context.recovery, std::nullopt, true, {});
    EXPECT_EQ(freed, status.bytes);
    EXPECT_EQ(core::status_of(*table.newest(10)).items, 0u);
    for (const auto& item : request.items) EXPECT_FALSE(fs::exists(item.path));
}
