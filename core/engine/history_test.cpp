#include <vusk_core/engine.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <signal.h>
#include <sys/wait.h>

#include <vusk_base/fs/atomic_write.hpp>

#include "test_support.hpp"

using namespace vusk_core::engine;
using vusk_test::TempDir;

namespace {

// A transaction of `recovery`'s data folder, stopped mid-run: item 0 held in `base`, item 1 not reached.
Transaction mid_run(const TempDir& t, const Recovery& recovery, const std::string& base, const std::string& id) {
    Transaction tx;
    tx.id = id;
    tx.module = "cleanup";
    tx.status = TxStatus::cleaning;
    tx.started_at = 100;
    for (int i = 0; i < 2; ++i) {
        const std::string path = t / ("vol/" + id + "-" + std::to_string(i));
        vusk_test::write_file(path, id + " content " + std::to_string(i), 0640);
        tx.items.push_back({path, "x", 10, Disposition::hold, Outcome::pending, 0,
                            base + "/" + id + "/" + std::to_string(i) + "/" + id + "-" + std::to_string(i),
                            std::nullopt, "Held in Recovery so it can be put back."});
    }
    EXPECT_TRUE(write_manifests_in(tx, recovery, true));
    std::filesystem::create_directories(std::filesystem::path(*tx.items[0].held_at).parent_path());
    std::filesystem::rename(tx.items[0].path, *tx.items[0].held_at);
    tx.items[0].outcome = Outcome::held;
    return tx;
}

// A user's home and the program's data folder inside `t`.
vusk_core::protect::Context context_in(const TempDir& t) {
    vusk_core::protect::Context ctx;
    ctx.home = t / "home";
    ctx.app = "/nonexistent/Quindle.app";
    ctx.own_data = {t / "data"};
    ctx.volume_roots = {"/"};
    return ctx;
}

}  // namespace

// Two data folders of one user share a volume's Recovery folder. The start-up repair of one rebuilds and settles
// its own interrupted record from the shared manifests and leaves the other's running transaction, and manifests
// nobody marked, exactly as they were.
TEST(StartUpRepair, TakesOnlyItsOwnManifestsFromASharedRecoveryFolder) {
    TempDir t;
    const auto mine = Recovery::for_data_folder(t / "data-a");
    const auto theirs = Recovery::for_data_folder(t / "data-b");
    Recovery unmarked = mine;
    unmarked.owner.clear();
    const std::string base = t / ("vol/" + std::string(vusk_core::protect::VOLUME_RECOVERY) + "/" +
                                  std::to_string(mine.uid));
    std::filesystem::create_directories(t / "vol");
    const auto own = mid_run(t, mine, base, "tx-a1");
    const auto other = mid_run(t, theirs, base, "tx-b1");
    const auto old = mid_run(t, unmarked, base, "tx-c1");
    const auto other_manifest = vusk_test::read(base + "/tx-b1/manifest.json");
    const auto old_manifest = vusk_test::read(base + "/tx-c1/manifest.json");

    vusk_test::MemoryStore store;
    repair_at_start(store, mine, {base, t / "nowhere"}, {});

    ASSERT_EQ(store.bodies.size(), 1u);
    const auto repaired = store.load("tx-a1");
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->status, TxStatus::partial);
    EXPECT_TRUE(repaired->interrupted);
    EXPECT_EQ(repaired->items[0].outcome, Outcome::held);
    EXPECT_EQ(repaired->items[1].outcome, Outcome::pending);
    EXPECT_EQ(repaired->items[1].error, std::string(NOT_REACHED));
    EXPECT_EQ(vusk_test::read(*own.items[0].held_at), "tx-a1 content 0");
    // Nothing of the other data folder's, nor of the unmarked one's, was touched.
    EXPECT_EQ(vusk_test::read(base + "/tx-b1/manifest.json"), other_manifest);
    EXPECT_EQ(vusk_test::read(base + "/tx-c1/manifest.json"), old_manifest);
    EXPECT_EQ(vusk_test::read(*other.items[0].held_at), "tx-b1 content 0");
    EXPECT_EQ(vusk_test::read(*old.items[0].held_at), "tx-c1 content 0");
    EXPECT_EQ(vusk_test::read(other.items[1].path), "tx-b1 content 1");

    // The other data folder's own start then finds its record, and undo from there brings its file back.
    vusk_test::MemoryStore their_store;
    repair_at_start(their_store, theirs, {base}, {});
    ASSERT_TRUE(their_store.has("tx-b1"));
    EXPECT_FALSE(their_store.has("tx-a1"));
    const auto undone = undo_stored(their_store, theirs, "tx-b1", {});
    ASSERT_TRUE(undone) << undone.error().text();
    EXPECT_EQ(vusk_test::read(other.items[0].path), "tx-b1 content 0");
}

// A manifest in a volume's shared Recovery folder is taken only where nobody but its owner could have written it
// or what leads to it: the folders on its way and the file itself the user's (root's for root's place), none
// writable by group or others (the shared folder sticky when it is). Anything else is skipped, named in the log
// and never acted on; a FIFO in the manifest's place never blocks the start.
TEST(StartUpRepair, TakesNoManifestThatAnotherUserCouldHaveWritten) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const std::string& shared, const std::string& base, const std::string& tx)> change;
        bool taken;
    };
    const auto own = [](const std::string& p, uid_t uid) { ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p; };
    const auto mode = [](const std::string& p, mode_t m) { ASSERT_EQ(::chmod(p.c_str(), m), 0) << p; };
    const std::vector<Case> cases{
        {"as made", [](auto&, auto&, auto&) {}, true},
        {"the base is another user's", [&](auto&, auto& base, auto&) { own(base, 4321); }, false},
        {"the transaction folder is another user's", [&](auto&, auto&, auto& tx) { own(tx, 4321); }, false},
        {"the manifest is another user's", [&](auto&, auto&, auto& tx) { own(tx + "/manifest.json", 4321); }, false},
        {"others may write the manifest", [&](auto&, auto&, auto& tx) { mode(tx + "/manifest.json", 0666); }, false},
        {"the group may write the transaction folder", [&](auto&, auto&, auto& tx) { mode(tx, 0770); }, false},
        {"others may write the base", [&](auto&, auto& base, auto&) { mode(base, 0707); }, false},
        {"the shared folder is another user's", [&](auto& shared, auto&, auto&) { own(shared, 4321); }, false},
        {"the shared folder is writable and not sticky", [&](auto& shared, auto&, auto&) { mode(shared, 0777); }, false},
        {"the manifest is a FIFO",
         [](auto&, auto&, auto& tx) {
             fs::remove(tx + "/manifest.json");
             ASSERT_EQ(::mkfifo((tx + "/manifest.json").c_str(), 0600), 0);
         },
         false},
        {"the manifest is too large",
         [](auto&, auto&, auto& tx) {
             ASSERT_EQ(::truncate((tx + "/manifest.json").c_str(), static_cast<off_t>(MANIFEST_MAX_BYTES) + 1), 0);
         },
         false},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const auto mine = Recovery::for_data_folder(t / "data");
        fs::create_directories(t / "vol");
        const std::string shared = t / ("vol/" + std::string(vusk_core::protect::VOLUME_RECOVERY));
        const std::string base = shared + "/" + std::to_string(mine.uid);
        (void)mid_run(t, mine, base, "tx-a1");
        c.change(shared, base, base + "/tx-a1");
        std::vector<std::string> notes;
        vusk_test::MemoryStore store;
        repair_at_start(store, mine, {base}, [&](const std::string& line) { notes.push_back(line); });
        EXPECT_EQ(store.has("tx-a1"), c.taken);
        bool named = false;
        for (const auto& line : notes) named = named || line.starts_with("skipped the manifest ");
        EXPECT_EQ(named, !c.taken);
    }
}

// While root's helper still moves the items of a record (it holds the lock of their transaction folder in root's
// place), the start-up repair leaves the record as it is; once the helper is done, the next start settles it.
TEST(StartUpRepair, LeavesARecordAloneWhileRootsHelperStillMovesItsItems) {
    TempDir t;
    const auto mine = Recovery::for_data_folder(t / "data");
    std::filesystem::create_directories(t / "vol");
    const std::string base = t / ("vol/" + std::string(vusk_core::protect::VOLUME_RECOVERY) + "/0");
    std::filesystem::create_directories(base);
    auto tx = mid_run(t, Recovery::for_system(), base, "tx-a1");
    tx.items[0].outcome = Outcome::pending;  // the record as stored before the helper began
    vusk_test::MemoryStore store;
    ASSERT_TRUE(store.save(tx));

    const int folder = ::open((base + "/tx-a1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    std::vector<std::string> notes;
    repair_at_start(store, mine, {}, [&](const std::string& line) { notes.push_back(line); });
    EXPECT_EQ(store.load("tx-a1")->status, TxStatus::cleaning);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].find("still moving") != std::string::npos) << notes[0];

    ::close(folder);
    repair_at_start(store, mine, {}, {});
    const auto settled = store.load("tx-a1");
    EXPECT_EQ(settled->status, TxStatus::partial);
    EXPECT_EQ(settled->items[0].outcome, Outcome::held);
    EXPECT_EQ(settled->items[1].outcome, Outcome::pending);
}

// Root's helper deletes the copies of a purge first and records after, in root's manifest only: a stop of the
// program leaves "held" for copies gone from root's place. The start-up repair marks those purged by looking; it
// deletes nothing of root's place and concludes nothing from a place that is not one of ours.
TEST(StartUpRepair, SettlesAStoppedPurgeOfRootsPlaceByLookingOnly) {
    namespace fs = std::filesystem;
    TempDir t;
    auto mine = Recovery::for_data_folder(t / "data");
    mine.uid = 4321;  // a user's, so root's place is not the user's own layout
    const std::string base = t / ("vol/" + std::string(vusk_core::protect::VOLUME_RECOVERY) + "/0");
    Transaction tx;
    tx.id = "tx-a1";
    tx.module = "applications";
    tx.status = TxStatus::completed;
    tx.started_at = 100;
    tx.completed_at = 101;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "c" + std::to_string(i);
        const std::string path = t / ("vol/Library/Caches/" + name);
        // Item 4 names a place that is none of ours.
        const std::string held = (i == 4 ? std::string(t / "elsewhere") : base) + "/tx-a1/" + std::to_string(i) + "/" + name;
        vusk_test::write_file(path, "leftover " + std::to_string(i), 0600);
        fs::create_directories(fs::path(held).parent_path());
        fs::rename(path, held);
        tx.items.push_back({path, "Caches", 10, Disposition::hold, Outcome::held, 10, held, std::nullopt, ""});
        tx.bytes_held += 10;
    }
    // Recorded as purged before root's helper reached it: root's copy is still there, and never ours to delete.
    tx.items[5].outcome = Outcome::purged;
    tx.bytes_held -= 10;
    vusk_test::MemoryStore store;
    ASSERT_TRUE(store.save(tx));
    // Root's helper deleted items 0 and 1 before the stop; item 3 is back at its place; item 4's copy is gone.
    for (const int i : {0, 1, 3, 4}) fs::remove(*tx.items[i].held_at);
    vusk_test::write_file(tx.items[3].path, "put back", 0600);

    std::vector<std::string> notes;
    repair_at_start(store, mine, {}, [&](const std::string& line) { notes.push_back(line); });
    const auto settled = store.load("tx-a1");
    ASSERT_TRUE(settled);
    const Outcome expected[] = {Outcome::purged, Outcome::purged,   Outcome::held,
                                Outcome::restored, Outcome::held, Outcome::held};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(settled->items[i].outcome, expected[i]) << "item " << i;
    EXPECT_EQ(settled->items[0].error.value_or(""), ALREADY_LEFT);
    EXPECT_EQ(settled->bytes_held, 30u);
    EXPECT_EQ(vusk_test::read(*tx.items[2].held_at), "leftover 2");
    EXPECT_EQ(vusk_test::read(*tx.items[5].held_at), "leftover 5");
    EXPECT_NE(std::find(notes.begin(), notes.end(), "finished the interrupted purge of tx-a1"), notes.end());
}

// The undo's progress saves append what changed: the record reads back as it stood at each of them.
TEST(UndoStored, ProgressSavesAreTheRecordsOwnBytesAndARunningCleanIsRefused) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    const auto ctx = context_in(t);
    std::vector<PlanItem> items;
    for (int i = 0; i < 60; ++i) {
        const std::string p = t / ("home/Downloads/f" + std::to_string(i));
        vusk_test::write_file(p, "data " + std::to_string(i), 0600);
        items.push_back({p, 4, "x"});
    }
    const std::vector<std::string> bundles;
    const vusk_core::knowledge::RunningApps running;
    vusk_test::MemoryStore store;
    const auto ran = run_cleanup({"cleanup", "Test", items, {}}, {ctx, {}, bundles, running, ctx.home}, recovery,
                                 {.store = &store});
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->tx.status, TxStatus::completed);

    std::size_t puts = 0, changes = 0;
    store.on_put = [&](const Transaction& tx, std::string_view body) {
        ++puts;
        EXPECT_EQ(body, tx.to_json()) << "put " << puts;
        return true;
    };
    // Each progress save appends the items looked at since the last one, and the record then reads back as it
    // stands.
    store.on_change = [&](const Transaction& tx, std::string_view change) {
        ++changes;
        auto appended = store.changes[tx.id];
        appended.emplace_back(change);
        EXPECT_EQ(read_stored(store.bodies.at(tx.id), appended), tx) << "change " << changes;
        EXPECT_EQ(change.find(tx.items[changes == 1 ? 25 : 0].path + "\""), std::string::npos) << change;
        return true;
    };
    {
        TxLock running_clean(ran->tx.id);
        running_clean.mark_running();
        const auto refused = undo_stored(store, recovery, ran->tx.id, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), STILL_RUNNING);
    }
    EXPECT_EQ(undo_stored(store, recovery, "tx-none", {}).error().text(), NOT_IN_HISTORY);
    const auto undone = undo_stored(store, recovery, ran->tx.id, {});
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->status, TxStatus::restored);
    EXPECT_EQ(changes, 2u);  // after the 25th and the 50th item put back
    EXPECT_EQ(puts, 1u);     // and the whole record at the end
    EXPECT_EQ(store.load(ran->tx.id), *undone);
    for (const auto& item : items) EXPECT_TRUE(vusk_test::exists(item.path)) << item.path;
}

// The run's tail comes before "done": a cleanup.log line per handled item and the tree told of each path taken,
// then "done" carrying the revision read after them.
TEST(RunTail, LogAndTreeUpdateComeBeforeDoneWhichCarriesTheRevision) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    const auto ctx = context_in(t);
    const std::string a = t / "home/Downloads/a", b = t / "home/Downloads/b";
    vusk_test::write_file(a, "a");
    vusk_test::write_file(b, "b");
    const std::vector<std::string> bundles;
    const vusk_core::knowledge::RunningApps running;
    std::vector<std::string> events;
    std::uint64_t revision = 7;
    RunHooks hooks;
    hooks.logs_folder = t / "logs";
    hooks.send = [&](const std::string& m) {
        if (m.starts_with(R"({"event":"done")")) events.push_back(m.substr(m.rfind(',')));
    };
    hooks.taken_out = [&](const std::string& path) {
        events.push_back(path);
        ++revision;
    };
    hooks.revision = [&]() -> std::optional<std::uint64_t> { return revision; };
    vusk_test::MemoryStore store;
    hooks.store = &store;
    const auto ran = run_cleanup({"cleanup", "Test", {{a, 1, "x"}, {b, 1, "x"}, {t / "home/gone", 1, "x"}}, {}},
                                 {ctx, {}, bundles, running, ctx.home}, recovery, hooks);
    ASSERT_TRUE(ran);
    const std::vector<std::string> want = {a, b, R"(,"revision":9})"};
    EXPECT_EQ(events, want);
    const auto log = vusk_test::read(t / "logs/cleanup.log");
    EXPECT_NE(log.find("\theld\t"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

namespace {

// A completed clean of `n` files, each held in Recovery, stored in `store`.
Transaction held_clean(const TempDir& t, const Recovery& recovery, vusk_test::MemoryStore& store, int n) {
    const auto ctx = context_in(t);
    std::vector<PlanItem> items;
    for (int i = 0; i < n; ++i) {
        const std::string p = t / ("home/Downloads/d" + std::to_string(i / 10) + "/f" + std::to_string(i));
        vusk_test::write_file(p, "data " + std::to_string(i), 0600);
        items.push_back({p, 4, "x"});
    }
    const std::vector<std::string> bundles;
    const vusk_core::knowledge::RunningApps running;
    auto ran = run_cleanup({"cleanup", "Test", items, {}}, {ctx, {}, bundles, running, ctx.home}, recovery,
                           {.store = &store});
    EXPECT_TRUE(ran);
    EXPECT_EQ(ran->tx.status, TxStatus::completed);
    return std::move(ran->tx);
}

// Every item of the record against the disk: "held" has its copy and not its place, "purged" has neither, and
// "restored" is back at its place. The number that disagree.
std::size_t contradictions(const Transaction& tx) {
    std::size_t wrong = 0;
    for (const auto& item : tx.items) {
        const bool copy = item.held_at && vusk_test::exists(*item.held_at);
        const bool here = vusk_test::exists(item.path);
        if (item.outcome == Outcome::held) wrong += !copy || here;
        else if (item.outcome == Outcome::purged) wrong += copy || here;
        else if (item.outcome == Outcome::restored) wrong += copy || !here;
        else ++wrong;
    }
    return wrong;
}

}  // namespace

// A purge killed at any of its records (just before a batch's record is stored, or just after) leaves a record
// the start-up repair settles to agree with the disk; undo then brings back exactly what is still held and never
// answers a purged item as put back.
TEST(PurgeStored, APurgeKilledMidwayIsSettledAtTheNextStartAndUndoNeverClaimsWhatWent) {
    struct Case {
        int change;    // the record write the kill comes at
        bool stored;   // after it was stored (the batch's copies not yet deleted), else just before
    };
    for (const auto& c : {Case{1, true}, Case{2, false}, Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE("change " + std::to_string(c.change) + (c.stored ? " stored" : " not stored"));
        TempDir t;
        const auto recovery = Recovery::for_data_folder(t / "data");
        vusk_test::MemoryStore store;
        const auto ran = held_clean(t, recovery, store, 60);
        const std::string kept = t / "kept.json";
        (void)vusk_base::fs::write_atomic(kept, kept + ".tmp", store.bodies.at(ran.id));
        const pid_t child = ::fork();
        if (child == 0) {
            int changes = 0;
            store.on_change = [&](const Transaction& tx, std::string_view change) {
                if (++changes == c.change && !c.stored) ::raise(SIGKILL);
                auto all = store.changes[tx.id];
                all.emplace_back(change);
                (void)vusk_base::fs::write_atomic(kept, kept + ".tmp", read_stored(store.bodies.at(tx.id), all)->to_json());
                if (changes == c.change) ::raise(SIGKILL);
                return true;
            };
            (void)empty_stored(store, recovery, std::nullopt, true, {});
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;

        vusk_test::MemoryStore after;
        ASSERT_TRUE(after.put(ran, vusk_test::read(kept)));
        const auto killed = after.load(ran.id);
        ASSERT_TRUE(killed);
        std::size_t purged = 0;
        for (const auto& item : killed->items) purged += item.outcome == Outcome::purged;
        EXPECT_EQ(purged, static_cast<std::size_t>(25 * (c.change - (c.stored ? 0 : 1))));
        repair_at_start(after, recovery, {}, {});
        const auto settled = after.load(ran.id);
        ASSERT_TRUE(settled);
        EXPECT_EQ(contradictions(*settled), 0u) << settled->to_json();
        std::uint64_t held = 0;
        for (const auto& item : settled->items)
            if (item.outcome == Outcome::held) held += item.bytes_done;
        EXPECT_EQ(settled->bytes_held, held);

        const auto undone = undo_stored(after, recovery, ran.id, {});
        ASSERT_TRUE(undone) << undone.error().text();
        EXPECT_EQ(contradictions(*undone), 0u) << undone->to_json();
        for (const auto& item : undone->items)
            EXPECT_TRUE(item.outcome == Outcome::restored || item.outcome == Outcome::purged) << item.path;
    }
}

// A store from before purges were recorded as they went: a purge killed after deleting copies left them "held".
// The start-up repair finds them gone and says so; an undo with nothing left is refused, never answered as done.
TEST(PurgeStored, HeldCopiesAPurgeDeletedWithoutRecordAreSettledAndUndoRefusesWhenNoneIsLeft) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    vusk_test::MemoryStore store;
    const auto ran = held_clean(t, recovery, store, 4);
    for (std::size_t i = 0; i < 2; ++i) std::filesystem::remove_all(*ran.items[i].held_at);
    repair_at_start(store, recovery, {}, {});
    auto settled = store.load(ran.id);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->items[0].outcome, Outcome::purged);
    EXPECT_EQ(settled->items[0].error.value_or(""), ALREADY_LEFT);
    EXPECT_EQ(settled->items[2].outcome, Outcome::held);
    EXPECT_EQ(contradictions(*settled), 0u) << settled->to_json();
    EXPECT_EQ(settled->bytes_held, settled->items[2].bytes_done + settled->items[3].bytes_done);

    // The rest goes too; then an undo has nothing to bring back and says why.
    for (std::size_t i = 2; i < 4; ++i) std::filesystem::remove_all(*ran.items[i].held_at);
    repair_at_start(store, recovery, {}, {});
    const auto refused = undo_stored(store, recovery, ran.id, {});
    ASSERT_FALSE(refused) << refused->to_json();
    EXPECT_EQ(refused.error().text(), EMPTIED_FROM_RECOVERY);
    EXPECT_EQ(store.load(ran.id)->status, TxStatus::completed);
}

// One id named 10,000 times is purged once: its record read and saved once, its bytes counted once.
TEST(PurgeStored, AnIdNamedManyTimesIsPurgedOnce) {
    TempDir t;
    const auto recovery = Recovery::for_data_folder(t / "data");
    vusk_test::MemoryStore store;
    const auto ran = held_clean(t, recovery, store, 30);
    int puts = 0;
    store.on_put = [&](const Transaction&, std::string_view) { return ++puts, true; };
    const std::vector<std::string> ids(10000, ran.id);
    EXPECT_EQ(purge_stored(store, recovery, ids, {}).bytes, ran.bytes_held);
    EXPECT_EQ(puts, 1);
    EXPECT_EQ(status_of(*store.newest(10)).items, 0u);
}

// A record of an emptying that finds the disk full is given the reserve's room once and tried again; a failure of
// another kind, or without a reserve, stops the purge before anything goes, as it always did. The room the purge
// made holds the reserve again.
TEST(PurgeStored, ARecordThatFindsTheDiskFullIsGivenTheReserveOnceAndNothingGoesUnrecorded) {
    struct Case {
        std::string name;
        bool full;           // the store says its disk is full
        bool stays_full;     // and the reserve's room does not cure it
        bool with_reserve;   // the pass is given a reserve (made before it)
        std::vector<bool> reserve_seen;  // whether the reserve was there at each record written
        bool all_purged;
    };
    const std::vector<Case> cases = {
        {"full, the reserve's room suffices", true, false, true, {true, false, false, false}, true},
        {"full even without the reserve", true, true, true, {true, false}, false},
        {"full, no reserve given", true, false, false, {false}, false},
        {"another failure", false, true, true, {true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const auto recovery = Recovery::for_data_folder(t / "data");
        vusk_test::MemoryStore store;
        const auto ran = held_clean(t, recovery, store, 60);
        const Reserve reserve(t / "data", 64 << 10);
        if (c.with_reserve) ASSERT_TRUE(reserve.make());
        std::vector<bool> seen;
        store.on_change = [&](const Transaction&, std::string_view) {
            const bool there = reserve.held() > 0;
            seen.push_back(there);
            store.full = c.full;
            // A disk whose only room is what the reserve gives back.
            return !(c.stays_full || !c.with_reserve || there);
        };
        const auto purged = purge_stored(store, recovery, {ran.id}, {}, c.with_reserve ? &reserve : nullptr);
        EXPECT_EQ(seen, c.reserve_seen);
        const auto after = store.load(ran.id);
        ASSERT_TRUE(after);
        EXPECT_EQ(contradictions(*after), 0u) << after->to_json();
        EXPECT_EQ(purged.unrecorded, !c.all_purged);
        EXPECT_EQ(purged.full, !c.all_purged && c.full);
        EXPECT_EQ(purged.bytes, c.all_purged ? ran.bytes_held : 0u);
        EXPECT_EQ(status_of({*after}).items, c.all_purged ? 0u : 60u);
        EXPECT_EQ(reserve.held() >= (64u << 10), c.with_reserve) << "made again where there is room";
    }
}

// The reserve is real blocks of our own file, made only where the disk keeps as much free beside it; whatever
// else holds its name is neither filled nor given up.
TEST(Reserve, IsAllocatedOnlyWithRoomBesideItAndNeverTakesWhatIsNotOurFile) {
    TempDir t;
    const std::string data = t / "data";
    std::filesystem::create_directories(data);
    const Reserve reserve(data, 1 << 20);
    EXPECT_EQ(reserve.held(), 0u);
    ASSERT_TRUE(reserve.make());
    EXPECT_GE(reserve.held(), 1u << 20) << "allocated, not sparse";
    EXPECT_EQ(vusk_test::mode_of(data + "/" + std::string(RESERVE_FILE)), 0600u);
    EXPECT_TRUE(reserve.make()) << "a whole reserve is left as it is";
    EXPECT_TRUE(reserve.release());
    EXPECT_FALSE(vusk_test::exists(data + "/" + std::string(RESERVE_FILE)));
    EXPECT_FALSE(reserve.release()) << "nothing left to give";
    // A sparse file of the right size is filled in.
    vusk_test::write_file(data + "/" + std::string(RESERVE_FILE), "", 0600);
    ASSERT_EQ(::truncate((data + "/" + std::string(RESERVE_FILE)).c_str(), 1 << 20), 0);
    ASSERT_TRUE(reserve.make());
    EXPECT_GE(reserve.held(), 1u << 20);
    // No room for it beside what the disk keeps free: none is made.
    struct statvfs vfs{};
    ASSERT_EQ(::statvfs(data.c_str(), &vfs), 0);
    const Reserve too_large(t / "other", static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize);
    std::filesystem::create_directories(t / "other");
    EXPECT_FALSE(too_large.make());
    EXPECT_FALSE(vusk_test::exists(t / "other/" + std::string(RESERVE_FILE)));
    // A link or a folder under the name is left alone, and so is what a link points to.
    const std::string target = t / "target";
    vusk_test::write_file(target, "keep");
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a folder");
        const std::string at = t / (link ? "linked" : "foldered");
        std::filesystem::create_directories(at);
        if (link) std::filesystem::create_symlink(target, at + "/" + std::string(RESERVE_FILE));
        else std::filesystem::create_directories(at + "/" + std::string(RESERVE_FILE));
        const Reserve odd(at, 1 << 20);
        EXPECT_FALSE(odd.make());
        EXPECT_FALSE(odd.release());
        EXPECT_EQ(odd.held(), 0u);
        EXPECT_TRUE(vusk_test::exists(at + "/" + std::string(RESERVE_FILE)));
    }
    EXPECT_EQ(vusk_test::read(target), "keep");
}

namespace {

// A store whose records are also written to a file on the data disk, each with the room a database's log takes
// for it (48 KiB), so a full disk refuses them.
void keep_on_disk(vusk_test::MemoryStore& store, const std::string& file) {
    const auto write = [&store, file](std::string_view record) {
        const std::string bytes = std::string(record) + std::string(48 << 10, ' ');
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) ::close(fd);
        store.full = !written;
        return written;
    };
    store.on_put = [write](const Transaction&, std::string_view body) { return write(body); };
    store.on_change = [write](const Transaction&, std::string_view change) { return write(change); };
}

void fill(const std::string& at) {
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

}  // namespace

// The data disk (a small tmpfs) fills up after a clean. The undo's record is given the reserve's room, as the
// purge's is; without a reserve the undo says its record was not saved rather than "restored", and an emptying
// that then finds no copy but the item back in its place records it restored, never purged.
TEST(UndoStored, OnAFullDataDiskTheRecordTakesTheReserveOrTheAnswerSaysItWasNotSaved) {
    for (const bool with_reserve : {true, false}) {
        SCOPED_TRACE(with_reserve ? "with the reserve" : "without a reserve");
        TempDir t;
        if (!vusk_test::mount_tmpfs(t.path, "8m")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        const vusk_test::Unmount unmount{t.path};
        const auto recovery = Recovery::for_data_folder(t / "data");
        vusk_test::MemoryStore store;
        const auto ran = held_clean(t, recovery, store, 3);
        keep_on_disk(store, t / "data/quindle.db");
        const Reserve reserve(t / "data", 64 << 10);
        ASSERT_TRUE(reserve.make());
        fill(t / "fill");
        const auto undone = undo_stored(store, recovery, ran.id, {}, with_reserve ? &reserve : nullptr);
        for (const auto& item : ran.items) EXPECT_TRUE(vusk_test::exists(item.path)) << item.path;
        if (with_reserve) {
            ASSERT_TRUE(undone) << undone.error().text();
            EXPECT_EQ(store.load(ran.id)->status, TxStatus::restored);
            continue;
        }
        ASSERT_FALSE(undone);
        EXPECT_EQ(undone.error().text(), UNDO_UNRECORDED);
        ASSERT_EQ(store.load(ran.id)->items[0].outcome, Outcome::held) << "the record as it stood";

        std::filesystem::remove(t / "fill");
        const auto emptied = empty_stored(store, recovery, std::nullopt, true, {});
        EXPECT_EQ(emptied.bytes, 0u);
        const auto after = store.load(ran.id);
        for (const auto& item : after->items) {
            EXPECT_EQ(item.outcome, Outcome::restored) << item.path;
            EXPECT_TRUE(vusk_test::exists(item.path)) << item.path;
        }
        EXPECT_EQ(status_of({*after}).items, 0u);
    }
}

// What an emptying freed is read on the disk that held the copies (a second file system here), not on "/".
TEST(PurgeStored, TheFreeSpaceGainedIsReadOnTheDiskThatHeldTheCopies) {
    TempDir t;
    const std::string vol = t / "vol";
    if (!vusk_test::mount_tmpfs(vol, "8m")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const vusk_test::Unmount unmount{vol};
    const auto recovery = Recovery::for_data_folder(t / "data");
    const auto ctx = context_in(t);
    vusk_test::write_file(vol + "/big.bin", std::string(2 << 20, 'b'));
    vusk_test::MemoryStore store;
    const std::vector<std::string> bundles;
    const vusk_core::knowledge::RunningApps running;
    const auto ran = run_cleanup({"cleanup", "Test", {{vol + "/big.bin", 2 << 20, "x"}}, {}},
                                 {ctx, {}, bundles, running, ctx.home}, recovery, {.store = &store});
    ASSERT_TRUE(ran);
    ASSERT_TRUE(ran->tx.items[0].held_at->starts_with(vol)) << ran->tx.to_json();
    const auto purged = purge_stored(store, recovery, {ran->tx.id}, {});
    EXPECT_EQ(purged.bytes, ran->tx.bytes_held);
    EXPECT_GE(purged.free_change, static_cast<std::int64_t>(2 << 20));
    EXPECT_LT(purged.free_change, static_cast<std::int64_t>(3 << 20));
}
