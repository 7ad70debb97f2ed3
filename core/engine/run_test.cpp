/*
 * Runs the engine's clean, undo and purge over real files and compares four things that must
 * agree: the returned transaction, the stored record, the manifests in Recovery and the disk. A
 * typical case builds a World, writes files under its folder, calls run, and hands the resulting
 * transaction on to restore, purge, reconcile or settle_restored. The store's on_put and on_change
 * callbacks and the run's send hook let a case watch, refuse or kill a run at an exact moment. The
 * cases at the end repeat the stored undo and purge through two actors, the user's and the
 * administrator's. Where mounting is not permitted, the parts that need a mount are skipped.
 */
#include <vusk_core/engine.hpp>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <fstream>
#include <iostream>

#include "test_support.hpp"
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/engine/admin.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

using namespace vusk_core::engine;
using vusk_test::TempDir;

namespace {

// The engine's world with a store for its runs.
struct World : vusk_test::EngineWorld {
    // The run's store, when the caller brings none.
    mutable vusk_test::MemoryStore store;
    // A refused run counts as a test failure here and comes back as an empty Transaction, so a
    // case that expects a refusal must call run_cleanup itself. The same goes for a case that
    // needs the run's recorded flag, because only the transaction is handed on.
    Transaction run(std::vector<PlanItem> items, RunHooks hooks = {}, PlanOptions options = {}) const {
        // The hooks are a copy, so filling in the store leaves the caller's untouched. A case
        // about having no store at all cannot come through here.
        if (!hooks.store) hooks.store = &store;
        // The options go in twice, with the items and with the inputs, and both must say the same
        // about holding or removing for good.
        auto tx = run_cleanup({"cleanup", "Test", std::move(items), options}, inputs(options), recovery, hooks);
        EXPECT_TRUE(tx) << tx.error().display();
        return tx ? std::move(tx->tx) : Transaction{};
    }
};

}  // namespace

// Holds a plain file, an executable and a folder with a link inside, then undoes the hold. Each
// has a different mode, so a put-back that gave them all one default mode would fail.
TEST(CleanupRun, HoldAndUndoGiveBackEveryByteAndMode) {
    World w;
    vusk_test::write_file(w.t / "home/Downloads/a.dmg", "disk image", 0640);
    vusk_test::write_file(w.t / "home/Downloads/tool.sh", "#!/bin/sh\n", 0755);
    vusk_test::write_file(w.t / "home/Downloads/pics/one.jpg", std::string(9000, 'j'), 0600);
    std::filesystem::create_symlink("one.jpg", w.t / "home/Downloads/pics/link");
    std::vector<std::string> messages;
    const auto tx = w.run({{w.t / "home/Downloads/a.dmg", 10, "Downloads"},
                           {w.t / "home/Downloads/tool.sh", 10, "Downloads"},
                           {w.t / "home/Downloads/pics", 9000, "Downloads"}},
                          {.send = [&](const std::string& m) { messages.push_back(m); }});
    ASSERT_EQ(tx.status, TxStatus::completed) << tx.to_json();
    // One message for the start, one for each of the three items, one for verifying and one for
    // the end: 1 + 3 + 1 + 1 = 6. The items therefore sit at 1 to 3, "verifying" at 4 and the
    // closing message at 5.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0], R"({"event":"started","data":{"total":3}})");
    EXPECT_TRUE(messages[1].starts_with(R"({"event":"item","data":{"index":0,"item":{"path":)"));
    EXPECT_EQ(messages[4], R"({"event":"verifying"})");
    EXPECT_EQ(messages[5], done_message(tx));
    for (const auto& item : tx.items) {
        EXPECT_EQ(item.outcome, Outcome::held);
        EXPECT_EQ(item.reason, "Held in Recovery so it can be put back.");
        ASSERT_TRUE(item.held_at);
        EXPECT_TRUE(item.held_at->starts_with(w.recovery.home_folder + "/" + tx.id + "/"));
        EXPECT_FALSE(vusk_test::exists(item.path));
    }
    // The contents are 10 + 10 + 9000 bytes. A total of 9000 or less would mean that something
    // held was left out, above all what lies inside the folder; a lower bound leaves room for how
    // the engine measures sizes.
    EXPECT_GT(tx.bytes_held, 9000u);
    // Held copies can be private files that came out of a private folder, so both the Recovery
    // folder and the run's own folder must be closed to other users.
    EXPECT_EQ(vusk_test::mode_of(w.recovery.home_folder), 0700u);
    EXPECT_EQ(vusk_test::mode_of(w.recovery.home_folder + "/" + tx.id), 0700u);
    const auto manifest = read_manifests(w.recovery.home_folder);
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(manifest[0], tx);

    // restore rewrites the transaction it is given, so a copy is undone and tx keeps the id and
    // the held state for the checks below.
    auto undone = tx;
    const auto result = restore(undone, w.recovery);
    EXPECT_EQ(result.restored, 3u);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(undone.status, TxStatus::restored);
    EXPECT_EQ(undone.bytes_held, 0u);
    EXPECT_EQ(vusk_test::read(w.t / "home/Downloads/a.dmg"), "disk image");
    EXPECT_EQ(vusk_test::mode_of(w.t / "home/Downloads/a.dmg"), 0640u);
    EXPECT_EQ(vusk_test::mode_of(w.t / "home/Downloads/tool.sh"), 0755u);
    EXPECT_EQ(vusk_test::read(w.t / "home/Downloads/pics/one.jpg"), std::string(9000, 'j'));
    EXPECT_EQ(vusk_test::mode_of(w.t / "home/Downloads/pics/one.jpg"), 0600u);
    // Reads the link's own text. A put-back that followed the link, or made its target absolute,
    // would show here although the picture itself is intact.
    EXPECT_EQ(std::filesystem::read_symlink(w.t / "home/Downloads/pics/link"), "one.jpg");
    EXPECT_FALSE(vusk_test::exists(w.recovery.home_folder + "/" + tx.id)) << "settled: no manifest, no empty folders";
    EXPECT_TRUE(vusk_test::exists(w.recovery.home_folder));
}

// The item message arrives after the file has moved, so the write creates a new file at the old
// path and the held copy keeps "old". For a hold this is no failure; a file removed for good that
// reappears is one, as the verification case further down shows.
TEST(CleanupRun, AHoldStaysHeldWhenAnAppWritesTheFileAgain) {
    World w;
    const std::string path = w.t / "home/Downloads/state.db";
    vusk_test::write_file(path, "old");
    const auto tx = w.run({{path, 3, "Downloads"}}, {.send = [&](const std::string& m) {
                              if (m.starts_with(R"({"event":"item")")) vusk_test::write_file(path, "new");
                          }});
    ASSERT_EQ(tx.items[0].outcome, Outcome::held) << tx.to_json();
    EXPECT_TRUE(tx.items[0].held_at);
    EXPECT_EQ(vusk_test::read(*tx.items[0].held_at), "old");
    EXPECT_EQ(tx.status, TxStatus::completed);
}

// Any actor goes through the one skeleton: the refusals come before it acts; the first record before its first
// step and a save after every 25th; its close before verification; the totals, status, log and tree the run's, its
// last word stored. Its put-back and purge steps are driven by the same skeleton: the sentences and the progress
// saves are the undo's, and each purge step comes only once the record says "purged".
TEST(CleanupRun, AnActorsStepsRunInsideTheOneSkeletonForHoldPutBackAndPurge) {
    World w;
    // Just above one batch of 25, so a run has one save on the way and a rest of five, and a purge
    // has two batches, 25 and 5.
    constexpr std::size_t N = 30;
    const auto files = [&](std::string_view folder) {
        std::vector<PlanItem> items;
        for (std::size_t i = 0; i < N; ++i) {
            const std::string p = w.t / ("home/" + std::string(folder) + "/f" + std::to_string(i));
            // File i has 100 + i bytes, so f0 has exactly 100, which the put-back check below
            // relies on.
            vusk_test::write_file(p, std::string(100 + i, 'x'));
            items.push_back({p, 100, "x"});
        }
        return items;
    };
    // One log shared by the store's callbacks and the actor's steps, so that their order relative
    // to each other can be compared, not just their number.
    std::vector<std::string> events;
    const auto count = [&](std::string_view what) {
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), what));
    };
    // The comma expression logs the event and then yields true, which tells the run that the
    // record was stored. A false here would stop the run.
    w.store.on_put = [&](const Transaction&, std::string_view) { return events.emplace_back("put"), true; };
    w.store.on_change = [&](const Transaction&, std::string_view) { return events.emplace_back("save"), true; };
    // The purge step looks its record up by this id, so it has to be set after each run and before
    // purge is called.
    std::string id;
    TxFolders folders;
    RunHooks hooks;
    std::vector<std::string> taken_out;
    hooks.logs_folder = w.t / "logs";
    hooks.taken_out = [&](const std::string& path) { taken_out.push_back(path); };
    // Logs the step and then performs the real hold, so the order of events and the state of the
    // disk are tested by the same run.
    hooks.actor.hold = [&](Transaction& tx, std::size_t i) {
        events.emplace_back("hold");
        return act(tx.items[i], w.recovery, tx.id, i);
    };
    hooks.actor.put_back = [&](const TxItem& item, std::size_t, const HeldPlace& place) {
        events.emplace_back("back");
        return put_back_one(folders, w.recovery, item, place);
    };
    hooks.actor.purge = [&](const TxItem&, std::size_t i, const HeldPlace& place) {
        // Asks the store, not the transaction in memory, because only the stored record would be
        // left after a crash. A copy deleted before its batch was saved would be logged as "purge
        // unrecorded".
        events.emplace_back(w.store.load(id)->items[i].outcome == Outcome::purged ? "purge" : "purge unrecorded");
        return delete_one(folders, w.recovery, place);
    };
    hooks.actor.close = [&] { events.emplace_back("close"); };
    // The new label has to turn up in the stored record as well, which shows that finish runs
    // before the last whole save.
    hooks.actor.finish = [](Transaction& tx) { tx.label = "Finished by the actor"; };

    // Refused before the actor is asked anything.
    EXPECT_FALSE(run_cleanup({"cleanup", "Test", {{w.t / "home/bad\xff", 1, "x"}}, {}}, w.inputs(), w.recovery,
                             {.store = &w.store, .actor = hooks.actor}));
    // The store logs into the same list, so an empty list also means that no record was written
    // and that the actor was not closed.
    EXPECT_TRUE(events.empty());

    auto tx = w.run(files("a"), hooks);
    id = tx.id;
    // The expected order in full: the first record, 25 holds, a save, the last 5 holds, the
    // actor's close, the save before verification and the final whole record. That makes 1 + 25 +
    // 1 + 5 + 3 = 35 events.
    std::vector<std::string> expected{"put"};
    expected.insert(expected.end(), 25, "hold");
    expected.emplace_back("save");
    expected.insert(expected.end(), 5, "hold");
    for (const char* e : {"close", "save", "put"}) expected.emplace_back(e);
    EXPECT_EQ(events, expected);
    EXPECT_EQ(tx.status, TxStatus::completed) << tx.to_json();
    EXPECT_EQ(tx.label, "Finished by the actor");
    EXPECT_EQ(w.store.load(tx.id)->label, "Finished by the actor");
    EXPECT_EQ(taken_out.size(), N);
    // Looks for the last item, index 29, because a log written too early, for instance at the save
    // after 25 items, would lack it.
    EXPECT_NE(vusk_test::read(w.t / "logs/cleanup.log").find(tx.items[29].path), std::string::npos);

    // Put back: the taken place gives the free name and its sentence; a save after the 25th.
    vusk_test::write_file(tx.items[0].path, "new");
    // The log still holds the run's events, "close" among them, so it is emptied before the undo
    // is judged.
    events.clear();
    std::size_t saves = 0;
    // Thirty items give one progress save, after the 25th. The last five reach the caller only
    // through tx itself, which restore has updated by the time it returns.
    const auto back = restore(tx, w.recovery, [&](const Transaction&, std::size_t) { ++saves; }, hooks.actor);
    EXPECT_EQ(back.restored, N);
    EXPECT_EQ(count("back"), N);
    EXPECT_EQ(events.back(), "close");
    EXPECT_EQ(saves, 1u);
    EXPECT_EQ(tx.status, TxStatus::restored);
    // The sentence is set on an item that did come back, so a filled error field does not by
    // itself mean failure. Code that shows results has to look at the outcome too.
    EXPECT_EQ(tx.items[0].error, "Its place was taken, so it was put back as f0 (restored).");
    EXPECT_EQ(vusk_test::read(w.t / "home/a/f0 (restored)"), std::string(100, 'x'));

    // Purge: every step after its batch is recorded as purged.
    tx = w.run(files("b"), hooks);
    // Must follow the new run: with the old id the purge step would read the record of the
    // transaction already undone.
    id = tx.id;
    events.clear();
    std::size_t recorded = 0;
    const auto purged = purge(
        tx, w.recovery,
        [&](const Transaction& t, std::size_t from, std::size_t to) {
            ++recorded;
            // Really stores the batch from `from` to `to`, which is what the purge step then reads
            // back through load. For 30 items this is called twice, for 25 and for 5.
            return w.store.save_items(t, from, to);
        },
        hooks.actor);
    EXPECT_EQ(count("purge"), N) << ::testing::PrintToString(events);
    EXPECT_EQ(count("purge unrecorded"), 0u);
    EXPECT_EQ(recorded, 2u);
    EXPECT_EQ(events.back(), "close");
    // The figure purge returns is the sum of the items' bytes_done, which stay filled in after the
    // copies are gone.
    std::uint64_t held = 0;
    for (const auto& item : tx.items) held += item.bytes_done;
    EXPECT_EQ(purged, held);
    // A purged item keeps its held_at, so the field says where the copy was and not that it is
    // still there.
    for (const auto& item : tx.items) EXPECT_FALSE(vusk_test::exists(*item.held_at));
}

// Three paths that differ in why they cannot be acted on: a name that does not exist, a name below
// a regular file, and a name that exists but is reached through a link. Only the first two count
// as absent and are skipped; the third is a failure, because something is there and was left.
TEST(CleanupRun, OnlyAMissingItemWasAlreadyGone) {
    World w;
    vusk_test::write_file(w.t / "home/real/f.txt", "x");
    std::filesystem::create_directory_symlink(w.t / "home/real", w.t / "home/link");
    // A regular file, so home/plain/below cannot exist: the system answers that a part of the path
    // is not a directory, which is a different error from a missing name.
    vusk_test::write_file(w.t / "home/plain", "p");
    const auto tx = w.run({{w.t / "home/missing.txt", 1, "x"},
                           {w.t / "home/plain/below", 1, "x"},
                           {w.t / "home/link/f.txt", 1, "x"}},
                          {}, {.permanent = true});
    EXPECT_EQ(tx.items[0].outcome, Outcome::skipped);
    EXPECT_EQ(tx.items[0].error.value_or(""), "It was already gone.");
    EXPECT_EQ(tx.items[1].outcome, Outcome::skipped) << "not a directory: nothing can be there";
    EXPECT_EQ(tx.items[2].outcome, Outcome::failed) << "a link on the way is refused, never followed";
    EXPECT_EQ(tx.items[2].error.value_or(""), "It was left alone: " + (w.t / "home/link") +
                                                  " on its way is a symbolic link, and Quindle never acts through one.");
    // The run was to remove for good, so following the link would have deleted this file through
    // its other name.
    EXPECT_TRUE(vusk_test::exists(w.t / "home/real/f.txt"));
}

// The message for the first item triggers both things: the file is written again before
// verification looks at it, and the flag is raised before the second item is begun.
TEST(CleanupRun, VerificationFindsWhatCameBackAndCancelStops) {
    World w;
    const std::string path = w.t / "home/Downloads/log.txt";
    vusk_test::write_file(path, "x");
    vusk_test::write_file(w.t / "home/Downloads/b.txt", "b");
    std::atomic<bool> cancel{false};
    // The second item is planned with 7 bytes although its file has 1. The odd figure makes it
    // visible below which of the two sizes is counted.
    const auto tx = w.run({{path, 1, "x"}, {w.t / "home/Downloads/b.txt", 7, "x"}},
                          {.send = [&](const std::string& m) {
                               if (m.starts_with(R"({"event":"item")")) {
                                   vusk_test::write_file(path, std::string(5000, 'y'));
                                   // The flag is set from inside the send hook, so the run has to
                                   // look at it between items; b.txt, next in line, is then never
                                   // reached.
                                   cancel = true;
                               }
                           },
                           .cancel = &cancel},
                          {.permanent = true});
    EXPECT_EQ(tx.items[0].outcome, Outcome::failed);
    EXPECT_EQ(tx.items[0].error.value_or(""), "It came back after it was removed — an app may be writing to it.");
    EXPECT_EQ(tx.items[1].outcome, Outcome::pending);
    EXPECT_TRUE(tx.cancelled);
    // One item came back and the other was not reached, so nothing was gained and the status is
    // failed, not partial.
    EXPECT_EQ(tx.status, TxStatus::failed);
    // The two items are counted differently: the one that came back by what is on the disk now,
    // the one not reached by its planned 7 bytes.
    EXPECT_EQ(tx.bytes_failed, measure(path) + 7);
}

// Sixty items that do not exist, so the run passes over them quickly and the case is about the
// saves alone. Sixty also leaves a rest after the saves at 25 and 50.
TEST(CleanupRun, SavesAtStartEveryTwentyFifthItemBeforeVerifyingAndAtTheEnd) {
    World w;
    std::vector<PlanItem> items;
    for (int i = 0; i < 60; ++i) items.push_back({w.t / ("home/gone" + std::to_string(i)), 1, "x"});
    // One entry for each call of the store. `whole` tells a complete record from a change, and
    // items_written shows how much each call carried.
    struct Save {
        bool whole;
        TxStatus status;
        std::size_t acted;
        std::size_t items_written;
        bool operator==(const Save&) const = default;
    };
    std::vector<Save> saves;
    vusk_test::MemoryStore store;
    const auto acted = [](const Transaction& t) {
        std::size_t n = 0;
        // Adds a bool, so the count rises by one for each item whose outcome is no longer pending,
        // whatever that outcome is.
        for (const auto& item : t.items) n += item.outcome != Outcome::pending;
        return n;
    };
    store.on_put = [&](const Transaction& t, std::string_view body) {
        saves.push_back({true, t.status, acted(t), t.items.size()});
        // The text handed to the store must be exactly the transaction's own JSON, since that text
        // is what is read back later.
        EXPECT_EQ(body, t.to_json()) << "save " << saves.size();
        return true;
    };
    store.on_change = [&](const Transaction& t, std::string_view change) {
        saves.push_back({false, t.status, acted(t), 0});
        // A change names only the items acted on since the last save, and the record read back with it is
        // the record at that moment.
        for (auto at = change.find("\"path\":"); at != std::string::npos; at = change.find("\"path\":", at + 1))
            ++saves.back().items_written;
        // The change is added by hand to a copy of the list: this callback decides whether the
        // change is kept, so the store's own list must not be altered here.
        auto changes = store.changes[t.id];
        changes.emplace_back(change);
        EXPECT_EQ(read_stored(store.bodies.at(t.id), changes), t) << "save " << saves.size();
        return true;
    };
    const auto tx = w.run(items, {.store = &store});
    // Whole record at 0 items; changes at 25 and 50 with 25 items each; a change with the
    // remaining 10 once the status is verifying; a whole record of all 60 at the end. The changes
    // add up to 25 + 25 + 10 = 60, so no item is written twice or left out.
    const std::vector<Save> want = {{true, TxStatus::cleaning, 0, 60},   {false, TxStatus::cleaning, 25, 25},
                                    {false, TxStatus::cleaning, 50, 25}, {false, TxStatus::verifying, 60, 10},
                                    {true, TxStatus::completed, 60, 60}};
    EXPECT_EQ(saves, want);
    EXPECT_EQ(store.load(tx.id), tx);
    EXPECT_TRUE(store.changes[tx.id].empty()) << "the last whole save supersedes the changes";
}

// A held item is moved within its own file system, so a run across two of them needs a Recovery
// folder on each. The case checks where each copy goes, who may enter there and that both sides
// carry a manifest.
TEST(CleanupRun, HoldsOnASecondFileSystemStayOnIt) {
    World w;
    const std::string vol = w.t / "vol";
    if (!vusk_test::mount_tmpfs(vol)) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Declared after the World, so it is destroyed first and the mount is gone before the World's
    // folder is taken down.
    const vusk_test::Unmount unmount{vol};
    // An uncommon mode: a file created anew with an ordinary default would not end up with 0604,
    // so the check after the undo means something.
    vusk_test::write_file(vol + "/photos/p.raw", std::string(20000, 'r'), 0604);
    vusk_test::write_file(w.t / "home/Downloads/h.txt", "home", 0644);
    const auto tx = w.run({{vol + "/photos", 20000, "Photos"}, {w.t / "home/Downloads/h.txt", 4, "x"}});
    ASSERT_EQ(tx.status, TxStatus::completed) << tx.to_json();
    const std::string base = vol + "/.Quindle Recovery.noindex/" + std::to_string(w.recovery.uid);
    // The place of a copy is the Recovery folder, the run's id, the item's index and its own name.
    // The index keeps two items of the same name apart.
    EXPECT_EQ(tx.items[0].held_at.value_or(""), base + "/" + tx.id + "/0/photos");
    // Shared by all users of the volume: everyone may create a folder in it, and the sticky bit
    // keeps one user from renaming or removing another's. The folder below it, named by the user's
    // id, is closed with 0700.
    EXPECT_EQ(vusk_test::mode_of(vol + "/.Quindle Recovery.noindex"), 01777u);
    EXPECT_EQ(vusk_test::mode_of(base), 0700u);
    // Each file system carries its own manifest, so the copies on the volume are still described
    // when only that volume is at hand.
    EXPECT_TRUE(vusk_test::exists(base + "/" + tx.id + "/manifest.json"));
    EXPECT_TRUE(vusk_test::exists(w.recovery.home_folder + "/" + tx.id + "/manifest.json"));
    // One figure of free space for each file system the run touched, here the volume and the one
    // with the home folder.
    EXPECT_EQ(tx.free_before.size(), 2u);
    auto undone = tx;
    EXPECT_EQ(restore(undone, w.recovery).restored, 2u);
    EXPECT_EQ(vusk_test::read(vol + "/photos/p.raw"), std::string(20000, 'r'));
    EXPECT_EQ(vusk_test::mode_of(vol + "/photos/p.raw"), 0604u);
    EXPECT_FALSE(vusk_test::exists(base + "/" + tx.id));
}

// A folder with a folder of the same file system bind-mounted inside it (a container volume, a chroot): neither
// a removal for good nor a hold touches it, and emptying Recovery of a held copy that gained one stops there.
TEST(CleanupRun, AFolderHoldingABindMountIsLeftWholeAndEmptyingNeverReachesThroughOne) {
    World w;
    vusk_test::write_file(w.t / "elsewhere/precious.txt", "precious");
    vusk_test::write_file(w.t / "home/Downloads/box/own.txt", "own");
    if (!vusk_test::mount_bind(w.t / "elsewhere", w.t / "home/Downloads/box/volume"))
        GTEST_SKIP() << "mounting is not permitted here";
    const vusk_test::Unmount unmount{w.t / "home/Downloads/box/volume"};
    // Both ways are tried on the same folder, which works only because each attempt must leave it
    // whole: own.txt, the box's own content, has to survive the first pass for the second to mean
    // anything.
    for (const bool permanent : {true, false}) {
        const auto tx = w.run({{w.t / "home/Downloads/box", 10, "Downloads"}}, {}, {.permanent = permanent});
        ASSERT_EQ(tx.items.size(), 1u);
        EXPECT_EQ(tx.items[0].outcome, Outcome::failed) << permanent;
        EXPECT_EQ(tx.items[0].error.value_or(""), MOUNT_INSIDE);
        EXPECT_EQ(tx.status, TxStatus::failed);
        EXPECT_EQ(vusk_test::read(w.t / "home/Downloads/box/own.txt"), "own");
        EXPECT_EQ(vusk_test::read(w.t / "home/Downloads/box/volume/precious.txt"), "precious");
    }
    // Held first, mounted into afterwards: the purge deletes what is the copy's own and leaves the mount.
    vusk_test::write_file(w.t / "home/Downloads/later/own.txt", "own");
    // An ordinary hold, as nothing is mounted inside yet. It has to succeed first, since the mount
    // is then placed inside the held copy.
    auto tx = w.run({{w.t / "home/Downloads/later", 10, "Downloads"}});
    ASSERT_EQ(tx.items[0].outcome, Outcome::held) << tx.to_json();
    const std::string held = *tx.items[0].held_at;
    ASSERT_TRUE(vusk_test::mount_bind(w.t / "elsewhere", held + "/volume"));
    const vusk_test::Unmount unmount_held{held + "/volume"};
    (void)purge(tx, w.recovery);
    // The purge did get into the copy and deleted its own file. What keeps the item held is the
    // mount point, which cannot be removed while something is mounted on it.
    EXPECT_FALSE(vusk_test::exists(held + "/own.txt"));
    EXPECT_EQ(vusk_test::read(w.t / "elsewhere/precious.txt"), "precious");
    EXPECT_EQ(tx.items[0].outcome, Outcome::held) << "a copy that could not go stays held";
}

// An item carries the identity it had when it was listed; whatever else the run finds at its path is left alone:
// a disk mounted over one of its folders since (a volume of its own, so no mount lies between its root and the
// item), or another file renamed into its place.
TEST(CleanupRun, WhatIsAtAListedPathNowButWasNotListedIsLeftAlone) {
    World w;
    const std::string dir = w.t / "home/Downloads/s/dir";
    vusk_test::write_file(dir + "/a.txt", "own a");
    vusk_test::write_file(w.t / "home/Downloads/report.pdf", "listed");
    // Takes the identity at the moment of the call, so it has to be used before anything is
    // renamed or mounted over the path.
    const auto listed = [](const std::string& path) {
        return PlanItem{path, 5, "Downloads", vusk_core::platform::identity_token_of(path)};
    };
    // The file inside the folder comes first, then the folder, then the report. The checks below
    // pick them by index.
    const std::vector<PlanItem> items{listed(dir + "/a.txt"), listed(dir), listed(w.t / "home/Downloads/report.pdf")};
    ASSERT_TRUE(items[0].identity && items[1].identity && items[2].identity);

    vusk_test::write_file(w.t / "home/Downloads/other.pdf", "another");
    // A rename brings another file, with an identity of its own, to the listed path. Rewriting
    // report.pdf in place would commonly keep the identity and test nothing.
    std::filesystem::rename(w.t / "home/Downloads/other.pdf", w.t / "home/Downloads/report.pdf");
    for (const bool permanent : {true, false}) {
        const auto tx = w.run({items[2]}, {}, {.permanent = permanent});
        EXPECT_EQ(tx.items[0].outcome, Outcome::failed) << permanent;
        EXPECT_EQ(tx.items[0].error.value_or(""), NOT_AS_LISTED);
        EXPECT_EQ(vusk_test::read(w.t / "home/Downloads/report.pdf"), "another");
    }

    if (vusk_test::mount_tmpfs(dir)) {
        // Its scope ends with this block, so the disk is unmounted and the listed a.txt is visible
        // again for the last run of the case.
        const vusk_test::Unmount unmount{dir};
        // The same name as the listed file but on the mounted disk. Path and name match
        // completely, and only the identity tells the two apart.
        vusk_test::write_file(dir + "/a.txt", "canary");
        for (const bool permanent : {true, false}) {
            const auto tx = w.run({items[0], items[1]}, {}, {.permanent = permanent});
            for (const auto& item : tx.items) {
                EXPECT_EQ(item.outcome, Outcome::failed) << permanent << " " << item.path;
                EXPECT_EQ(item.error.value_or(""), NOT_AS_LISTED);
            }
            EXPECT_EQ(vusk_test::read(dir + "/a.txt"), "canary");
        }
        // Without the identity the path alone decides, and the mounted disk counts as a volume of its own.
        PlanItem unlisted = items[0];
        // An item without an identity skips that comparison. This shows that it was the identity,
        // and not the mount, that protected the file in the loop above.
        unlisted.identity.reset();
        EXPECT_EQ(w.run({unlisted}, {}, {.permanent = true}).items[0].outcome, Outcome::removed);
    } else {
        std::cout << "[  SKIPPED ] the mount over a listed folder: mounting a tmpfs is not permitted here\n";
    }

    // What was listed is still what is there: it goes.
    const auto tx = w.run({items[0]}, {}, {.permanent = true});
    EXPECT_EQ(tx.items[0].outcome, Outcome::removed) << tx.to_json();
    EXPECT_FALSE(vusk_test::exists(dir + "/a.txt"));
}

// An item that goes with another (a Trash entry's record) goes only when that one went or was already gone.
TEST(CleanupRun, AnItemThatGoesWithAnotherStaysWhenThatOneIsLeftInPlace) {
    for (const bool permanent : {true, false}) {
        World w;
        const std::string trash = w.t / "home/Downloads/Trash";
        // Each entry is named after its fate: one gets another file renamed over it, one is simply
        // taken, and one is deleted before the run begins.
        for (const char* name : {"refused", "taken", "gone"}) {
            vusk_test::write_file(trash + "/files/" + name, name);
            vusk_test::write_file(trash + "/info/" + std::string(name) + ".trashinfo", "[Trash Info]\n");
        }
        // Has to be read before the rename below. The plan carries this older identity, so the run
        // finds a different file and refuses it.
        const auto listed = vusk_core::platform::identity_token_of(trash + "/files/refused");
        vusk_test::write_file(trash + "/other", "another");
        std::filesystem::rename(trash + "/other", trash + "/files/refused");
        std::filesystem::remove(trash + "/files/gone");
        std::vector<PlanItem> items;
        for (const char* name : {"refused", "taken", "gone"}) {
            items.push_back({trash + "/files/" + name, 1, "Trash", name == std::string("refused") ? listed : std::nullopt});
            // The index of the entry pushed just before. The argument is computed before the
            // vector grows, so with one item in the list it is 0, and for the next pairs 2 and 4.
            items.push_back({trash + "/info/" + std::string(name) + ".trashinfo", 1, "Trash", std::nullopt,
                             items.size() - 1});
        }
        // The items lie in pairs, entry and record: 0 and 1 are the refused pair, 2 and 3 the
        // taken one, 4 and 5 the one already gone.
        const auto tx = w.run(items, {}, {.permanent = permanent});
        ASSERT_EQ(tx.items.size(), 6u);
        EXPECT_EQ(tx.items[0].outcome, Outcome::failed) << permanent;
        EXPECT_EQ(tx.items[1].outcome, Outcome::skipped);
        EXPECT_EQ(tx.items[1].error.value_or(""), STAYS_WITH_ITS_ITEM);
        EXPECT_TRUE(vusk_test::exists(trash + "/info/refused.trashinfo"));
        const Outcome went = permanent ? Outcome::removed : Outcome::held;
        EXPECT_EQ(tx.items[2].outcome, went);
        EXPECT_EQ(tx.items[3].outcome, went) << "its entry went";
        // Skipped like item 1, yet its record goes. What counts for the record is whether its
        // entry is still there, not merely whether it was acted on.
        EXPECT_EQ(tx.items[4].outcome, Outcome::skipped);
        EXPECT_EQ(tx.items[5].outcome, went) << "its entry was already gone: nothing is left to describe";
        EXPECT_FALSE(vusk_test::exists(trash + "/info/gone.trashinfo"));
    }
}

// The run is killed at a moment chosen by `when` (the save number, or the item message number); the stored
// record and the manifests are then all the next start has.
namespace {
// Runs in a forked child, so the kill is a real one: no destructor or handler gets a chance to
// tidy up. A kill number of 0 switches that point off, because both counters are raised before
// they are compared and so start at 1. Returns the stored record after reconcile has corrected it
// against the disk.
Transaction crash_and_repair(World& w, const std::vector<PlanItem>& items, int kill_at_save, int kill_at_item) {
    const std::string store = w.t / "store.json";
    const pid_t child = ::fork();
    if (child == 0) {
        int saves = 0, sent = 0;
        // This store lives in the child's memory and dies with it, which is why each save is also
        // written to a file that the parent can read.
        vusk_test::MemoryStore kept;
        kept.on_put = [&](const Transaction&, std::string_view body) {
            (void)vusk_base::fs::write_atomic(store, store + ".tmp", body);
            // The kill comes after the write, so the record of that save is on disk, but before
            // the answer, so the run never learns that it was stored.
            if (++saves == kill_at_save) ::raise(SIGKILL);
            return true;
        };
        // A change is kept as the record it makes of the stored one.
        kept.on_change = [&](const Transaction& t, std::string_view change) {
            // The store's own list is left alone here; the change is joined to a copy and read
            // back together with the stored body, giving the whole record as of now.
            auto changes = kept.changes[t.id];
            changes.emplace_back(change);
            const auto record = read_stored(kept.bodies.at(t.id), changes);
            // A change that cannot be read back is reported as not stored, so that the run stops
            // and does not go on without a usable record.
            if (!record) return false;
            (void)vusk_base::fs::write_atomic(store, store + ".tmp", record->to_json());
            if (++saves == kill_at_save) ::raise(SIGKILL);
            return true;
        };
        RunHooks hooks;
        hooks.store = &kept;
        hooks.send = [&](const std::string& m) {
            // The second half is evaluated only for item messages, so other messages do not raise
            // the counter.
            if (m.starts_with(R"({"event":"item")") && ++sent == kill_at_item) ::raise(SIGKILL);
        };
        (void)w.run(items, hooks);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that is never killed leaves through _exit(0), so this also proves that the chosen
    // kill point was reached.
    EXPECT_TRUE(WIFSIGNALED(status));
    auto stored = read_transaction(vusk_test::read(store));
    EXPECT_TRUE(stored);
    // gtest's ASSERT macros return without a value and cannot be used in a function that returns
    // one, so the failed read is reported above and left by hand here.
    if (!stored) return {};
    EXPECT_TRUE(is_unfinished(stored->status));
    // The stored record can be behind the disk: an item moved after the last save is still pending
    // in it. reconcile corrects the record in place from what Recovery and the original paths
    // show.
    reconcile(*stored, w.recovery);
    return *stored;
}
}  // namespace

// Six items are fewer than 25, so there is no save on the way and the record on disk is still the
// first one, with all of them pending. What was held can be learnt only from the disk.
TEST(CleanupRun, ACrashMidRunIsRepairedFromDiskWithNothingLost) {
    // The first pair kills at save 1, before anything has moved, so nothing is held. The second
    // kills at the third item message, which follows the move, so three are held and three
    // untouched.
    for (const auto& [at_save, at_item] : {std::pair{1, 0}, std::pair{0, 3}}) {
        World w;
        std::vector<PlanItem> items;
        for (int i = 0; i < 6; ++i) {
            const std::string p = w.t / ("home/Downloads/f" + std::to_string(i));
            // The modes run from 0600 to 0605, so each file can be checked for having its own mode
            // back and not a common one.
            vusk_test::write_file(p, "content " + std::to_string(i), 0600 + i);
            items.push_back({p, 10, "x"});
        }
        const auto repaired = crash_and_repair(w, items, at_save, at_item);
        ASSERT_EQ(repaired.items.size(), 6u);
        EXPECT_EQ(repaired.status, TxStatus::partial);
        EXPECT_TRUE(repaired.interrupted);
        std::size_t held = 0;
        for (const auto& item : repaired.items) {
            if (item.outcome == Outcome::held) {
                ++held;
                EXPECT_TRUE(vusk_test::exists(*item.held_at));
            } else {
                EXPECT_EQ(item.outcome, Outcome::pending);
                EXPECT_EQ(item.error.value_or(""), "Not reached: the clean was interrupted.");
                EXPECT_TRUE(vusk_test::exists(item.path));
            }
        }
        // Ties the count to the kill point; without it, a repair that left everything pending
        // would pass the second case.
        EXPECT_EQ(held, at_item == 0 ? 0u : 3u);
        // The manifest in the home Recovery folder carries the repaired record too.
        const auto manifests = read_manifests(w.recovery.home_folder);
        ASSERT_EQ(manifests.size(), 1u);
        if (held > 0) {
            EXPECT_EQ(manifests[0], repaired);
        }
        // A start can itself be cut short after the repair, so repairing a repaired record must
        // leave its items as they are.
        auto twice = repaired;
        reconcile(twice, w.recovery);
        EXPECT_TRUE(twice.items == repaired.items) << "reconciling again changes nothing";
        auto undone = repaired;
        EXPECT_EQ(restore(undone, w.recovery).restored, held);
        // All six are read, since the three that never moved must be as intact as those that came
        // back from Recovery.
        for (int i = 0; i < 6; ++i) {
            const std::string p = w.t / ("home/Downloads/f" + std::to_string(i));
            EXPECT_EQ(vusk_test::read(p), "content " + std::to_string(i));
            EXPECT_EQ(vusk_test::mode_of(p), static_cast<mode_t>(0600 + i));
        }
    }
}

// Forty items lie between one batch and two, so there is exactly one save on the way that can
// fail. Three stores follow, failing at the first record, at the 25th item and at the last record.
TEST(CleanupRun, NothingMovesWhenTheRecordCannotBeWrittenAndALaterFailedSaveStopsTheRun) {
    World w;
    std::vector<PlanItem> items;
    for (int i = 0; i < 40; ++i) {
        const auto path = w.t / ("home/Downloads/f" + std::to_string(i));
        vusk_test::write_file(path, "data", 0644);
        items.push_back({path, 4, "x"});
    }
    // The first record cannot be stored: refused, every file in place, no Recovery folder left behind.
    vusk_test::MemoryStore full;
    full.on_put = [](const Transaction&, std::string_view) { return false; };
    // Calls run_cleanup directly, because a refusal is what is wanted and World::run would report
    // it as a failure.
    auto refused = run_cleanup({"cleanup", "Test", items, {}}, w.inputs(), w.recovery, {.store = &full});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), NOT_RECORDED);
    for (const auto& item : items) EXPECT_TRUE(vusk_test::exists(item.path));
    EXPECT_TRUE(read_manifests(w.recovery.home_folder).empty());

    // Stored at the start, then the store fails at the 25th item: the run stops there, says why, and what it
    // held is named by its record.
    int saves = 0;
    vusk_test::MemoryStore failing;
    // Raised before it is compared, so the first whole record is accepted and each later one
    // refused: 1 < 2 holds, 2 < 2 does not.
    failing.on_put = [&](const Transaction&, std::string_view) { return ++saves < 2; };
    failing.on_change = [](const Transaction&, std::string_view) { return false; };
    const auto tx = w.run(items, {.store = &failing});
    // No cancel flag was passed in, so this is set by the run itself when it stops over the failed
    // save.
    EXPECT_TRUE(tx.cancelled);
    EXPECT_EQ(tx.status, TxStatus::partial);
    std::size_t held = 0;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        // The batch whose save failed had already moved, so items 0 to 24 are held and can still
        // be undone; 25 to 39 were never begun and carry the reason.
        if (i < 25) {
            EXPECT_EQ(tx.items[i].outcome, Outcome::held) << i;
            held += !vusk_test::exists(tx.items[i].path);
        } else {
            EXPECT_EQ(tx.items[i].outcome, Outcome::pending) << i;
            EXPECT_EQ(tx.items[i].error.value_or(""), STOPPED_UNRECORDED);
            EXPECT_TRUE(vusk_test::exists(tx.items[i].path));
        }
    }
    EXPECT_EQ(held, 25u);
    const auto manifests = read_manifests(w.recovery.home_folder);
    ASSERT_EQ(manifests.size(), 1u);
    // The store's copy still dates from the start, so the manifest in Recovery is the record that
    // has to know how much is held.
    EXPECT_EQ(manifests[0].bytes_held, tx.bytes_held);

    // Only the final record fails: the run says so in its answer, its caller need not watch the store.
    for (const bool last_stored : {true, false}) {
        // The file name takes in the flag, so last1 and last0 do not meet and the second round
        // starts with a file of its own.
        const std::string one = w.t / ("home/Downloads/last" + std::to_string(last_stored));
        vusk_test::write_file(one, "x");
        int puts = 0;
        vusk_test::MemoryStore store;
        // The first record is accepted in both rounds; the second, which closes the run, is
        // accepted only when last_stored is true. One item causes no save after a 25th, so
        // on_change is left alone.
        store.on_put = [&](const Transaction&, std::string_view) { return ++puts < 2 || last_stored; };
        const auto ran = run_cleanup({"cleanup", "Test", {{one, 1, "x"}}, {}}, w.inputs(), w.recovery, {.store = &store});
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->recorded, last_stored);
        // Completed in both rounds: the files did move, and that the record of it was lost is said
        // by the recorded flag alone.
        EXPECT_EQ(ran->tx.status, TxStatus::completed);
    }
}

// With no store (the history did not open) nothing could ever be recorded: the run refuses before anything.
TEST(CleanupRun, WithoutAStoreTheRunRefusesAndNothingMoves) {
    World w;
    const auto path = w.t / "home/Downloads/kept.txt";
    vusk_test::write_file(path, "kept", 0644);
    // Tried with the cancel flag already raised as well: the missing store has to be found first,
    // or such a run would end as a cancelled one without a word about the history.
    for (const bool cancelled : {false, true}) {
        const std::atomic<bool> cancel = cancelled;
        auto ran = run_cleanup({"cleanup", "Test", {{path, 4, "x"}}, {}}, w.inputs(), w.recovery, {.cancel = &cancel});
        ASSERT_FALSE(ran) << ran->tx.to_json();
        EXPECT_EQ(ran.error().text(), NO_HISTORY_STORE);
        EXPECT_EQ(vusk_test::read(path), "kept");
        // Not even the empty Recovery folder may be created, so the refusal comes before any
        // preparation on disk.
        EXPECT_FALSE(vusk_test::exists(w.recovery.home_folder));
    }
}

TEST(CleanupRun, ARecoveryOnAFullDiskRefusesTheWholeRun) {
    World w;
    const std::string vol = w.t / "vol";
    if (!vusk_test::mount_tmpfs(vol)) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const vusk_test::Unmount unmount{vol};
    const std::string path = vol + "/keep.txt";
    vusk_test::write_file(path, "precious", 0644);
    // Fill the volume to its last block: the manifest beside a hold there cannot be written.
    {
        // In a scope of its own, so the stream is closed before the run starts. The loop writes
        // blocks of 65536 bytes until a write fails, which is the sign that the volume is full.
        std::ofstream fill(vol + "/fill", std::ios::binary);
        const std::string block(1 << 16, 'f');
        while (fill.write(block.data(), block.size())) {
        }
    }
    auto ran = run_cleanup({"cleanup", "Test", {{path, 8, "x"}}, {}}, w.inputs(), w.recovery, {.store = &w.store});
    ASSERT_FALSE(ran) << ran->tx.to_json();
    // Moving the file within the volume might still succeed there, but then nothing beside it
    // would say where it came from, so the run must refuse before the move.
    EXPECT_EQ(ran.error().text(), NOT_RECORDED_BESIDE) << "the items' own disk is full, not the data disk";
    EXPECT_EQ(vusk_test::read(path), "precious");
}

// "/", the home folder or Quindle's own data are never let go: a clean of only these did nothing, and says so
// with the reason instead of answering "completed"; nothing is recorded.
TEST(CleanupRun, ACleanOfOnlyWhatIsNeverLetGoIsRefusedWithItsReason) {
    World w;
    vusk_test::write_file(w.t / "home/Downloads/a.txt", "a", 0644);
    for (const std::string path : {std::string("/"), std::string(w.ctx.home), std::string(w.t / "data")}) {
        // A new store for each path, so that finding it empty speaks about this refusal alone.
        vusk_test::MemoryStore store;
        auto ran = run_cleanup({"cleanup", "Test", {{path, 8, "x"}}, {.permanent = true}}, w.inputs(), w.recovery,
                               {.store = &store});
        ASSERT_FALSE(ran) << path << " " << ran->tx.to_json();
        EXPECT_TRUE(ran.error().text().starts_with("Nothing was removed: ")) << ran.error().text();
        // The prefix by itself would pass the check above; the text has to be longer, so a reason
        // must follow it.
        EXPECT_GT(ran.error().text().size(), std::string_view("Nothing was removed: ").size()) << path;
        EXPECT_TRUE(store.newest(10)->empty()) << path;
    }
    EXPECT_TRUE(vusk_test::exists(w.t / "home/Downloads/a.txt"));
    // Beside an item that is acted on, the protected one is only skipped, as before.
    const auto tx = w.run({{"/", 8, "x"}, {w.t / "home/Downloads/a.txt", 1, "x"}});
    EXPECT_EQ(tx.items[0].outcome, Outcome::skipped);
    EXPECT_EQ(tx.items[1].outcome, Outcome::held);
}

// The good file comes first in the list, so a check made item by item during the run would already
// have moved it. Finding it in place shows that all paths are checked beforehand.
TEST(CleanupRun, APathThatIsNotValidTextIsRefusedBeforeAnythingMoves) {
    World w;
    const auto good = w.t / "home/Downloads/good.txt";
    vusk_test::write_file(good, "good", 0644);
    // The byte 0xFF cannot occur in UTF-8, so the first name is not text at all. The second is
    // valid UTF-8, but holds U+FFFD, the character that stands in for unreadable bytes, so it
    // could not be told from a damaged name once written down.
    for (const std::string& odd : {std::string(w.t / "home/Downloads/bad\xff.txt"),
                                  std::string(w.t / "home/Downloads/\xEF\xBF\xBD.txt")}) {
        auto ran = run_cleanup({"cleanup", "Test", {{good, 4, "x"}, {odd, 1, "x"}}, {}}, w.inputs(), w.recovery,
                               {.store = &w.store});
        ASSERT_FALSE(ran);
        EXPECT_TRUE(ran.error().text().starts_with("Nothing was removed: ")) << ran.error().text();
        // Converting the message again changes nothing, so the raw byte of the bad name did not
        // get into it.
        EXPECT_EQ(ran.error().text(), vusk_base::text::lossy_utf8(ran.error().text()));
        EXPECT_TRUE(vusk_test::exists(good));
    }
}

TEST(CleanupRun, AnItemThatCannotComeBackCarriesItsSentence) {
    World w;
    const auto a = w.t / "home/Downloads/a.txt";
    const auto b = w.t / "home/Downloads/b.txt";
    vusk_test::write_file(a, "a", 0644);
    vusk_test::write_file(b, "b", 0644);
    auto tx = w.run({{a, 1, "x"}, {b, 1, "x"}});
    ASSERT_EQ(tx.items[1].outcome, Outcome::held);
    std::filesystem::remove(*tx.items[1].held_at);  // its held copy removed by hand
    // One lost copy does not end the undo: the other item still returns. The lost one stays held
    // with its sentence, so the transaction as a whole may not count as restored.
    const auto result = restore(tx, w.recovery);
    EXPECT_EQ(result.restored, 1u);
    EXPECT_EQ(tx.items[0].outcome, Outcome::restored);
    EXPECT_EQ(tx.items[1].outcome, Outcome::held);
    EXPECT_EQ(tx.items[1].error.value_or(""), LEFT_RECOVERY);
    EXPECT_NE(tx.status, TxStatus::restored);
}

// Puts each path first to plan and then to a run with the same options, because the preview and
// the act have to agree on how a path is read.
TEST(CleanupRun, OddPathsAreJudgedAsTheRunActsOnThem) {
    World w;
    vusk_test::write_file(w.t / "home/Downloads/kept.txt", "kept");
    vusk_test::write_file(w.t / "home/Downloads/held/a.txt", "a");
    vusk_test::write_file(w.t / "home/Downloads/gone/b.txt", "b");
    // The length is given because the text contains a zero byte: 23 characters for
    // home/Downloads/kept.txt, the zero and the x make 25. Without it the string would end at the
    // zero and name the real kept.txt.
    const std::string nul = w.t / std::string("home/Downloads/kept.txt\0x", 25);
    struct Case {
        std::string path;
        PlanOptions options;
        Disposition disposition;
        Outcome outcome;
        std::string reason;  // empty: any
    };
    // The cases share one World and run in order. The first needs the folder `held` to be there,
    // so that its ".." would really lead to kept.txt, and the third then takes that folder away.
    const Case cases[] = {
        {w.t / "home/Downloads/held/../kept.txt", {}, Disposition::skip, Outcome::skipped, "Quindle could not read that path."},
        {nul, {}, Disposition::skip, Outcome::skipped, "Quindle could not read that path."},
        // A trailing "/" names the folder itself, whether it is to be held or deleted for good.
        {w.t / "home/Downloads/held/", {}, Disposition::hold, Outcome::held, ""},
        {w.t / "home/Downloads/gone//", {.permanent = true}, Disposition::remove, Outcome::removed, ""},
    };
    for (const auto& c : cases) {
        const auto planned = plan({{c.path, 1, "x"}}, w.inputs(c.options));
        ASSERT_EQ(planned.size(), 1u);
        EXPECT_EQ(planned[0].disposition, c.disposition) << c.path;
        if (!c.reason.empty()) {
            EXPECT_EQ(planned[0].reason, c.reason) << c.path;
        }
        const auto tx = w.run({{c.path, 1, "x"}}, {}, c.options);
        ASSERT_EQ(tx.items.size(), 1u);
        EXPECT_EQ(tx.items[0].outcome, c.outcome) << c.path << " " << tx.to_json();
        // An item skipped over its path does not make the run a failure, so the skipped cases end
        // as completed too.
        EXPECT_EQ(tx.status, TxStatus::completed) << c.path;
    }
    // Both refused paths lead to this file if read carelessly, one through ".." and the other by
    // stopping at the zero byte.
    EXPECT_EQ(vusk_test::read(w.t / "home/Downloads/kept.txt"), "kept");
    EXPECT_FALSE(vusk_test::exists(w.t / "home/Downloads/held"));
    EXPECT_FALSE(vusk_test::exists(w.t / "home/Downloads/gone"));
}

// An undo can die between moving a copy back and saving that it did. settle_restored looks at both
// places for each held item and marks as restored what is back at its path and gone from Recovery.
TEST(Repair, AnUndoStoppedMidwayIsSettledFromWhatIsBackInPlace) {
    World w;
    std::vector<PlanItem> items;
    for (int i = 0; i < 4; ++i) {
        const std::string p = w.t / ("home/Downloads/f" + std::to_string(i));
        vusk_test::write_file(p, "content " + std::to_string(i));
        items.push_back({p, 10, "x"});
    }
    const auto tx = w.run(items);
    ASSERT_EQ(tx.status, TxStatus::completed);
    // An undo killed after putting back two items: the record still says "held" for all four.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(rename_no_replace(*tx.items[i].held_at, tx.items[i].path));
    auto settled = tx;
    ASSERT_TRUE(settle_restored(settled, w.recovery));
    EXPECT_EQ(settled.items[0].outcome, Outcome::restored);
    EXPECT_EQ(settled.items[1].outcome, Outcome::restored);
    EXPECT_EQ(settled.items[2].outcome, Outcome::held);
    // The sum is brought down to the two items still held, so the space shown for Recovery does
    // not include what has already returned.
    EXPECT_EQ(settled.bytes_held, settled.items[2].bytes_done + settled.items[3].bytes_done);
    // Two copies are still in Recovery, so the transaction must not count as restored yet, or the
    // rest of the undo would no longer be offered.
    EXPECT_EQ(settled.status, TxStatus::completed);
    ASSERT_EQ(read_manifests(w.recovery.home_folder).size(), 1u);
    EXPECT_EQ(read_manifests(w.recovery.home_folder)[0], settled);
    auto again = settled;
    EXPECT_FALSE(settle_restored(again, w.recovery)) << "settling twice changes nothing";
    // The rest of the undo then works, and nothing is reported missing.
    const auto result = restore(settled, w.recovery);
    // Counts what this call brought back, so 2 and not 4: the settled items are passed over
    // without a complaint that their copies are missing.
    EXPECT_EQ(result.restored, 2u);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(settled.status, TxStatus::restored);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(vusk_test::read(w.t / ("home/Downloads/f" + std::to_string(i))), "content " + std::to_string(i));

    // A held copy that is gone while nothing is at its place stays held: that is no undo.
    auto lost = w.run({{w.t / "home/Downloads/f0", 10, "x"}});
    ASSERT_EQ(lost.items[0].outcome, Outcome::held);
    std::filesystem::remove(*lost.items[0].held_at);
    // Both places are empty, so there is no proof that the item came back. Marking it restored
    // would hide the loss; false says that the record was not changed.
    EXPECT_FALSE(settle_restored(lost, w.recovery));
    EXPECT_EQ(lost.items[0].outcome, Outcome::held);
}

// The user's road and the administrator's (root's helper over a fixture "system" root, started through a pkexec
// that runs it as this user) are one skeleton with two actors: each case below holds items on one road, then
// puts back or purges them through that road's actor and expects the same answer from both.
namespace {

namespace admin = vusk_core::engine::admin;

// The test parameter: the name becomes part of the test's name, the flag chooses the actor.
struct Road {
    std::string name;
    bool administrator = false;
};

// Hides the difference between the roads behind path, held and actor_for, so the cases below need
// no branches of their own, apart from the last, which may not assume that its item is held.
class TwoRoads : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        sys_ = w_.t / "system";
        std::filesystem::create_directories(sys_ + "/Library/Caches");
        if (!admin()) return;
        // Set here for this process and in the environment for the helper, which is a process of
        // its own and inherits the variable. Both have to name the same folder.
        vusk_core::platform::set_root("system", sys_);
        ::setenv("QUINDLE_TEST_ROOTS", ("{\"system\":\"" + sys_ + "\"}").c_str(), 1);
        // Replaces itself with the command it is given, arguments unchanged, so the helper starts
        // without any change of user.
        vusk_test::write_tool(w_.t / "pkexec", "exec \"$@\"\n");
        vusk_core::platform::set_tool_path("pkexec", w_.t / "pkexec");
        vusk_core::platform::set_helper_path(QUINDLE_ADMIN_HELPER);
    }
    // These settings belong to the whole test process, so left in place they would lead later
    // tests to the fixture root and the fake pkexec. The user's road set none of them and has
    // nothing to undo.
    void TearDown() override {
        if (!admin()) return;
        vusk_core::platform::set_helper_path("");
        vusk_core::platform::set_tool_path("pkexec", "/usr/bin/pkexec");
        ::unsetenv("QUINDLE_TEST_ROOTS");
        vusk_core::platform::set_root("system", "");
    }
    // Shares its name with the namespace alias. Inside the class admin() calls this, while
    // admin::remove still finds the namespace, because the lookup of a name before :: passes over
    // functions.
    bool admin() const { return GetParam().administrator; }

    // The place of the `i`th item named `name` on this road.
    std::string path(const std::string& name) const {
        return admin() ? sys_ + "/Library/Caches/com.x/" + name : std::string(w_.t / ("home/Downloads/" + name));
    }
    // Each name a file, all held on this road in one transaction, recorded in the store.
    Transaction held(const std::vector<std::string>& names) {
        std::vector<PlanItem> items;
        for (const auto& n : names) {
            vusk_test::write_file(path(n), "content of " + n);
            items.push_back({path(n), 10, "Caches"});
        }
        // World::run adds the store by itself; the administrator's road goes through another
        // function, so the same store has to be put into its hooks by hand for undo_stored to find
        // the record.
        if (!admin()) return w_.run(items);
        RunHooks hooks;
        hooks.store = &w_.store;
        auto tx = admin::remove("Foo", items, vusk_core::protect::Context::for_current_user(), w_.recovery, hooks);
        EXPECT_TRUE(tx) << tx.error().text();
        return tx ? std::move(*tx) : Transaction{};
    }
    // The actor that puts back and purges on this road.
    ActorFor actor_for() const {
        // An empty ActorFor means the user's own steps. On the other road an actor is built for
        // each transaction and refers to this fixture's Recovery, so it must not outlive the
        // fixture.
        if (!admin()) return {};
        return [this](const Transaction& tx) { return admin::root_actor(tx, w_.recovery); };
    }
    // The Recovery folder holding this road's copies, and what stands for their disk.
    std::string base_of(const Transaction& tx) const {
        // Three steps up from a copy: base/id/0/report.pdf gives base/id/0, then base/id, then
        // base. It needs a first item that is held, since held_at is read without a check.
        return std::string(vusk_base::path::parent_of(
            vusk_base::path::parent_of(vusk_base::path::parent_of(*tx.items[0].held_at))));
    }

    World w_;
    std::string sys_;
};

std::vector<std::string> names(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("f" + std::to_string(i) + ".txt");
    return out;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Roads, TwoRoads, ::testing::Values(Road{"user", false}, Road{"administrator", true}),
                         [](const auto& info) { return info.param.name; });

// The new file at the old place must not be overwritten, so the copy returns beside it. The
// addition goes before the extension, report (restored).pdf, so the file keeps its type.
TEST_P(TwoRoads, APlaceTakenAgainGetsTheFreeNameBesideIt) {
    auto tx = held({"report.pdf"});
    ASSERT_EQ(tx.items[0].outcome, Outcome::held) << tx.to_json();
    vusk_test::write_file(path("report.pdf"), "someone else's");
    // Works from the store by id, unlike restore, which is handed the transaction. It therefore
    // also tests that the run's record was stored completely enough to undo from.
    const auto undone = undo_stored(w_.store, w_.recovery, tx.id, actor_for());
    ASSERT_TRUE(undone) << undone.error().text();
    EXPECT_EQ(undone->items[0].outcome, Outcome::restored);
    EXPECT_EQ(undone->items[0].error, "Its place was taken, so it was put back as report (restored).pdf.");
    EXPECT_EQ(vusk_test::read(path("report (restored).pdf")), "content of report.pdf");
    EXPECT_EQ(vusk_test::read(path("report.pdf")), "someone else's");
    EXPECT_EQ(undone->status, TxStatus::restored);
}

// A line break is allowed in a Linux file name but would tear a message in two. The path is kept
// raw for the work on disk and made printable only in the answer.
TEST_P(TwoRoads, AProblemNamesThePathPrintable) {
    auto tx = held({"line\nbreak.txt", "other.txt"});
    ASSERT_EQ(tx.items[0].outcome, Outcome::held) << tx.to_json();
    // The first copy vanished from Recovery: the other still comes back, and this one keeps its sentence.
    std::filesystem::remove(*tx.items[0].held_at);
    // Counts as a success because other.txt came back. The second undo finds nothing left that can
    // return, and only then is the same sentence given as an error.
    const auto left = undo_stored(w_.store, w_.recovery, tx.id, actor_for());
    ASSERT_TRUE(left) << left.error().text();
    EXPECT_EQ(left->items[0].outcome, Outcome::held);
    EXPECT_EQ(left->items[0].error, LEFT_RECOVERY);
    // Nothing came back: the answer shows the odd name as text on one line.
    const auto none = undo_stored(w_.store, w_.recovery, tx.id, actor_for());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), vusk_base::text::printable(path("line\nbreak.txt")) + ": " + std::string(LEFT_RECOVERY));
    EXPECT_EQ(none.error().text().find('\n'), std::string::npos);
}

// The whole Recovery folder is missing here, not a single copy as in the case before. That is read
// as a drive that is away, so the sentence differs and the item stays held for a later try.
TEST_P(TwoRoads, ADriveThatIsAwaySaysSo) {
    auto away = held({"film.mov"});
    ASSERT_EQ(away.items[0].outcome, Outcome::held) << away.to_json();
    // Its whole Recovery folder gone, as on a drive that is not connected.
    std::filesystem::remove_all(base_of(away));
    const auto refused = undo_stored(w_.store, w_.recovery, away.id, actor_for());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), path("film.mov") + ": " + std::string(NOT_CONNECTED));
    EXPECT_EQ(w_.store.load(away.id)->items[0].outcome, Outcome::held) << "waits for the drive";
}

TEST_P(TwoRoads, AnUndoSavesItsProgressAtTheRunsCadence) {
    auto tx = held(names(30));
    ASSERT_EQ(tx.bytes_held > 0, true) << tx.to_json();
    std::vector<std::size_t> changes;  // how many items each progress save names restored
    // The callback is set after the hold, so the run's own save at 25 items is not counted among
    // these.
    w_.store.on_change = [&](const Transaction& t, std::string_view) {
        changes.push_back(static_cast<std::size_t>(std::count_if(
            t.items.begin(), t.items.end(), [](const TxItem& item) { return item.outcome == Outcome::restored; })));
        // What the record says is back is back.
        for (const auto& item : t.items)
            if (item.outcome == Outcome::restored) EXPECT_TRUE(vusk_test::exists(item.path)) << item.path;
        return true;
    };
    const auto undone = undo_stored(w_.store, w_.recovery, tx.id, actor_for());
    ASSERT_TRUE(undone) << undone.error().text();
    // One progress save for 30 items, made when 25 were back. The last five are covered by the
    // final record, which does not come through on_change.
    EXPECT_EQ(changes, std::vector<std::size_t>{25});
    EXPECT_EQ(undone->status, TxStatus::restored);
    for (const auto& n : names(30)) EXPECT_EQ(vusk_test::read(path(n)), "content of " + n);
}

// The order matters if the purge is cut short: a copy still on disk but recorded as purged is only
// wasted space, while one recorded as held and already deleted would promise an undo that cannot
// work.
TEST_P(TwoRoads, APurgeRecordsEachBatchBeforeItsCopiesGo) {
    auto tx = held(names(30));
    ASSERT_EQ(tx.items[29].outcome, Outcome::held) << tx.to_json();
    std::size_t batches = 0;
    w_.store.on_change = [&](const Transaction& t, std::string_view) {
        ++batches;
        // One purged item whose copy still exists is enough. At the second batch the first 25 are
        // already gone, so it has to be one of the items 25 to 29; finding none means the copies
        // went before the save.
        for (const auto& item : t.items)
            if (item.outcome == Outcome::purged && vusk_test::exists(*item.held_at)) return true;
        ADD_FAILURE() << "a batch recorded after its copies went";
        return true;
    };
    const auto purged = purge_stored(w_.store, w_.recovery, {tx.id}, actor_for());
    EXPECT_FALSE(purged.unrecorded);
    // Thirty items in batches of 25 and 5.
    EXPECT_EQ(batches, 2u);
    const auto after = w_.store.load(tx.id);
    for (const auto& item : after->items) {
        EXPECT_EQ(item.outcome, Outcome::purged);
        EXPECT_FALSE(vusk_test::exists(*item.held_at));
    }
    EXPECT_EQ(after->bytes_held, 0u);
    EXPECT_GT(purged.bytes, 0u);
}

// A leftover folder with something mounted inside it is left whole on both roads: root's helper never moves the
// mount into its place, where emptying Recovery could then only fail on it.
TEST_P(TwoRoads, AFolderWithAMountInsideIsLeftInPlace) {
    // Mounted into the folder below, so that a removal or move that reached through the mount
    // would show in this file.
    vusk_test::write_file(w_.t / "elsewhere/precious.txt", "precious");
    vusk_test::write_file(path("box/own.txt"), "own");
    if (!vusk_test::mount_bind(w_.t / "elsewhere", path("box/volume"))) GTEST_SKIP() << "mounting is not permitted here";
    const vusk_test::Unmount unmount{path("box/volume")};
    std::vector<PlanItem> items{{path("box"), 10, "Caches"}};
    RunHooks hooks;
    hooks.store = &w_.store;
    // Both roads act on the same single folder and end up in the same store. The result is used
    // without the check in held, because the outcome expected here is a failed item, not a refused
    // run.
    const auto tx = admin() ? *admin::remove("Foo", items, vusk_core::protect::Context::for_current_user(), w_.recovery, hooks)
                            : w_.run(items, {}, {true, false});
    ASSERT_EQ(tx.items.size(), 1u);
    // Had it moved, its mount would be at the held place now: undone there too.
    if (tx.items[0].held_at) ::umount2((*tx.items[0].held_at + "/volume").c_str(), MNT_DETACH);
    EXPECT_EQ(tx.items[0].outcome, Outcome::failed) << tx.to_json();
    EXPECT_EQ(tx.items[0].error.value_or(""), MOUNT_INSIDE);
    // Checked beside the mounted file, because a removal that stopped only on meeting the mount
    // could already have deleted what lay next to it.
    EXPECT_EQ(vusk_test::read(path("box/own.txt")), "own");
    EXPECT_EQ(vusk_test::read(path("box/volume/precious.txt")), "precious");
}
