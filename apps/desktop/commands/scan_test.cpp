/*
 * These tests cover the scan summary's JSON form, the tree slot's ordering and revision rules, and
 * the scan commands over a test app and a temporary database. Most build on one small fixed tree
 * whose sizes and ages give known totals. The database cases call remember directly and write some
 * rows by raw SQL, so damaged records can be read back without running a scan.
 */
#include "scan.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"

using namespace vusk_desktop_lib;
using namespace vusk_desktop_lib::commands::scan;
using vusk_core::tree::Category;
using vusk_core::tree::NodeKind;
using vusk_core::tree::Tree;

namespace {

constexpr std::uint32_t NOW = 1'000'000'000;

// root/{a.mov 4096 (7 days old), b.txt 100 (one second older), c (hard-link duplicate)}
Tree fixture_tree(const std::string& root = "/fix") {
    // The root is node 0 and the three files become nodes 1 to 3 in push order, which set_children
    // relies on. finalize comes last, once all nodes and the child range are in place.
    Tree t(root, {}, NOW);
    const auto r = t.push(vusk_core::tree::no_node, "fix", NodeKind::Dir, Category::Other, 0, 0, 0, NOW, NOW, 0);
    // 604,800 seconds is 7 times 86,400. This file sits exactly on the edge and still counts in
    // the first age group, while the next one, a second older, falls into the second.
    t.push(r, "a.mov", NodeKind::File, Category::Video, 4096, 4000, 0, NOW - 604'800, NOW, 0);
    t.push(r, "b.txt", NodeKind::File, Category::Document, 100, 10, 0, NOW - 604'801, NOW, 0);
    t.push(r, "c", NodeKind::File, Category::Video, 4096, 4000, 0, NOW, NOW, 4);
    t.set_children(r, 1, 3);
    t.finalize();
    return t;
}

class LastScan : public test_support::DatabaseTest {
protected:
    LastScan() : DatabaseTest("/tmp/desktop_scan_XXXXXX") {}
};

// Only the root path, scan time and partial mark vary; the scan id is 1 for each, so tests on
// these rows cannot tell them apart by id.
TreeSummary summary_for(const std::string& root, std::uint32_t scanned_at, bool partial = false) {
    TreeSummary s = summarize(fixture_tree(root), 1);
    s.scanned_at = scanned_at;
    s.partial = partial;
    return s;
}

}  // namespace

// The duplicate c counts as a file but adds no bytes: 4096 + 100 = 4196 on disk and 4000 + 10 =
// 4010 logical, with 3 files and 4 nodes. The exact text also pins the key order.
TEST(Summarize, CopiesTheRootFiguresAndTheTypeAndAgeTables) {
    const auto s = summarize(fixture_tree(), 7);
    EXPECT_EQ(json::encode(s),
              R"({"scanId":7,"root":0,"rootName":"fix","rootPath":"/fix","bytes":4196,"logical":4010,"compressed":0,)"
              R"("files":3,"dirs":0,"nodes":4,"errors":0,"partial":false,"elapsedMs":0,"scannedAt":1000000000,)"
              R"("volume":{"name":"","mountPoint":"","fsType":"","total":0,"used":0,"free":0,"purgeable":0,"dev":0,)"
              R"("isNetwork":false,"isRemovable":false},"typeBytes":[4096,0,0,0,100,0,0,0,0],)"
              R"("ageBytes":[4096,100,0,0,0,0],"revision":0})");
    auto back = json::decode_text<TreeSummary>(json::encode(s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(json::encode(*back), json::encode(s));
}

TEST(Summarize, TheReaderRefusesARecordMissingAKeyOrWithAShortTable) {
    const auto text = json::encode(summarize(fixture_tree(), 1));
    std::string missing = text;
    // The erased text is exactly 11 characters, comma included, so the rest stays valid JSON and
    // only the missing key can cause the error.
    missing.erase(missing.find(R"("errors":0,)"), 11);
    EXPECT_EQ(json::decode_text<TreeSummary>(missing).error(), "missing field `errors`");
    std::string short_table = text;
    short_table.replace(short_table.find("[4096,100,0,0,0,0]"), 18, "[4096,100]");
    EXPECT_EQ(json::decode_text<TreeSummary>(short_table).error(), "invalid length 2, expected an array of length 6");
    // Summaries stored before the revision was written still read back.
    std::string stored = text;
    // Here the comma before the key goes too, 13 characters in all, because revision is the last
    // key.
    stored.erase(stored.find(R"(,"revision":0)"), 13);
    EXPECT_TRUE(json::decode_text<TreeSummary>(stored)) << stored;
}

// The slot remembers the highest id it has stored even after clear, so scan 1 is still refused
// once scan 2 has been stored. Refused stores and clear leave the revision alone: two accepted
// trees give 2.
TEST(TreeSlot, AnOlderScanNeverReplacesANewerStoredTree) {
    state::TreeSlot slot;
    EXPECT_FALSE(slot.read());
    EXPECT_TRUE(slot.store(2, fixture_tree("/two")));
    EXPECT_FALSE(slot.store(1, fixture_tree("/one")));  // the superseded scan winds down late
    slot.clear();                                        // a third scan starts
    EXPECT_FALSE(slot.store(1, fixture_tree("/one")));
    EXPECT_TRUE(slot.store(3, fixture_tree("/three")));
    auto read = slot.read();
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)->root_path(), "/three");
    EXPECT_EQ(read->scan_id(), 3u);
    EXPECT_EQ(read->revision(), 2u) << "raised by each stored tree";
}

// update answers whether there was a tree to work on; the callback's own result decides whether
// the revision rises.
TEST(TreeSlot, EveryChangeOfTheTreeRaisesTheRevision) {
    state::TreeSlot slot;
    EXPECT_FALSE(slot.update([](vusk_core::tree::Tree&) { return true; })) << "no tree, nothing to change";
    ASSERT_TRUE(slot.store(1, fixture_tree()));
    const auto stored = slot.revision();
    EXPECT_TRUE(slot.update([](vusk_core::tree::Tree&) { return false; }));
    EXPECT_EQ(slot.revision(), stored) << "an update that changed nothing";
    EXPECT_TRUE(slot.update([](vusk_core::tree::Tree&) { return true; }));
    EXPECT_EQ(slot.revision(), stored + 1);
    slot.clear();
    ASSERT_TRUE(slot.store(2, fixture_tree()));
    // One changing update and one new tree make the 2; the clear between them adds nothing.
    EXPECT_EQ(slot.revision(), stored + 2) << "never lowered, so a key of the old tree is never reused";
}

TEST(TreeSummaryCommand, UsesTheStoredTreesOwnId) {
    test_support::TestApp t;
    EXPECT_EQ(tree_summary(t.app).error().code(), "no_tree");
    // With the counter at 5 and the stored tree at 3, an answer built from the counter would show
    // the wrong id.
    t.state.scan_counter = 5;  // newer scans have started since
    t.state.tree->store(3, fixture_tree());
    auto r = tree_summary(t.app);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text.rfind(R"({"scanId":3,)", 0), 0u) << r->text;
}

TEST_F(LastScan, RecordsCompleteScansPerRootAndKeepsFindings) {
    test_support::TestApp t;
    EXPECT_EQ(last_scan(t.app, *db_)->text, "null");
    // findings for a root without a row: nothing stored, nothing created
    EXPECT_EQ(save_findings(t.app, *db_, {"/b", {R"({"x":1})"}})->text, "null");

    // The row with the later scan time is written first, so picking the newest by insertion order
    // would fail here.
    remember(db_.get(), summary_for("/b", 200));
    remember(db_.get(), summary_for("/a", 100));
    EXPECT_NE(last_scan(t.app, *db_)->text.find(R"("rootPath":"/b")"), std::string::npos);  // greatest scanned_at
    EXPECT_NE(last_scan(t.app, *db_)->text.find(R"("findings":null})"), std::string::npos);

    EXPECT_EQ(save_findings(t.app, *db_, {"/b", {R"({"z":[1,{"y":null}],"a":"t"})"}})->text, "null");
    // The time moves from 200 to 300 and the findings stay. The partial summary at 900 would be
    // the newest if it were recorded, so seeing 300 proves it was skipped.
    remember(db_.get(), summary_for("/b", 300));                // a rescan keeps the findings
    remember(db_.get(), summary_for("/b", 900, /*partial=*/true));  // a cancelled scan changes nothing
    const auto answer = last_scan(t.app, *db_)->text;
    EXPECT_NE(answer.find(R"("scannedAt":300,)"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"(,"findings":{"z":[1,{"y":null}],"a":"t"}})"), std::string::npos) << answer;

    EXPECT_EQ(save_findings(t.app, *db_, {"/b", {"null"}})->text, "null");
    EXPECT_NE(last_scan(t.app, *db_)->text.find(R"("findings":null})"), std::string::npos);
    // Broken text is put straight into the table; the row must still be answered, with findings as
    // null.
    exec("UPDATE last_scan SET findings = '{broken' WHERE root_path = '/b'");
    EXPECT_NE(last_scan(t.app, *db_)->text.find(R"("findings":null})"), std::string::npos);
}

TEST_F(LastScan, AnUnreadableSummaryReadsAsNothingAndADatabaseFailureIsAnIoError) {
    test_support::TestApp t;
    // This summary is valid JSON but lacks the other required keys, so decoding fails and the
    // answer is null rather than an error.
    exec(R"(INSERT INTO last_scan VALUES ('/x', 5, 6, '{"scanId":1}', NULL))");
    EXPECT_EQ(last_scan(t.app, *db_)->text, "null");
    // Text in a number column makes the row itself unreadable, which is reported as an error,
    // unlike the bad summary above.
    exec("UPDATE last_scan SET saved_at = 'soon'");
    auto wrong = last_scan(t.app, *db_);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code(), "io");
    EXPECT_EQ(wrong.error().message().rfind("The last scan could not be read: ", 0), 0u);
    exec("DROP TABLE last_scan");
    EXPECT_EQ(last_scan(t.app, *db_).error().message(), "The last scan could not be read: no such table: last_scan");
    EXPECT_EQ(save_findings(t.app, *db_, {"/x", {"1"}}).error().message(),
              "Those findings could not be written: no such table: last_scan");
}

TEST(ScanStart, TakesIdsInOrderAndReplacesTheCancelFlag) {
    test_support::TestApp t;
    t.state.tree->store(1, fixture_tree());
    auto old_flag = t.state.scan_flag.begin();
    ScanStartArgs args;
    // The path is meant to name no real folder, so the result does not depend on walking real
    // files.
    args.target = vusk_core::scan::ScanTarget::folder("/nonexistent/quindle-test");
    EXPECT_EQ(scan_start(t.app, args)->text, "1");
    EXPECT_TRUE(old_flag->load());                              // the running scan is told to stop
    EXPECT_EQ(t.state.tree->read().error().code(), "no_tree");  // the slot is emptied at once
    EXPECT_EQ(scan_start(t.app, args)->text, "2");
}
