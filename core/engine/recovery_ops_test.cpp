/*
 * Runs purge, restore, act, verify_removed and Reserve against real files in a temporary folder,
 * and the trimming and naming helpers on plain values. The disk tests build a Transaction by hand,
 * as if a clean had already run, call the engine and then compare item outcomes, byte totals and
 * what is left on disk. A held copy lies at the Recovery folder, then the transaction id, the
 * item's index and its name, so id and index in the path must agree with the record. Each test
 * that touches the disk has its own TempDir, so the order of tests does not matter.
 */
#include <vusk_core/engine.hpp>

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace vusk_core::engine;
using vusk_test::TempDir;

// The record says held, but its held path points into Documents instead of this transaction's
// folder in Recovery. The outcome and byte count alone must not be enough for purge to delete that
// file or for restore to move it to Downloads.
TEST(RecoveryUpkeep, AForgedHeldPathIsNeverMovedOrDeleted) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    vusk_test::write_file(t / "home/Documents/precious.txt", "mine");
    Transaction tx;
    tx.id = "tx-10";
    tx.status = TxStatus::completed;
    tx.items = {{t / "home/Downloads/precious.txt", "x", 4, Disposition::hold, Outcome::held, 4096,
                 t / "home/Documents/precious.txt", std::nullopt, "r"}};
    tx.bytes_held = 4096;
    // Purge and restore both edit the transaction they are given, so each gets its own copy;
    // otherwise restore could meet outcomes that purge had changed.
    auto purged = tx;
    EXPECT_EQ(purge(purged, recovery), 0u);
    auto undone = tx;
    const auto result = restore(undone, recovery);
    EXPECT_EQ(result.restored, 0u);
    EXPECT_EQ(vusk_test::read(t / "home/Documents/precious.txt"), "mine");
    EXPECT_FALSE(vusk_test::exists(t / "home/Downloads/precious.txt"));
}

// Of the two held items only the first has a copy on disk. Purge returns 4096, the bytes it really
// deleted, while bytes_held falls from 4106 to 0 because the missing copy's 10 bytes are settled
// too.
TEST(RecoveryUpkeep, PurgeDeletesHeldCopiesAndSettles) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    Transaction tx;
    tx.id = "tx-20";
    const std::string held = recovery.home_folder + "/tx-20/0/a";
    // Writing a file below the held path makes the held copy a folder, so purge has to delete a
    // whole tree.
    vusk_test::write_file(held + "/inner", "x");
    tx.items = {{t / "home/a", "x", 1, Disposition::hold, Outcome::held, 4096, held, std::nullopt, "r"},
                {t / "home/b", "x", 1, Disposition::hold, Outcome::held, 10, recovery.home_folder + "/tx-20/1/b",
                 std::nullopt, "r"}};
    tx.bytes_held = 4106;
    EXPECT_EQ(purge(tx, recovery), 4096u);
    EXPECT_EQ(tx.items[0].outcome, Outcome::purged);
    EXPECT_EQ(tx.items[1].outcome, Outcome::purged);
    EXPECT_EQ(tx.items[1].error.value_or(""), "It had already left Recovery.");
    EXPECT_EQ(tx.bytes_held, 0u);
    EXPECT_FALSE(vusk_test::exists(recovery.home_folder + "/tx-20"));
}

TEST(RecoveryUpkeep, EachBatchIsRecordedOnceAndBeforeItsCopiesGo) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    Transaction tx;
    tx.id = "tx-21";
    // The three expected ranges need 60 to lie above two batches and not above three, so
    // PURGE_EVERY must be from 20 to 29. Change N along with it if it leaves that span.
    constexpr std::size_t N = 60;
    for (std::size_t i = 0; i < N; ++i) {
        const std::string held = recovery.home_folder + "/tx-21/" + std::to_string(i) + "/f";
        vusk_test::write_file(held, "x");
        tx.items.push_back({t / ("home/" + std::to_string(i) + "/f"), "x", 1, Disposition::hold, Outcome::held, 10,
                            held, std::nullopt, "r"});
    }
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // The callback gets a half-open range whose items already read purged while their copies still
    // exist. A stop at this point leaves a record that finish_purge can complete; deleting first
    // would leave a record still naming copies that are gone.
    const auto record = [&](const Transaction& now, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            EXPECT_EQ(now.items[i].outcome, Outcome::purged) << i;
            EXPECT_TRUE(vusk_test::exists(*now.items[i].held_at)) << i << " went before its record";
        }
        ranges.emplace_back(from, to);
        return true;
    };
    // The result adds up the recorded bytes_done, 60 times 10, and not the one-byte files on disk.
    EXPECT_EQ(purge(tx, recovery, record), N * 10);
    const std::vector<std::pair<std::size_t, std::size_t>> expected = {
        {0, PURGE_EVERY}, {PURGE_EVERY, 2 * PURGE_EVERY}, {2 * PURGE_EVERY, N}};
    EXPECT_EQ(ranges, expected) << "every item recorded once, in order";
    EXPECT_FALSE(vusk_test::exists(recovery.home_folder + "/tx-21"));

    // A record that cannot be written stops the purge with every copy it would have named still held.
    Transaction again;
    again.id = "tx-22";
    const std::string held = recovery.home_folder + "/tx-22/0/g";
    vusk_test::write_file(held, "y");
    again.items = {{t / "home/g", "y", 1, Disposition::hold, Outcome::held, 10, held, std::nullopt, "r"}};
    // Since items are marked purged before the callback runs, a false answer means purge has to
    // turn them back to held. The test never sets bytes_held, so the 10 expected below comes from
    // purge adding up what is still held.
    EXPECT_EQ(purge(again, recovery, [](const Transaction&, std::size_t, std::size_t) { return false; }), 0u);
    EXPECT_EQ(again.items[0].outcome, Outcome::held);
    EXPECT_EQ(again.bytes_held, 10u);
    EXPECT_EQ(vusk_test::read(held), "y");
}

// Following the link would put the copy into elsewhere. Restore reports one problem instead and
// leaves the item held with its copy in Recovery, so nothing is lost by the refusal.
TEST(Undo, NeverPutsACopyBackThroughALink) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    const std::string held = recovery.home_folder + "/tx-31/0/notes.txt";
    vusk_test::write_file(held, "held");
    std::filesystem::create_directories(t / "elsewhere");
    // The parent has to exist first, because create_directory_symlink makes no missing folders.
    std::filesystem::create_directories(t / "home");
    // The item's folder was replaced by a link since the clean.
    std::filesystem::create_directory_symlink(t / "elsewhere", t / "home/docs");
    Transaction tx;
    tx.id = "tx-31";
    tx.items = {{t / "home/docs/notes.txt", "x", 1, Disposition::hold, Outcome::held, 4096, held, std::nullopt, "r"}};
    tx.bytes_held = 4096;
    const auto result = restore(tx, recovery);
    EXPECT_EQ(result.restored, 0u);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(tx.items[0].outcome, Outcome::held);
    EXPECT_FALSE(vusk_test::exists(t / "elsewhere/notes.txt"));
    EXPECT_EQ(vusk_test::read(held), "held");
}

TEST(RecoveryUpkeep, TrimChoosesTheOldestAndSparesTheKept) {
    // These transactions have no items, so the sums below can only come from the stored
    // bytes_held.
    const auto tx = [](std::string id, std::uint64_t at, std::uint64_t held) {
        Transaction t;
        t.id = std::move(id);
        t.started_at = at;
        t.bytes_held = held;
        return t;
    };
    const std::uint64_t gb = 1'000'000'000;
    // The list is deliberately not in order of age, so the oldest has to be found by started_at
    // and not by position.
    const std::vector<Transaction> all = {tx("c", 300, 4 * gb), tx("a", 100, 5 * gb), tx("b", 200, 3 * gb)};
    // The total is 12 GB; dropping a, the oldest, leaves 7, which fits under 8, so b and c stay.
    EXPECT_EQ(over_limit(all, 8 * gb, std::nullopt), std::vector<std::string>{"a"});
    // The kept transaction still counts towards the total: without b 9 GB remain, still over 8, so
    // c goes as well and 5 remain.
    EXPECT_EQ(over_limit(all, 8 * gb, std::string("a")), (std::vector<std::string>{"b", "c"}));
    // A total exactly at the limit is not over it.
    EXPECT_EQ(over_limit(all, 12 * gb, std::nullopt), std::vector<std::string>{});
    // Even a limit of zero does not take the kept one, though its 3 GB remain above the limit.
    EXPECT_EQ(over_limit(all, 0, std::string("b")), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(cutoff_for(100, 1), 0u);
    const auto s = status_of(all);
    EXPECT_EQ(s.bytes, 12 * gb);
    EXPECT_EQ(s.oldest.value_or(0), 100u);
}

TEST(Undo, FreeNamesBesideATakenPlace) {
    EXPECT_EQ(restored_name("report.pdf", false, 1), "report (restored).pdf");
    EXPECT_EQ(restored_name("report.pdf", false, 2), "report (restored 2).pdf");
    // Only the part after the last dot counts as the extension.
    EXPECT_EQ(restored_name("archive.tar.gz", false, 1), "archive.tar (restored).gz");
    // A leading dot starts the name and not an extension, so the mark goes at the end.
    EXPECT_EQ(restored_name(".profile", false, 1), ".profile (restored)");
    // With the flag set, the name is kept whole and .v2 is not split off.
    EXPECT_EQ(restored_name("Photos.v2", true, 1), "Photos.v2 (restored)");
}

TEST(Undo, ATakenPlaceGetsAFreeName) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    const std::string held = recovery.home_folder + "/tx-30/0/report.pdf";
    vusk_test::write_file(held, "held");
    vusk_test::write_file(t / "home/report.pdf", "new");
    // With the first free name taken as well, restore has to go on to the second.
    vusk_test::write_file(t / "home/report (restored).pdf", "older");
    Transaction tx;
    tx.id = "tx-30";
    tx.items = {{t / "home/report.pdf", "x", 1, Disposition::hold, Outcome::held, 4096, held, std::nullopt, "r"}};
    tx.bytes_held = 4096;
    EXPECT_EQ(restore(tx, recovery).restored, 1u);
    // On a restored item the error field carries a note about the new name, not a failure.
    EXPECT_EQ(tx.items[0].error.value_or(""), "Its place was taken, so it was put back as report (restored 2).pdf.");
    EXPECT_EQ(vusk_test::read(t / "home/report (restored 2).pdf"), "held");
    EXPECT_EQ(vusk_test::read(t / "home/report.pdf"), "new");
}

// A second name of someone's file under the reserve's name is not the reserve: filling it would grow their file,
// and giving it up would free nothing.
TEST(Reserve, AHardLinkUnderItsNameIsNeitherFilledNorGivenUp) {
    TempDir t;
    const std::string data = t / "data";
    vusk_test::write_file(t / "notes.txt", "mine");
    std::filesystem::create_directories(data);
    std::filesystem::create_hard_link(t / "notes.txt", data + "/" + std::string(RESERVE_FILE));
    // The size asked for is 1,048,576 bytes, so filling the linked file would visibly grow the
    // four bytes of notes.txt. Its link count of 2 makes is_ours refuse it in make, held and
    // release alike.
    const Reserve reserve(data, 1 << 20);
    EXPECT_FALSE(reserve.make());
    EXPECT_EQ(reserve.held(), 0u);
    EXPECT_FALSE(reserve.release());
    EXPECT_EQ(vusk_test::read(t / "notes.txt"), "mine");
    EXPECT_EQ(std::filesystem::hard_link_count(t / "notes.txt"), 2u);
}

// An emptying that finds a transaction folder to be a link deletes nothing through it, records nothing as purged,
// and says why.
TEST(RecoveryUpkeep, ATransactionFolderThatIsALinkIsNeverEmptiedAndTheEmptyingSaysWhy) {
    // The held path is spelled correctly and leads to an existing file, but only through the link.
    // Purge must therefore look at the folders on the way and not just at the path's text.
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    vusk_test::write_file(t / "elsewhere/0/a", "keep");
    std::filesystem::create_directories(recovery.home_folder);
    std::filesystem::create_directory_symlink(t / "elsewhere", recovery.home_folder + "/tx-40");
    Transaction tx;
    tx.id = "tx-40";
    tx.items = {{t / "home/a", "x", 1, Disposition::hold, Outcome::held, 4096, recovery.home_folder + "/tx-40/0/a",
                 std::nullopt, "r"}};
    tx.bytes_held = 4096;
    // Purge writes here why copies were kept; the returned 0 alone would not tell a refusal from
    // having nothing to delete.
    std::optional<std::string> kept;
    EXPECT_EQ(purge(tx, recovery, {}, {}, &kept), 0u);
    EXPECT_EQ(tx.items[0].outcome, Outcome::held);
    EXPECT_EQ(kept.value_or(""), "Not everything was deleted from Recovery: " + recovery.home_folder +
                                     "/tx-40 or a folder on its way is a symbolic link, and Quindle never deletes "
                                     "through one.");
    EXPECT_EQ(vusk_test::read(t / "elsewhere/0/a"), "keep");
}

// A link on an item's way is refused for a hold as for a removal, and the sentence names it.
TEST(ItemActions, ALinkOnTheWayIsNamedWhetherTheItemIsHeldOrRemoved) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    vusk_test::write_file(t / "real/docs/f.txt", "x");
    std::filesystem::create_directories(t / "home");
    std::filesystem::create_directory_symlink(t / "real", t / "home/link");
    for (const auto disposition : {Disposition::hold, Disposition::remove}) {
        TxItem item{t / "home/link/docs/f.txt", "x", 1, disposition, Outcome::pending, 0, std::nullopt, std::nullopt, "r"};
        // A hold needs its destination set before act is called, as run_cleanup does for each
        // planned hold; a removal has none.
        if (disposition == Disposition::hold) item.held_at = recovery.home_folder + "/tx-41/0/f.txt";
        (void)act(item, recovery, "tx-41", 0);
        EXPECT_EQ(item.outcome, Outcome::failed);
        EXPECT_EQ(item.error.value_or(""), "It was left alone: " + (t / "home/link") +
                                               " on its way is a symbolic link, and Quindle never acts through one.");
    }
    EXPECT_EQ(vusk_test::read(t / "real/docs/f.txt"), "x");
}

// Verification says an item came back only when something is at its path again; one whose path can no longer be
// looked at says why.
TEST(ItemActions, OnlyWhatIsThereAgainCameBack) {
    TempDir t;
    vusk_test::write_file(t / "home/back.txt", "again");
    vusk_test::write_file(t / "real/f.txt", "x");
    // A file does exist behind this link, so a lookup that followed it would wrongly report that
    // the item came back.
    std::filesystem::create_directory_symlink(t / "real", t / "home/linked");
    struct Case {
        std::string path;
        Outcome outcome;
        std::string error;
    };
    for (const auto& c : std::initializer_list<Case>{
             {t / "home/gone.txt", Outcome::removed, ""},
             {t / "home/back.txt", Outcome::failed, std::string(CAME_BACK)},
             {t / "home/linked/f.txt", Outcome::failed,
              std::string(NOT_CONFIRMED) + "a symbolic link now lies on its way."}}) {
        SCOPED_TRACE(c.path);
        TxItem item{c.path, "x", 1, Disposition::remove, Outcome::removed, 8192, std::nullopt, std::nullopt, "r"};
        verify_removed(item);
        EXPECT_EQ(item.outcome, c.outcome);
        EXPECT_EQ(item.error.value_or(""), c.error);
    }
    // A folder mounted over its folder since shows another file of the same name: that one did not come back.
    vusk_test::write_file(t / "canary/f.txt", "canary");
    // The three cases above have already been checked when this skips, so they count even where
    // mounting is refused.
    if (!vusk_test::mount_bind(t / "canary", t / "home/dir")) GTEST_SKIP() << "mounting is not permitted here";
    // Being declared after the TempDir, this is destroyed before it.
    const vusk_test::Unmount unmount{t / "home/dir"};
    TxItem item{t / "home/dir/f.txt", "x", 1, Disposition::remove, Outcome::removed, 8192, std::nullopt, std::nullopt, "r"};
    verify_removed(item);
    EXPECT_EQ(item.outcome, Outcome::failed);
    EXPECT_EQ(item.error.value_or(""),
              std::string(NOT_CONFIRMED) + "something else is now mounted over one of the folders it lay in.");
    // The count has to survive the failed outcome, because run_cleanup still adds a failed
    // removal's bytes_done to bytes_removed.
    EXPECT_EQ(item.bytes_done, 8192u) << "what is mounted there is not taken for it";
}

// A folder mounted over the item's own folder since the clean: undo puts nothing into what is mounted there and
// keeps the held copy.
TEST(Undo, NeverPutsACopyBackIntoAFolderMountedOverItsPlace) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    const std::string held = recovery.home_folder + "/tx-32/0/notes.txt";
    vusk_test::write_file(held, "held");
    // The mounted folder has no notes.txt, so the item's place looks free and only noticing the
    // mount can stop the restore.
    vusk_test::write_file(t / "canary/other.txt", "canary");
    if (!vusk_test::mount_bind(t / "canary", t / "home/docs")) GTEST_SKIP() << "mounting is not permitted here";
    const vusk_test::Unmount unmount{t / "home/docs"};
    Transaction tx;
    tx.id = "tx-32";
    tx.items = {{t / "home/docs/notes.txt", "x", 1, Disposition::hold, Outcome::held, 4096, held, std::nullopt, "r"}};
    tx.bytes_held = 4096;
    const auto result = restore(tx, recovery);
    EXPECT_EQ(result.restored, 0u);
    EXPECT_EQ(tx.items[0].outcome, Outcome::held);
    EXPECT_EQ(tx.items[0].error.value_or(""), MOUNTED_OVER);
    EXPECT_FALSE(vusk_test::exists(t / "canary/notes.txt"));
    EXPECT_EQ(vusk_test::read(held), "held");
}
