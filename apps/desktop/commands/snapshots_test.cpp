/*
 * Tests the snapshot commands against a temporary database and small hand-built trees. The fixture
 * stores a tree as the current scan, runs the save command and decodes its JSON answer, so the
 * tests can compare that record with later lists. Raw SQL puts rows into states the commands would
 * not produce, such as a negative total or a damaged blob. Scan times are chosen by hand, since
 * they decide the order, the deltas and which rows retention drops.
 */
#include "snapshots.hpp"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include "../test_support.hpp"

namespace fs = std::filesystem;
namespace snapshots = vusk_desktop_lib::commands::snapshots;
namespace json = vusk_base::json;
using snapshots::SnapshotMeta;
using vusk_core::tree::Category;
using vusk_core::tree::NodeKind;
using vusk_core::tree::Tree;
using vusk_desktop_lib::db::Db;

namespace {

// A finished tree: the root folder holding one subfolder "sub" with one file of `bytes`.
Tree small_tree(const std::string& root, std::uint32_t scanned_at, std::uint64_t bytes) {
    Tree t(root, {}, scanned_at);
    // Folders go in with size 0; the tests see the file's bytes in the totals after finalize(). A
    // child is pushed before its parent is told about it, since set_children takes the child's id.
    const auto r = t.push(vusk_core::tree::no_node, "root", NodeKind::Dir, Category::Other, 0, 0, 0, 0, 0, 0);
    const auto sub = t.push(r, "sub", NodeKind::Dir, Category::Other, 0, 0, 0, 0, 0, 0);
    t.set_children(r, sub, 1);
    const auto f = t.push(sub, "f", NodeKind::File, Category::Other, bytes, bytes, 0, 0, 0, 0);
    t.set_children(sub, f, 1);
    t.finalize();
    return t;
}

class SnapshotStore : public vusk_desktop_lib::test_support::DatabaseTest {
protected:
    SnapshotStore() : DatabaseTest("/tmp/quindle_snapshots_XXXXXX") {}
    // Stores a tree as the current scan and saves it.
    vusk_desktop_lib::AppResult<SnapshotMeta> save(const std::string& root, std::uint32_t scanned_at,
                                                   std::uint64_t bytes, snapshots::SaveArgs args = {}) {
        t_.state.tree->store(++scan_, small_tree(root, scanned_at, bytes));
        // A refused save is handed back to the test rather than failing here, so refusals can be
        // tested too.
        const auto r = VUSK_TRY(snapshots::snapshot_save(t_.app, *db_, args));
        auto meta = json::decode_text<SnapshotMeta>(r.text);
        EXPECT_TRUE(meta) << meta.error();
        return *meta;
    }
    std::vector<SnapshotMeta> list() {
        auto r = snapshots::snapshots_list_inner(*db_);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::vector<SnapshotMeta>{};
    }
    void exec(const std::string& sql) {
        // The lock goes when this helper returns, so a command run next can take the database
        // again. ASSERT_TRUE leaves only this helper, not the calling test.
        auto session = db_->lock();
        ASSERT_TRUE(session.exec(sql.c_str()));
    }

    vusk_desktop_lib::test_support::TestApp t_;
    std::uint64_t scan_ = 0;
};

std::vector<std::pair<std::uint64_t, std::int64_t>> totals_and_deltas(const std::vector<SnapshotMeta>& list) {
    std::vector<std::pair<std::uint64_t, std::int64_t>> out;
    for (const auto& m : list) out.emplace_back(m.total_alloc, m.delta);
    return out;
}

}  // namespace

TEST(RootName, IsTheLastNonEmptyPiece) {
    struct Case {
        std::string_view path, name;
    };
    // Paths made only of slashes, and the empty path, come back whole.
    for (const auto& c : std::initializer_list<Case>{
             {"/", "/"}, {"//", "//"}, {"/Users/me", "me"}, {"/Users/me/", "me"}, {"plain", "plain"}, {"", ""}})
        EXPECT_EQ(snapshots::root_name_of(c.path), c.name) << c.path;
}

TEST_F(SnapshotStore, SaveBeforeAnyScanWritesNothing) {
    // Reading the tree fails first, so the insert is never reached and the list stays empty.
    auto r = snapshots::snapshot_save(t_.app, *db_, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "no_tree");
    EXPECT_EQ(r.error().message(), "Nothing has been scanned yet.");
    EXPECT_TRUE(list().empty());
}

TEST_F(SnapshotStore, SaveAnswersTheListedRecordAndSurvivesAReopen) {
    const auto first = save("/data/", 100, 20'000'000);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->root_path, "/data/");
    EXPECT_EQ(first->root_name, "data");
    EXPECT_EQ(first->scanned_at, 100u);
    // The clock value varies from run to run, so only a lower bound in Unix seconds is checked.
    EXPECT_GT(first->created_at, 1'600'000'000);
    EXPECT_EQ(first->total_alloc, 20'000'000u);
    EXPECT_EQ(first->total_files, 1u);
    // Only "sub" counts; the root folder is not in the total.
    EXPECT_EQ(first->total_dirs, 1u);
    EXPECT_EQ(first->entry_count, 2u);
    EXPECT_FALSE(first->pinned);
    EXPECT_EQ(first->delta, 0);

    // Depth 0 and a size limit above everything keep the root alone.
    const auto shallow = save("/data/", 101, 20'000'000, {0, 1'000'000'000});
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->entry_count, 1u);

    reopen();
    const auto again = list();
    ASSERT_EQ(again.size(), 2u);
    // Scan time 100 sorts after 101. The older row has nothing before it to compare with, so its
    // delta is still 0 and the whole record matches.
    EXPECT_EQ(again[1], *first);
}

TEST_F(SnapshotStore, DeltasCompareWithTheNextOlderSnapshotOfTheSameFolder) {
    ASSERT_TRUE(save("/a", 10, 100));
    ASSERT_TRUE(save("/b", 15, 999));
    ASSERT_TRUE(save("/a", 20, 150));
    ASSERT_TRUE(save("/a", 30, 120));
    // Newest first: 120 - 150 = -30, and 150 - 100 = 50, passing over the /b snapshot in between.
    // The other two are the oldest of their folders, so 0.
    EXPECT_EQ(totals_and_deltas(list()),
              (std::vector<std::pair<std::uint64_t, std::int64_t>>{{120, -30}, {150, 50}, {999, 0}, {100, 0}}));

    // The same scan saved twice: the newer row first, no change against the older.
    const auto twice = save("/a", 30, 120);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->delta, 0);
    EXPECT_EQ(list().front().id, twice->id);
}

TEST_F(SnapshotStore, RetentionKeepsTheNewestThirtyUnpinned) {
    ASSERT_TRUE(save("/old", 1, 5));
    const auto pinned = save("/pinned", 0, 5);
    ASSERT_TRUE(pinned);
    ASSERT_TRUE(snapshots::snapshot_pin(t_.app, *db_, {pinned->id, true}));
    // The roots take turns, ten saves each, which shows that the limit counts all folders
    // together. /old is the 31st unpinned row and drops out; the pinned one is older still but is
    // not counted.
    for (std::uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(save("/f" + std::to_string(i % 3), 100 + i, 5));
    const auto kept = list();
    ASSERT_EQ(kept.size(), 31u);
    for (const auto& m : kept) EXPECT_NE(m.root_path, "/old");
    EXPECT_EQ(kept.back().id, pinned->id);
    EXPECT_TRUE(kept.back().pinned);

    // Forty pinned and thirty unpinned all stay.
    exec("UPDATE snapshots SET pinned = 1");
    // 31 rows are left from above, and these nine make 40. Each is pinned at once, before the next
    // save could count it as unpinned.
    for (std::uint32_t i = 0; i < 9; ++i) {
        ASSERT_TRUE(save("/p", 10 + i, 5));  // older than every unpinned one
        exec("UPDATE snapshots SET pinned = 1");
    }
    for (std::uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(save("/u", 300 + i, 5));
    ASSERT_TRUE(snapshots::prune(*db_));
    EXPECT_EQ(list().size(), 40u + 30u);
}

TEST_F(SnapshotStore, ASaveWithAnOldScanTimeIsNotPrunedAway) {
    for (std::uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(save("/f", 1000 + i, 5));
    // The 31st unpinned row and the oldest, it stays because the save exempts its own id.
    const auto old = save("/f", 10, 5);  // a clock set back
    ASSERT_TRUE(old) << old.error().message();
    EXPECT_EQ(old->scanned_at, 10u);
    EXPECT_EQ(list().size(), 31u);
    // The start-up retention is the plain rule.
    ASSERT_TRUE(snapshots::prune(*db_));
    // Without an exempt id the row scanned at 10 is the one beyond thirty.
    EXPECT_EQ(list().size(), 30u);
}

TEST_F(SnapshotStore, TotalsTheDatabaseCannotHoldAreRefused) {
    // Six above the largest signed 64-bit value, 2^63 - 1.
    const auto r = save("/huge", 1, (std::uint64_t{1} << 63) + 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "io");
    EXPECT_EQ(r.error().message(),
              "Quindle could not reach its snapshot store: out of range integral type conversion attempted");
    EXPECT_TRUE(list().empty());
}

TEST_F(SnapshotStore, AStoredValueOutOfRangeFailsTheList) {
    ASSERT_TRUE(save("/a", 1, 5));
    exec("UPDATE snapshots SET total_alloc = -1");
    // One bad row fails the whole list; it is not skipped.
    const auto r = snapshots::snapshots_list(t_.app, *db_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Quindle could not reach its snapshot store: Integer -1 out of range at index 5");
    // The total is mended here so that only the text in scanned_at can cause the error.
    exec("UPDATE snapshots SET total_alloc = 5, scanned_at = 'x'");
    const auto typed = snapshots::snapshots_list(t_.app, *db_);
    ASSERT_FALSE(typed);
    EXPECT_TRUE(typed.error().message().starts_with("Quindle could not reach its snapshot store: Invalid column type"))
        << typed.error().message();
}

TEST_F(SnapshotStore, PinAndDeleteOfUnknownIdsAnswerNull) {
    const auto pin = snapshots::snapshot_pin(t_.app, *db_, {42, true});
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->text, "null");
    const auto del = snapshots::snapshot_delete(t_.app, *db_, {42});
    ASSERT_TRUE(del);
    EXPECT_EQ(del->text, "null");
}

TEST_F(SnapshotStore, DiffRefusals) {
    const auto a = save("/a", 1, 20'000'000);
    const auto a2 = save("/a", 2, 25'000'000);
    const auto b = save("/b", 3, 5);
    ASSERT_TRUE(a && a2 && b);

    const auto same = snapshots::snapshot_diff(t_.app, *db_, {a->id, a->id});
    ASSERT_TRUE(same);
    EXPECT_NE(same->text.find(R"("rows":[])"), std::string::npos);

    const auto grown = snapshots::snapshot_diff(t_.app, *db_, {a->id, a2->id});
    ASSERT_TRUE(grown);
    // 25,000,000 - 20,000,000 = 5,000,000. ownDelta is 0 because the growth is in a file below the
    // root folder.
    EXPECT_NE(grown->text.find(R"({"path":"/a","before":20000000,"after":25000000,"delta":5000000,"ownDelta":0,)"
                               R"("change":"grew"})"),
              std::string::npos)
        << grown->text;

    struct Case {
        std::int64_t before, after;
        std::string_view code, message;
    };
    // From here on a2 holds an id with no row behind it.
    ASSERT_TRUE(snapshots::snapshot_delete(t_.app, *db_, {a2->id}));
    for (const auto& c : std::initializer_list<Case>{
             {a->id, a2->id, "io", "That snapshot is no longer saved."},
             {a->id, b->id, "io", "Those snapshots are of different folders, so there is nothing to compare."}}) {
        const auto r = snapshots::snapshot_diff(t_.app, *db_, {c.before, c.after});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), c.code);
        EXPECT_EQ(r.error().message(), c.message);
    }

    // A damaged blob still lists, and the comparison names the snapshot error.
    exec("UPDATE snapshots SET blob = X'0100DEADBEEF' WHERE id = " + std::to_string(a->id));
    // Listing reads no blob, so the damage shows up only when decoding.
    EXPECT_EQ(list().size(), 2u);
    const auto damaged = snapshots::snapshot_diff(t_.app, *db_, {a->id, a->id});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().code(), "engine");
    EXPECT_TRUE(damaged.error().message().starts_with("snapshot: ")) << damaged.error().message();
    // Errors come as one load after the other would give them: the damaged first one before the missing second.
    const auto both = snapshots::snapshot_diff(t_.app, *db_, {a->id, a2->id});
    ASSERT_FALSE(both);
    EXPECT_TRUE(both.error().message().starts_with("snapshot: ")) << both.error().message();
    // Now the missing id comes first, so its error wins over the damaged blob.
    const auto reversed = snapshots::snapshot_diff(t_.app, *db_, {a2->id, a->id});
    ASSERT_FALSE(reversed);
    EXPECT_EQ(reversed.error().message(), "That snapshot is no longer saved.");
}
