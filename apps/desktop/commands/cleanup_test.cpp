#include "cleanup.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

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
namespace engine = vusk_desktop_lib::commands::engine;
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
    EXPECT_EQ(freed.bytes, status.bytes);
    EXPECT_EQ(core::status_of(*table.newest(10)).items, 0u);
    for (const auto& item : request.items) EXPECT_FALSE(fs::exists(item.path));
}

namespace {

// Fills the file system of `at` to its last block with the file `at`.
void fill_up(const fs::path& at) {
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

std::uint64_t free_on(const fs::path& at) {
    struct statvfs vfs{};
    return ::statvfs(at.c_str(), &vfs) == 0 ? static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize : 0;
}

}  // namespace

// The disk holding the data and Recovery is full to its last block. A clean is refused and leaves the reserve
// alone; emptying Recovery without a reserve deletes nothing and says why; with it, each batch is recorded in the
// reserve's room before it goes, every held copy goes, the records say so, and the reserve is made again from the
// room the emptying freed.
TEST(RecoveryEmpty, AFullDataDiskIsEmptiedThroughTheReserveAndNothingGoesUnrecordedWithoutIt) {
    const vusk_test::TempDir dir("/tmp/quindle_cleanup_XXXXXX");
    const fs::path vol = fs::path(dir.path) / "vol";
    if (!vusk_test::mount_tmpfs(vol, "32m")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const vusk_test::Unmount unmount{vol};
    const fs::path data = vol / "data";
    auto db = vusk_desktop_lib::db::Db::open((data / "quindle.db").string());
    ASSERT_TRUE(db);
    const core::Reserve reserve(data.string());
    ASSERT_TRUE(reserve.make());
    const std::uint64_t reserved = reserve.held();
    EXPECT_GE(reserved, core::RESERVE_BYTES);

    constexpr int N = 120;  // five batches of records
    core::RunRequest request{"cleanup", "Full disk", {}, {}};
    for (int i = 0; i < N; ++i) {
        const fs::path p = vol / "home/Downloads" / ("d" + std::to_string(i / 40)) / ("f" + std::to_string(i));
        vusk_test::write_file(p, std::string(100000, 'x'), 0644);
        request.items.push_back({p.string(), 100000, "X"});
    }
    const fs::path late = vol / "home/Downloads/late.bin";
    vusk_test::write_file(late, "late", 0644);
    cleanup::RunContext context;
    context.recovery = core::Recovery::for_data_folder(data.string());
    context.protect = vusk_core::protect::Context::for_current_user();
    context.cancel = std::make_shared<std::atomic<bool>>(false);
    context.db = db->get();
    context.send = [](const std::string&) {};
    const auto ran = cleanup::run_work(request, context);
    ASSERT_TRUE(ran) << ran.error().message();
    ASSERT_EQ(ran->status, core::TxStatus::completed);
    // SQLite writes its log over the room it already has; emptied, every record from here needs new room.
    {
        auto session = (*db)->lock();
        ASSERT_TRUE(session.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    fill_up(vol / "fill");
    ASSERT_EQ(free_on(vol), 0u);

    // A clean needs room that the reserve is not for.
    const auto refused = cleanup::run_work({"cleanup", "Late", {{late.string(), 4, "X"}}, {}}, context);
    ASSERT_FALSE(refused) << refused->to_json();
    EXPECT_EQ(vusk_test::read(late), "late");
    EXPECT_EQ(reserve.held(), reserved);

    vusk_desktop_lib::tables::Transactions table(**db);
    const auto held_copies = [&] {
        std::size_t n = 0;
        for (const auto& item : ran->items) n += item.held_at && vusk_test::exists(*item.held_at);
        return n;
    };
    // Without the reserve nothing goes, and the answer says why.
    const auto unrecorded = engine::empty_stored(**db, context.recovery, {std::nullopt, true});
    ASSERT_FALSE(unrecorded) << unrecorded->bytes;
    EXPECT_EQ(unrecorded.error().message(), core::PURGE_UNRECORDED_FULL);
    EXPECT_EQ(held_copies(), static_cast<std::size_t>(N));
    EXPECT_EQ(core::status_of(*table.newest(10)).items, static_cast<std::uint32_t>(N));
    EXPECT_EQ(reserve.held(), reserved);

    // With it, Recovery is emptied for good.
    const auto freed = engine::empty_stored(**db, context.recovery, {std::nullopt, true}, &reserve);
    ASSERT_TRUE(freed) << freed.error().message();
    EXPECT_EQ(freed->bytes, ran->bytes_held);
    EXPECT_EQ(held_copies(), 0u);
    const auto after = table.load(ran->id);
    ASSERT_TRUE(after);
    for (const auto& item : after->items) EXPECT_EQ(item.outcome, core::Outcome::purged) << item.path;
    EXPECT_EQ(after->bytes_held, 0u);
    EXPECT_GT(free_on(vol), 0u);
    EXPECT_GE(reserve.held(), core::RESERVE_BYTES) << "made again from the room the emptying freed";
    // What was recorded reads back the same after a restart.
    db->reset();
    auto reopened = vusk_desktop_lib::db::Db::open((data / "quindle.db").string());
    ASSERT_TRUE(reopened);
    vusk_desktop_lib::tables::Transactions again(**reopened);
    EXPECT_EQ(core::status_of(*again.newest(10)).items, 0u);
}
