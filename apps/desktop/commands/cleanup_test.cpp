#include "cleanup.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include "../dispatch.hpp"
#include "../test_support.hpp"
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
