/*
 * Tests the history commands against a real database and real files in a temporary folder. Most
 * tests build a transaction by hand, place its copies where Recovery would hold them, save the
 * record in a state that a killed or competing run could leave, and then call the repair, undo or
 * purge. They check both the stored record and the files. Others cover the light list, appended
 * changes, the instance lock, leftovers and the lock per transaction. Paths of the admin tools are
 * process-wide settings, so the test that changes them sets them again at its end.
 */
#include "engine.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "../test_support.hpp"
#include "../tables/transactions.hpp"
#include "leftovers.hpp"

namespace fs = std::filesystem;
namespace core = vusk_core::engine;
namespace engine = vusk_desktop_lib::commands::engine;
namespace leftovers = vusk_desktop_lib::commands::leftovers;
using vusk_desktop_lib::db::Db;

namespace {

// Fixture for all tests here. The base class supplies the database, the root and data folders and
// reopen; the helpers below add rows, records and files in states that normal calls would not
// produce.
class EngineStore : public vusk_desktop_lib::test_support::DatabaseTest {
protected:
    EngineStore() : DatabaseTest("/tmp/quindle_engine_XXXXXX", "data") {}
    // Writes the row by SQL, past the store, so a body that no record would encode to can be
    // stored. A failed ASSERT leaves only this helper, not the test that called it.
    void put_raw(const std::string& id, std::int64_t started, const std::string& body) {
        // The session lives until the helper returns, so the connection is free again for the
        // caller's next call.
        auto session = db_->lock();
        auto stmt = session.prepare("INSERT OR REPLACE INTO transactions VALUES (?1, ?2, 'm', 'completed', 0, 0, ?3)");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind(1, std::string_view(id)));
        ASSERT_TRUE(stmt->bind(2, started));
        ASSERT_TRUE(stmt->bind(3, std::string_view(body)));
        ASSERT_TRUE(stmt->step());
    }
    // Gives a record without items or byte totals; tests add what they need. The module is
    // cleanup, while put_raw writes m.
    static core::Transaction tx(std::string id, std::uint64_t started, core::TxStatus status = core::TxStatus::completed) {
        core::Transaction t;
        t.id = std::move(id);
        t.module = "cleanup";
        t.label = "Test";
        t.started_at = started;
        t.status = status;
        return t;
    }
    static void write(const fs::path& p, const std::string& content) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }
    // An item held by hand in the layout of a Recovery base.
    static core::TxItem held_item(const fs::path& path, const fs::path& base, const std::string& id, std::size_t index,
                                  bool move) {
        // The copy's place is base, transaction id, item index, then the file name: item 0 of
        // tx-10 for files/a is held at base/tx-10/0/a. The index keeps two items with the same
        // file name apart.
        core::TxItem item;
        item.path = path.string();
        item.disposition = core::Disposition::hold;
        item.outcome = core::Outcome::held;
        // A fixed figure, whatever the file's real size, so tests can work out totals as multiples
        // of 4096.
        item.bytes_planned = item.bytes_done = 4096;
        item.held_at = (base / id / std::to_string(index) / path.filename()).string();
        // Without the move the item names a held copy that does not exist and the file stays at
        // its path, as in a run stopped before it got there. The rename does not copy, so path and
        // base must be on one filesystem.
        if (move) {
            fs::create_directories(fs::path(*item.held_at).parent_path());
            fs::rename(path, *item.held_at);
        }
        return item;
    }
};

}  // namespace

// Four rows result from five writes, because the second save of tx-a replaces the first. By start
// time they are tx-c at 300, tx-d at 200, then tx-a and tx-b at 100. tx-c does not parse, so three
// are listed.
TEST_F(EngineStore, SavesReplaceTheRowAndListingSkipsWhatDoesNotParse) {
    auto first = tx("tx-a", 100);
    engine::save(*db_, first);
    first.label = "Second version";
    first.status = core::TxStatus::partial;
    engine::save(*db_, first);
    engine::save(*db_, tx("tx-b", 100));  // same start time: both listed
    put_raw("tx-c", 300, "{not json");
    engine::save(*db_, tx("tx-d", 200));
    // Opening the database anew makes the checks below read what reached the disk.
    reopen();

    const auto listed = engine::all(*db_, 200);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "tx-d");
    // Only the times are compared here, since the order of two records with the same start is not
    // part of the check.
    EXPECT_EQ(listed[1].started_at, 100u);
    EXPECT_EQ(listed[2].started_at, 100u);
    EXPECT_EQ(engine::load(*db_, "tx-a"), first);
    EXPECT_FALSE(engine::load(*db_, "tx-c"));
    EXPECT_FALSE(engine::load(*db_, "tx-never"));
    EXPECT_TRUE(engine::all(*db_, 0).empty());
    EXPECT_TRUE(engine::all(*db_, 1).empty());  // the limit counts rows: the newest does not parse
    // The two newest rows are tx-c and tx-d, and only tx-d parses.
    EXPECT_EQ(engine::all(*db_, 2).size(), 1u);
    {
        // load compares the record alone, so the status column is read by itself to show that the
        // second save updated it too.
        auto session = db_->lock();
        auto stmt = session.prepare("SELECT status, module FROM transactions WHERE id = 'tx-a'");
        ASSERT_TRUE(stmt && *stmt->step());
        EXPECT_EQ(*stmt->text(0), "partial");
    }
}

TEST_F(EngineStore, TheLightListKeepsTheFirstItemsAndCountsEveryItem) {
    // The start times put this record before tx-none in the list, an order that the expected text
    // below relies on.
    auto big = tx("tx-big", 200);
    // The sums are chosen to be told apart: purged is 10 + 5 = 15, and held is UINT64_MAX + 1,
    // which must stop at the largest value instead of wrapping to 0.
    const std::vector<std::pair<core::Outcome, std::uint64_t>> items{
        {core::Outcome::purged, 10}, {core::Outcome::failed, 0}, {core::Outcome::purged, 5},
        {core::Outcome::restored, 7}, {core::Outcome::held, UINT64_MAX}, {core::Outcome::held, 1}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        core::TxItem item;
        item.path = "/p/" + std::to_string(i);
        item.outcome = items[i].first;
        item.bytes_done = items[i].second;
        big.items.push_back(item);
    }
    engine::save(*db_, big);
    engine::save(*db_, tx("tx-none", 100));
    vusk_desktop_lib::test_support::TestApp t(db_.get());
    const auto full = engine::transactions_list(t.app, {});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->text, vusk_base::json::encode(engine::all(*db_, 200)));  // whole records without the argument

    // A record as the light list writes it: its own keys, then the two counts inside the same object.
    const auto with = [](const core::Transaction& t, std::string_view counts) {
        // Takes off the closing brace of the whole record, adds the counts as further keys and
        // closes the object again.
        std::string text = t.to_json();
        text.pop_back();
        return text + "," + std::string(counts) + "}";
    };
    // The outcome words come in a fixed order, held, restored, purged, failed, and not in the
    // order of the items, where purged is first. Pending is met by no item and so has no key.
    const std::string counts =
        R"("itemCount":6,"outcomes":{"held":{"items":2,"bytes":18446744073709551615},"restored":{"items":1,"bytes":7},)"
        R"("purged":{"items":2,"bytes":15},"failed":{"items":1,"bytes":0}})";
    struct Case {
        std::uint32_t shown;
        std::size_t kept;
    };
    // Asks for none, some, exactly all and more than all: 50 shown of 6 items keeps 6. The counts
    // stay the same in each case, as they cover all items and not just the kept ones.
    for (const auto& c : std::initializer_list<Case>{{0, 0}, {2, 2}, {6, 6}, {50, 6}}) {
        const auto light = engine::transactions_list(t.app, {.limit = std::nullopt, .items_shown = c.shown});
        ASSERT_TRUE(light);
        auto kept = big;
        kept.items.resize(c.kept);
        // A record without items still gets both keys, with a count of 0 and an empty object.
        EXPECT_EQ(light->text, "[" + with(kept, counts) + "," + with(tx("tx-none", 100), R"("itemCount":0,"outcomes":{})") + "]")
            << c.shown;
    }
}

TEST_F(EngineStore, CommandsWithoutADatabaseAnswerThatHistoryIsNotAvailable) {
    // Built without a database, so app.db is null and each command has to stop at its first check.
    vusk_desktop_lib::test_support::TestApp t;
    const std::string expected = R"({"code":"engine","message":"History is not available."})";
    EXPECT_EQ(engine::transactions_list(t.app, {}).error().message(), engine::NO_HISTORY);
    EXPECT_EQ(engine::transaction_undo(t.app, {"tx-1"}).error().message(), engine::NO_HISTORY);
    EXPECT_EQ(engine::transactions_purge(t.app, {}).error().message(), engine::NO_HISTORY);
    EXPECT_EQ(engine::recovery_status(t.app).error().message(), engine::NO_HISTORY);
    EXPECT_EQ(engine::recovery_trim(t.app, {}).error().message(), engine::NO_HISTORY);
    // The last command is checked in its encoded form, so the code and message keys that the page
    // receives are covered as well.
    EXPECT_EQ(vusk_base::json::encode(engine::recovery_empty(t.app, {}).error()), expected);
}

// Three cases share one repair: a row that was stopped midway, a manifest without a row, and a
// manifest whose row is already finished.
TEST_F(EngineStore, RepairAtStartFixesTheTableThenRecoversManifestsTheTableLacks) {
    const auto rec = engine::recovery_for(data_.string());
    const auto base = fs::path(rec.home_folder);
    // In the table: a run stopped after its first item moved.
    auto stopped = tx("tx-10", 10, core::TxStatus::cleaning);
    write(root_ / "files/a", "a");
    write(root_ / "files/b", "b");
    stopped.items.push_back(held_item(root_ / "files/a", base, stopped.id, 0, true));
    // held_item marks the item held. Pending again, with the file already moved, is the state of a
    // run killed between the move and the save.
    stopped.items.back().outcome = core::Outcome::pending;
    // This file stays in place, so the repair finds no copy for it.
    stopped.items.push_back(held_item(root_ / "files/b", base, stopped.id, 1, false));
    stopped.items.back().outcome = core::Outcome::pending;
    engine::save(*db_, stopped);
    auto finished = tx("tx-20", 20, core::TxStatus::completed);
    engine::save(*db_, finished);
    // Only a manifest: its row was lost.
    auto orphan = tx("tx-30", 30, core::TxStatus::verifying);
    write(root_ / "files/c", "c");
    orphan.items.push_back(held_item(root_ / "files/c", base, orphan.id, 0, true));
    // The record goes to the manifest only and is not saved in the table, so the repair has
    // nothing but this to rebuild the row from.
    core::write_manifests_in(orphan, rec, true);
    // A manifest whose row exists is not read over it.
    auto known = tx("tx-20", 20, core::TxStatus::cleaning);
    write(root_ / "files/d", "d");
    known.items.push_back(held_item(root_ / "files/d", base, known.id, 0, true));
    core::write_manifests_in(known, rec, true);

    engine::repair_at_start(*db_, data_.string());

    const auto repaired = engine::load(*db_, "tx-10");
    ASSERT_TRUE(repaired);
    // The copy on disk decides: item 0 is found in Recovery and becomes held, item 1 is not and
    // stays pending with the reason that it was not reached. One of each makes the record partial.
    EXPECT_EQ(repaired->status, core::TxStatus::partial);
    EXPECT_TRUE(repaired->interrupted);
    EXPECT_EQ(repaired->items[0].outcome, core::Outcome::held);
    EXPECT_GT(repaired->bytes_held, 0u);
    EXPECT_EQ(repaired->items[1].outcome, core::Outcome::pending);
    EXPECT_EQ(repaired->items[1].error, core::NOT_REACHED);
    const auto recovered = engine::load(*db_, "tx-30");
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->status, core::TxStatus::partial);
    EXPECT_EQ(recovered->items[0].outcome, core::Outcome::held);
    // Equality with the saved record shows that neither the status nor the item of the manifest
    // came through.
    EXPECT_EQ(engine::load(*db_, "tx-20"), finished);

    // A second start changes nothing.
    engine::repair_at_start(*db_, data_.string());
    EXPECT_EQ(engine::load(*db_, "tx-10"), repaired);
}

// A record saved whole and then by appended changes lists and loads as the record itself, the wire answer as if
// it had been saved whole; a store written before changes existed (whole bodies only) still loads and repairs.
TEST_F(EngineStore, ARecordSavedByChangesReadsAsTheWholeOneAndAnOldStoreStillLoads) {
    const auto rec = engine::recovery_for(data_.string());
    const auto base = fs::path(rec.home_folder);
    // Builds a run in which nothing has moved yet: three items, all pending with 0 bytes done. The
    // current item count serves as the index, giving 0, 1 and 2.
    const auto stopped_run = [&](const std::string& id, std::uint64_t started) {
        auto run = tx(id, started, core::TxStatus::cleaning);
        for (const char* name : {"a", "b", "c"}) {
            write(root_ / id / name, name);
            run.items.push_back(held_item(root_ / id / name, base, id, run.items.size(), false));
            run.items.back().outcome = core::Outcome::pending;
            run.items.back().bytes_done = 0;
        }
        return run;
    };
    // The new form: whole at the start, then the first item held and appended, as a run killed after it.
    auto run = stopped_run("tx-new", 10);
    vusk_desktop_lib::tables::Transactions store(*db_);
    ASSERT_TRUE(store.save(run));
    run.items[0] = held_item(root_ / "tx-new/a", base, run.id, 0, true);
    // Stores only the first item as a change; the body saved above still calls it pending. Loading
    // has to put the two together.
    ASSERT_TRUE(store.save_items(run, 0, 1));
    EXPECT_FALSE(store.save_items(tx("tx-unsaved", 1), 0, 0)) << "a change needs its record";
    reopen();
    EXPECT_EQ(engine::load(*db_, "tx-new"), run);
    vusk_desktop_lib::test_support::TestApp t(db_.get());
    // The list command must merge the changes too, so its text is compared with the encoding of
    // the whole record.
    EXPECT_EQ(engine::transactions_list(t.app, {})->text, vusk_base::json::encode(std::vector{run}));

    // The old form: a version-6 file whose row holds the whole body, opened by this program.
    const auto old_file = root_ / "old" / "quindle.db";
    auto old_run = stopped_run("tx-old", 20);
    // Here the second item is the moved one, in contrast to the new form, where it is the first.
    old_run.items[1] = held_item(root_ / "tx-old/b", base, old_run.id, 1, true);
    {
        // Opened with just the first six migrations, so the file has the older layout. The block
        // ends before the next open, which closes this connection first.
        auto old = Db::open(old_file.string(), vusk_desktop_lib::db::migrations().first(6));
        ASSERT_TRUE(old) << old.error().message;
        auto session = (*old)->lock();
        auto stmt = session.prepare("INSERT INTO transactions VALUES (?1, 20, 'cleanup', 'cleaning', 0, 0, ?2)");
        ASSERT_TRUE(stmt && stmt->bind(1, std::string_view(old_run.id)) && stmt->bind(2, old_run.to_json()));
        ASSERT_TRUE(stmt->step());
    }
    // Opening with the default migrations brings the older file up to date, and the body written
    // before must still load unchanged.
    auto opened = Db::open(old_file.string());
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(engine::load(**opened, "tx-old"), old_run);
    ASSERT_EQ(engine::all(**opened, 10).size(), 1u);

    // The start-up repair reads both forms and stores its verdict whole.
    for (auto* db : {db_.get(), opened->get()}) {
        engine::repair_at_start(*db, data_.string());
        const auto repaired = engine::all(*db, 10);
        ASSERT_EQ(repaired.size(), 1u);
        EXPECT_EQ(repaired[0].status, core::TxStatus::partial);
        // Both runs have one moved item among three, the first in one store and the second in the
        // other, so the count is 1 for both.
        std::size_t held = 0;
        for (const auto& item : repaired[0].items) held += item.outcome == core::Outcome::held;
        EXPECT_EQ(held, 1u) << repaired[0].to_json();
        auto session = db->lock();
        // The repair saves the record whole, and that must leave no change rows which could later
        // be laid over the new body.
        auto left = session.prepare("SELECT count(*) FROM transaction_changes");
        ASSERT_TRUE(left && *left->step());
        EXPECT_EQ(*left->int64(0), 0);
    }
}

// An older program, which knows nothing of the changes, writes a record again whole (its undo of a clean this one
// was killed in): the changes appended to the body before belong to that body and go with it, so the undo stands.
TEST_F(EngineStore, ARowWrittenWholeByAnOlderProgramDropsTheChangesOfTheBodyBefore) {
    const auto rec = engine::recovery_for(data_.string());
    const auto base = fs::path(rec.home_folder);
    // The run is saved pending, then its one item is moved and appended as a change. A load that
    // still applied this change would show held where the undo says restored.
    auto run = tx("tx-killed", 10, core::TxStatus::cleaning);
    write(root_ / "a", "a");
    run.items.push_back(held_item(root_ / "a", base, run.id, 0, false));
    run.items.back().outcome = core::Outcome::pending;
    vusk_desktop_lib::tables::Transactions store(*db_);
    ASSERT_TRUE(store.save(run));
    run.items[0] = held_item(root_ / "a", base, run.id, 0, true);
    ASSERT_TRUE(store.save_items(run, 0, 1));
    auto undone = run;
    undone.status = core::TxStatus::restored;
    undone.items[0].outcome = core::Outcome::restored;
    // Two ways of writing the row whole: replacing it and updating its body in place. Both have to
    // drop the changes, though the statements do not mention them.
    for (const char* how : {"INSERT OR REPLACE INTO transactions VALUES (?1, 10, 'cleanup', 'restored', 0, 0, ?2)",
                            "UPDATE transactions SET body = ?2 WHERE id = ?1"}) {
        // reopen at the end of a pass opens the database anew, so each pass builds its store on
        // the current one.
        vusk_desktop_lib::tables::Transactions again(*db_);
        // Makes sure a change is waiting in both passes; in the second it is laid over the undone
        // body that the first pass wrote.
        ASSERT_TRUE(again.save_items(run, 0, 1));
        {
            auto session = db_->lock();
            auto stmt = session.prepare(how);
            ASSERT_TRUE(stmt && stmt->bind(1, std::string_view(run.id)) && stmt->bind(2, undone.to_json()));
            ASSERT_TRUE(stmt->step());
        }
        reopen();
        EXPECT_EQ(engine::load(*db_, run.id), undone) << how;
        undone.label += " again";  // the next form writes a body of its own
    }
}

// The files show more than the record here: item a is back at its path while the row and the
// manifest still call it held.
TEST_F(EngineStore, RepairSettlesAnUndoStoppedMidwayFromWhatIsBackInPlace) {
    const auto rec = engine::recovery_for(data_.string());
    const auto base = fs::path(rec.home_folder);
    // An undo killed after it put the first item back, before it saved: the row still says both are held.
    auto undoing = tx("tx-50", 50, core::TxStatus::completed);
    write(root_ / "files/a", "a");
    write(root_ / "files/b", "b");
    undoing.items.push_back(held_item(root_ / "files/a", base, undoing.id, 0, true));
    undoing.items.push_back(held_item(root_ / "files/b", base, undoing.id, 1, true));
    // Two held items of 4096 each.
    undoing.bytes_held = 8192;
    engine::save(*db_, undoing);
    core::write_manifests_in(undoing, rec, true);
    // Does by hand what the undo did before it was killed, without saving anything.
    fs::rename(*undoing.items[0].held_at, root_ / "files/a");

    engine::repair_at_start(*db_, data_.string());

    const auto settled = engine::load(*db_, "tx-50");
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->items[0].outcome, core::Outcome::restored);
    EXPECT_EQ(settled->items[1].outcome, core::Outcome::held);
    // Only item b is still held, so one of the two shares of 4096 is left.
    EXPECT_EQ(settled->bytes_held, 4096u);
    // The settled record can be undone further: only b has to move, and with it the whole record
    // becomes restored.
    auto rest = engine::undo_stored(*db_, rec, "tx-50");
    ASSERT_TRUE(rest) << rest.error().message();
    EXPECT_EQ(rest->status, core::TxStatus::restored);
    EXPECT_TRUE(fs::exists(root_ / "files/b"));
}

TEST_F(EngineStore, RepairCountsAsHeldThePendingItemsOfAFinishedRecordWhoseCopiesAreInRecovery) {
    const auto rec = engine::recovery_for(data_.string());
    const auto base = fs::path(rec.home_folder);
    // What two programs on one folder left: one undid the clean ("restored") while the other went on moving
    // items, so Recovery holds a copy that the record calls pending.
    auto undone = tx("tx-60", 60, core::TxStatus::restored);
    write(root_ / "files/back", "back");
    write(root_ / "files/moved", "moved");
    write(root_ / "files/untouched", "untouched");
    // The three items cover the cases: the first is back in place, the second lies in Recovery,
    // the third was never touched.
    undone.items.push_back(held_item(root_ / "files/back", base, undone.id, 0, false));
    undone.items[0].outcome = core::Outcome::restored;
    undone.items.push_back(held_item(root_ / "files/moved", base, undone.id, 1, true));
    undone.items.push_back(held_item(root_ / "files/untouched", base, undone.id, 2, false));
    // Both are recorded as not reached with 0 bytes done, though the copy of item 1 is in
    // Recovery.
    for (std::size_t i : {1u, 2u}) {
        undone.items[i].outcome = core::Outcome::pending;
        undone.items[i].bytes_done = 0;
        undone.items[i].error = std::string(core::NOT_REACHED);
    }
    // Two pending items of 4096 planned bytes each are counted as failed.
    undone.bytes_failed = 8192;
    engine::save(*db_, undone);
    EXPECT_EQ(core::status_of(engine::all(*db_, 10)).bytes, 0u);  // Recovery looked empty

    engine::repair_at_start(*db_, data_.string());

    const auto settled = engine::load(*db_, "tx-60");
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->status, core::TxStatus::partial);
    EXPECT_EQ(settled->items[0].outcome, core::Outcome::restored);
    EXPECT_EQ(settled->items[1].outcome, core::Outcome::held);
    EXPECT_FALSE(settled->items[1].error);
    // The record had 0 here, so the repair must have measured the copy. The exact figure depends
    // on the filesystem, hence the loose check.
    EXPECT_GT(settled->items[1].bytes_done, 0u);
    EXPECT_EQ(settled->items[2].outcome, core::Outcome::pending);  // never moved: nothing to count
    EXPECT_EQ(settled->bytes_held, settled->items[1].bytes_done);
    // Item 1 has left the failed total, and 4096 for item 2 remain of the 8192.
    EXPECT_EQ(settled->bytes_failed, 4096u);
    EXPECT_EQ(core::status_of(engine::all(*db_, 10)).bytes, settled->bytes_held);
    // A second start finds nothing more to settle, and undo puts the copy back.
    engine::repair_at_start(*db_, data_.string());
    EXPECT_EQ(engine::load(*db_, "tx-60")->to_json(), settled->to_json());
    auto back = engine::undo_stored(*db_, rec, "tx-60");
    ASSERT_TRUE(back) << back.error().message();
    // The undo moves the one held copy, and the record counts as restored although the third item
    // had never been moved.
    EXPECT_EQ(back->status, core::TxStatus::restored);
    EXPECT_TRUE(fs::exists(root_ / "files/moved"));
    EXPECT_EQ(core::status_of(engine::all(*db_, 10)).bytes, 0u);
}

TEST_F(EngineStore, RepairDrawsNoConclusionWhileAHeldCopysDriveIsAwayAndUndoWorksWhenItIsBack) {
    const auto rec = engine::recovery_for(data_.string());
    const auto drive = root_ / "drive";
    // Mirrors the Recovery folder on a volume, with one folder per user id below the shared name.
    // Here it lies in a plain folder that plays the drive.
    const auto base = drive / ".Quindle Recovery.noindex" / std::to_string(rec.uid);
    auto stopped = tx("tx-40", 40, core::TxStatus::cleaning);
    write(drive / "film.mov", "film");
    write(drive / "clip.mov", "clip");
    stopped.items.push_back(held_item(drive / "film.mov", base, stopped.id, 0, true));
    stopped.items.push_back(held_item(drive / "clip.mov", base, stopped.id, 1, true));
    // Both files are moved, but only the first is recorded as held, as if the run was killed
    // before it saved the second.
    stopped.items.back().outcome = core::Outcome::pending;
    engine::save(*db_, stopped);
    // Moving the Recovery folder away hides both copies while the record still points to them.
    fs::rename(drive / ".Quindle Recovery.noindex", root_ / "parked");  // the drive is disconnected

    engine::repair_at_start(*db_, data_.string());
    auto repaired = engine::load(*db_, "tx-40");
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->items[0].outcome, core::Outcome::held);
    EXPECT_EQ(repaired->items[1].outcome, core::Outcome::held);  // reachable by undo and purge later
    // The copies cannot be reached, so nothing is freed. The record must keep them as held, or the
    // undo at the end would have nothing to put back.
    EXPECT_EQ(engine::purge_stored(*db_, rec, {"tx-40"})->bytes, 0u);
    auto away = engine::undo_stored(*db_, rec, "tx-40");
    ASSERT_FALSE(away);
    // The refusal has one sentence per item, each led by the item's path and joined by a space.
    EXPECT_EQ(away.error().message(), (drive / "film.mov").string() + ": " + std::string(core::NOT_CONNECTED) + " " +
                                          (drive / "clip.mov").string() + ": " + std::string(core::NOT_CONNECTED));

    // Brings the folder back to the same path, so the places stored in the record are valid again
    // without a repair.
    fs::rename(root_ / "parked", drive / ".Quindle Recovery.noindex");
    auto back = engine::undo_stored(*db_, rec, "tx-40");
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->status, core::TxStatus::restored);
    EXPECT_TRUE(fs::exists(drive / "film.mov"));
    EXPECT_TRUE(fs::exists(drive / "clip.mov"));
}

TEST_F(EngineStore, EmptyWithoutAnAgePurgesNothingAndTrimSparesTheKeptRun) {
    const auto rec = engine::recovery_for(data_.string());
    const auto base = fs::path(rec.home_folder);
    for (int i = 1; i <= 3; ++i) {
        auto t = tx("tx-" + std::to_string(i), 100u * i);
        // The files have 10000 bytes but the records say 4096. The totals expected below are
        // multiples of 4096, so they come from the records and not from the files.
        write(root_ / "files" / std::to_string(i), std::string(10000, 'x'));
        t.items.push_back(held_item(root_ / "files" / std::to_string(i), base, t.id, 0, true));
        t.bytes_held = 4096;
        engine::save(*db_, t);
    }
    // With neither an age nor everything set, the arguments ask for nothing and all three runs
    // stay.
    EXPECT_EQ(engine::empty_stored(*db_, rec, {})->bytes, 0u);
    EXPECT_EQ(core::status_of(engine::all(*db_, 10)).transactions, 3u);
    // 12288 bytes are held against a limit of 4096. tx-1 is the oldest but is named as kept, so
    // tx-2 and tx-3 go, which frees 8192 and reaches the limit exactly.
    EXPECT_EQ(engine::trim_stored(*db_, rec, 4096, std::string("tx-1"))->bytes, 8192u);
    EXPECT_TRUE(engine::load(*db_, "tx-1")->bytes_held);
    EXPECT_FALSE(engine::load(*db_, "tx-2")->bytes_held);
    // No age, but everything set to true. The run that the trim spared has no protection here, so
    // its 4096 bytes are freed.
    EXPECT_EQ(engine::empty_stored(*db_, rec, {std::nullopt, true})->bytes, 4096u);
    EXPECT_EQ(core::status_of(engine::all(*db_, 10)).transactions, 0u);
}

TEST_F(EngineStore, OneInstanceHoldsTheDataFolderLockUntilItsHandleGoes) {
    auto first = engine::acquire_instance_lock(data_.string());
    ASSERT_TRUE(first) << first.error();
    // Both attempts come from one process, so the lock has to conflict between separate opens of
    // the folder. A lock owned by the process as a whole would let the second one in.
    auto second = engine::acquire_instance_lock(data_.string());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), engine::ALREADY_RUNNING);
    // Assigning an error destroys the InstanceLock inside, which closes its two handles and so
    // releases the lock.
    first = std::unexpected(std::string("released"));
    EXPECT_TRUE(engine::acquire_instance_lock(data_.string()));
}

TEST_F(EngineStore, TheDataFolderStaysLockedWhateverBecomesOfTheLockFile) {
    auto first = engine::acquire_instance_lock(data_.string());
    ASSERT_TRUE(first) << first.error();
    // The open handle keeps its lock on the removed file, but a new file of that name would be a
    // different one and free to lock. The refusal below can therefore only come from the lock on
    // the folder.
    ASSERT_TRUE(fs::remove(data_ / "quindle.lock"));
    auto second = engine::acquire_instance_lock(data_.string());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), engine::ALREADY_RUNNING);
    fs::create_directory(data_ / "quindle.lock");  // a folder in its place: still the folder's lock that counts
    EXPECT_EQ(engine::acquire_instance_lock(data_.string()).error(), engine::ALREADY_RUNNING);
    first = std::unexpected(std::string("released"));
    EXPECT_TRUE(engine::acquire_instance_lock(data_.string()));  // and it keeps no lone instance out
}

// A copy an older version held in the user's own Recovery layout goes back with the user's own rights, never
// root's: the user could have changed it there, so root never puts it where the user cannot write.
TEST_F(EngineStore, LeftoversOfTheUsersOwnLayoutGoBackWithTheUsersRightsWithoutAPrompt) {
    const auto rec = engine::recovery_for(data_.string());
    const auto fake = root_ / "pkexec";
    write(fake, "#!/bin/sh\nexec \"$@\"\n");
    fs::permissions(fake, fs::perms::owner_all);
    vusk_core::platform::set_tool_path("pkexec", fake.string());
    vusk_core::platform::set_helper_path(QUINDLE_ADMIN_HELPER);
    // A name that would run a command if it were ever part of the script text.
    const auto odd = root_ / "lib" / "it's $(touch pwned) here";
    write(odd, "data");
    auto t = tx("tx-50", 50);
    t.items.push_back(held_item(odd, fs::path(rec.home_folder), t.id, 0, true));
    t.bytes_held = 4096;
    // undo works on the record in place, so the status is read from t afterwards, with no database
    // involved.
    auto put_back = leftovers::undo(t, rec);
    EXPECT_EQ(put_back.restored, 1u);
    EXPECT_TRUE(put_back.problems.empty());
    EXPECT_EQ(t.status, core::TxStatus::restored);
    EXPECT_TRUE(fs::exists(odd));
    // A shell that expanded the name would have run touch in the working directory and left this
    // file there.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_TRUE(leftovers::undo(t, rec).problems.empty());  // nothing is held any more

    // No prompt is asked: one that would be dismissed changes nothing.
    write(fake, "#!/bin/sh\nexit 126\n");
    auto again = tx("tx-51", 51);
    again.items.push_back(held_item(odd, fs::path(rec.home_folder), again.id, 0, true));
    again.bytes_held = 4096;
    auto own = leftovers::undo(again, rec);
    EXPECT_EQ(own.restored, 1u);
    EXPECT_TRUE(own.problems.empty());
    EXPECT_EQ(again.items[0].outcome, core::Outcome::restored);
    EXPECT_TRUE(fs::exists(odd));
    // The tool and helper paths hold for the whole process; left as they are, they would point
    // later tests at a script in this test's folder.
    vusk_core::platform::set_tool_path("pkexec", "/usr/bin/pkexec");
    vusk_core::platform::set_helper_path("");

    // The path must name something inside the caches folder: the folder itself, another folder of
    // /Library, and a path that leaves through two dots are all refused.
    EXPECT_TRUE(leftovers::is_system_leftover("/Library/Caches/com.x"));
    EXPECT_FALSE(leftovers::is_system_leftover("/Library/Caches/"));
    EXPECT_FALSE(leftovers::is_system_leftover("/Library/Fonts/x"));
    EXPECT_FALSE(leftovers::is_system_leftover("/Library/Caches/../Fonts"));
}

TEST_F(EngineStore, AnUndoOfARunningCleanIsRefusedAndActionsOnOneCleanTakeTurns) {
    const auto rec = engine::recovery_for(data_.string());
    engine::save(*db_, tx("tx-60", 60));
    {
        // Holding the lock is not enough for a refusal; mark_running is what makes the undo answer
        // at once instead of waiting for its turn.
        engine::TxLock running("tx-60");
        running.mark_running();
        auto refused = engine::undo_stored(*db_, rec, "tx-60");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), engine::STILL_RUNNING);
    }
    // The running mark goes with the lock at the end of the block, with no call to clear it.
    EXPECT_FALSE(engine::is_running("tx-60"));

    // A second action waits for the first to let go.
    std::atomic<bool> second_in{false};
    // The optional lets the lock be released by reset in the middle of the test, before the scope
    // ends.
    std::optional<engine::TxLock> first;
    first.emplace("tx-60");
    std::thread other([&] {
        engine::TxLock second("tx-60");
        second_in = true;
    });
    // Gives the other thread time to get in if nothing held it back. A thread that starts late
    // cannot make the check fail, since the flag then is still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_in);
    first.reset();
    // The join has to follow the reset: the other thread waits for this lock, so joining first
    // would never return.
    other.join();
    EXPECT_TRUE(second_in);
}
