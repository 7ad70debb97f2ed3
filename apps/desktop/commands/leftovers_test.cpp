#include "leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <vusk_core/engine/history.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "../../../core/engine/test_support.hpp"
#include "../tables/transactions.hpp"
#include "../test_support.hpp"

namespace fs = std::filesystem;
namespace core = vusk_core::engine;
namespace leftovers = vusk_desktop_lib::commands::leftovers;
namespace platform = vusk_core::platform;

namespace {

void write(const fs::path& p, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
}

struct Stat {
    uid_t uid = 0;
    mode_t mode = 0;
};
Stat stat_of(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {st.st_uid, st.st_mode & 07777};
}

// A system root in a temporary folder, the history in quindle.db of its data folder, a pkexec that runs its
// arguments as this user (root, here) and the helper as built.
class SystemLeftovers : public vusk_desktop_lib::test_support::DatabaseTest {
protected:
    SystemLeftovers() : DatabaseTest("/tmp/quindle_leftovers_XXXXXX", "data") {}
    void SetUp() override {
        DatabaseTest::SetUp();
        store_.emplace(*db_);
        sys_ = root_ / "system";
        lib_ = sys_ / "Library";
        fs::create_directories(lib_);
        platform::set_root("system", sys_.string());
        // Root's helper of the test build takes the same root.
        ::setenv("QUINDLE_TEST_ROOTS", ("{\"system\":\"" + sys_.string() + "\"}").c_str(), 1);
        pkexec_ = root_ / "pkexec";
        fake_pkexec("exec \"$@\"");
        platform::set_tool_path("pkexec", pkexec_.string());
        platform::set_helper_path(QUINDLE_ADMIN_HELPER);
        context_ = vusk_core::protect::Context::for_current_user();
        recovery_ = core::Recovery::for_data_folder(data_.string());
    }
    void TearDown() override {
        platform::set_helper_path("");
        platform::set_root("system", "");
        ::unsetenv("QUINDLE_TEST_ROOTS");
        platform::set_tool_path("pkexec", "/usr/bin/pkexec");
        store_.reset();
        DatabaseTest::TearDown();
    }
    void fake_pkexec(const std::string& body) { write(pkexec_, "#!/bin/sh\n" + body + "\n", 0755); }

    std::vector<core::PlanItem> items(const std::vector<fs::path>& paths) {
        std::vector<core::PlanItem> out;
        for (const auto& p : paths) out.push_back({p.string(), 4096, "Caches"});
        return out;
    }

    // The run, which must not be refused, recorded in `store` or else in the database.
    core::Transaction remove(const std::vector<fs::path>& paths, core::TxStore* store = nullptr) {
        auto tx = leftovers::remove_system_leftovers("Foo", items(paths), context_, recovery_,
                                                     store ? store : &*store_);
        EXPECT_TRUE(tx) << tx.error().text();
        return tx ? *tx : core::Transaction{};
    }
    fs::path zero() const { return sys_ / ".Quindle Recovery.noindex/0"; }

    fs::path sys_, lib_, pkexec_;
    std::optional<vusk_desktop_lib::tables::Transactions> store_;
    vusk_core::protect::Context context_;
    core::Recovery recovery_;
};

}  // namespace

TEST_F(SystemLeftovers, AcceptsOnlyRealNamesInTheSixFolders) {
    write(lib_ / "Caches/target", "x");
    fs::create_symlink(lib_ / "Caches/target", lib_ / "Caches/link");
    const std::string l = lib_.string();
    struct Case { std::string path; bool ok; };
    for (const auto& c : std::vector<Case>{{l + "/Caches/com.x", true},
                                           {l + "/LaunchDaemons/com.x.plist", true},
                                           {l + "/Application Support/A/b", true},
                                           {l + "/Caches/", false},
                                           {l + "/Caches//", false},
                                           {l + "/Caches/.", false},
                                           {l + "/Caches/a//b", false},
                                           {l + "/Caches/a/./b", false},
                                           {l + "/caches/com.x", false},
                                           {l + "/Fonts/x", false},
                                           {l + "/Caches/../Fonts", false},
                                           {l + "/Caches/x/..", false},
                                           {l + "/Caches/link", false},
                                           {"/Library/Caches/com.x", false}})
        EXPECT_EQ(leftovers::is_system_leftover(c.path), c.ok) << c.path;
}

TEST_F(SystemLeftovers, HoldsInTheRootOnlyPlaceAndUndoKeepsOwnerAndMode) {
    write(lib_ / "Caches/com.x", std::string(5000, 'c'), 0640);
    write(lib_ / "LaunchDaemons/it's $(touch pwned).plist", "<plist/>", 0600);
    ::chown((lib_ / "Caches/com.x").c_str(), 4321, 4321);
    const auto paths = std::vector<fs::path>{lib_ / "Caches/com.x", lib_ / "LaunchDaemons/it's $(touch pwned).plist"};
    auto tx = remove(paths);
    EXPECT_EQ(tx.label, "Foo's leftovers in /Library");
    EXPECT_EQ(tx.module, "applications");
    EXPECT_EQ(tx.status, core::TxStatus::completed);
    ASSERT_EQ(tx.items.size(), 2u);
    const auto zero = sys_ / ".Quindle Recovery.noindex/0";
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& item = tx.items[i];
        ASSERT_EQ(item.outcome, core::Outcome::held) << item.path << " " << item.error.value_or("");
        EXPECT_EQ(*item.held_at,
                  (zero / tx.id / std::to_string(i) / paths[i].filename()).string());
        EXPECT_FALSE(fs::exists(paths[i]));
    }
    // Root's alone to write; the user's start-up repair reads root's record in it.
    EXPECT_EQ(stat_of(zero).mode, 0755u);
    EXPECT_EQ(stat_of(zero).uid, 0u);
    EXPECT_EQ(stat_of(*tx.items[0].held_at).uid, 4321u);
    EXPECT_EQ(stat_of(*tx.items[0].held_at).mode, 0640u);
    EXPECT_GT(tx.bytes_held, 0u);
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_TRUE(leftovers::holds_system_items(tx));

    const auto back = leftovers::undo(tx, recovery_);
    EXPECT_EQ(back.restored, 2u);
    EXPECT_TRUE(back.problems.empty());
    EXPECT_EQ(tx.status, core::TxStatus::restored);
    EXPECT_EQ(stat_of(paths[0]).uid, 4321u);
    EXPECT_EQ(stat_of(paths[0]).mode, 0640u);
    EXPECT_EQ(stat_of(paths[1]).mode, 0600u);
    EXPECT_FALSE(fs::exists(zero / tx.id));  // emptied folders go
}

TEST_F(SystemLeftovers, ACancelledPromptMovesNothing) {
    write(lib_ / "Caches/com.x", "x");
    fake_pkexec("exit 126");
    auto tx = remove({lib_ / "Caches/com.x"});
    EXPECT_EQ(tx.status, core::TxStatus::failed);
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::failed);
    EXPECT_EQ(tx.items[0].error, std::string(leftovers::NOT_GIVEN));
    EXPECT_FALSE(tx.items[0].held_at);
    EXPECT_TRUE(fs::exists(lib_ / "Caches/com.x"));

    // Held, then a dismissed prompt on undo: the copy stays in root's place and the problem says why.
    fake_pkexec("exec \"$@\"");
    auto held = remove({lib_ / "Caches/com.x"});
    ASSERT_EQ(held.items[0].outcome, core::Outcome::held);
    fake_pkexec("exit 126");
    const auto back = leftovers::undo(held, recovery_);
    EXPECT_EQ(back.restored, 0u);
    EXPECT_EQ(back.problems, std::vector<std::string>{(lib_ / "Caches/com.x").string() + ": " +
                                                      std::string(leftovers::NOT_GIVEN)});
    EXPECT_EQ(held.items[0].outcome, core::Outcome::held);
    EXPECT_TRUE(fs::exists(*held.items[0].held_at));
}

TEST_F(SystemLeftovers, ARootFolderTheUserMadeIsRefused) {
    write(lib_ / "Caches/com.x", "x");
    const auto zero = sys_ / ".Quindle Recovery.noindex/0";
    fs::create_directories(zero);
    ::chown(zero.c_str(), 4321, 4321);
    auto tx = remove({lib_ / "Caches/com.x"});
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::failed);
    EXPECT_TRUE(tx.items[0].error->starts_with("The system refused the move: ")) << *tx.items[0].error;
    EXPECT_TRUE(fs::exists(lib_ / "Caches/com.x"));
}

TEST_F(SystemLeftovers, PurgeDeletesHeldCopiesThroughTheRunner) {
    write(lib_ / "Caches/com.x", std::string(5000, 'c'));
    auto tx = remove({lib_ / "Caches/com.x"});
    ASSERT_EQ(tx.items[0].outcome, core::Outcome::held);
    const auto held = *tx.items[0].held_at;
    fake_pkexec("exit 126");
    EXPECT_EQ(leftovers::purge(tx, recovery_), 0u);
    EXPECT_TRUE(fs::exists(held));
    fake_pkexec("exec \"$@\"");
    EXPECT_GT(leftovers::purge(tx, recovery_), 0u);
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::purged);
    EXPECT_EQ(tx.bytes_held, 0u);
    EXPECT_FALSE(fs::exists(held));
}

// Root's moves never follow a link on the way: not in an item's parent folders when it is held or put back, and
// not in Recovery's own folders when a held copy is deleted for good.
TEST_F(SystemLeftovers, RootFollowsNoLinkOnTheWayWhenHoldingPuttingBackOrPurging) {
    const auto outside = root_ / "outside";
    write(outside / "App/prefs.plist", "theirs", 0644);
    write(outside / "held/prefs.plist", "theirs too", 0644);

    // Held: a leftover whose parent folder is a link to a folder outside /Library.
    fs::create_directories(lib_ / "Caches");
    fs::create_symlink(outside / "App", lib_ / "Caches/App");
    auto linked = remove({lib_ / "Caches/App/prefs.plist"});
    EXPECT_EQ(linked.items[0].outcome, core::Outcome::failed);
    EXPECT_FALSE(linked.items[0].held_at);
    EXPECT_EQ(vusk_test::read(outside / "App/prefs.plist"), "theirs");

    // Put back: the item's parent folder became a link to the outside after the hold.
    write(lib_ / "Preferences/Foo/a.plist", "ours", 0644);
    auto tx = remove({lib_ / "Preferences/Foo/a.plist"});
    ASSERT_EQ(tx.items[0].outcome, core::Outcome::held);
    fs::remove(lib_ / "Preferences/Foo");
    fs::create_symlink(outside / "App", lib_ / "Preferences/Foo");
    fs::remove(outside / "App/prefs.plist");
    const auto back = leftovers::undo(tx, recovery_);
    EXPECT_EQ(back.restored, 0u);
    EXPECT_FALSE(fs::exists(outside / "App/a.plist"));
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::held);
    EXPECT_EQ(vusk_test::read(*tx.items[0].held_at), "ours");

    // Purged: the item's folder in Recovery swapped for a link to an outside folder holding the same name.
    write(lib_ / "Caches/com.y/prefs.plist", "cache", 0644);
    auto held = remove({lib_ / "Caches/com.y/prefs.plist"});
    ASSERT_EQ(held.items[0].outcome, core::Outcome::held);
    const fs::path item_folder = fs::path(*held.items[0].held_at).parent_path();
    fs::remove_all(item_folder);
    fs::create_symlink(outside / "held", item_folder);
    EXPECT_EQ(leftovers::purge(held, recovery_), 0u);
    EXPECT_EQ(vusk_test::read(outside / "held/prefs.plist"), "theirs too");
    EXPECT_EQ(held.items[0].outcome, core::Outcome::held);
}

// Nothing moves unless its record is stored first; root keeps its own record beside the held items, which the
// start-up repair reads, so a stop of the program while root's helper moves leaves every moved item reachable.
TEST_F(SystemLeftovers, NothingMovesUnrecordedAndEveryMoveIsRecordedWhereTheRepairReadsIt) {
    for (int i = 0; i < 3; ++i) write(lib_ / ("Caches/com.x/f" + std::to_string(i)), "data " + std::to_string(i), 0640);
    const std::vector<fs::path> paths{lib_ / "Caches/com.x/f0", lib_ / "Caches/com.x/f1", lib_ / "Caches/com.x/f2"};

    vusk_test::MemoryStore full;
    full.on_put = [](const core::Transaction&, std::string_view) { return false; };
    const auto refused = leftovers::remove_system_leftovers("Foo", items(paths), context_, recovery_, &full);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), core::NOT_RECORDED);
    for (const auto& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_FALSE(fs::exists(zero()));

    // The first record is stored, the last save fails: what the store keeps is what a stop of the program
    // leaves behind once the helper is done.
    vusk_test::MemoryStore stopped;
    std::vector<core::Transaction> puts;
    stopped.on_put = [&](const core::Transaction& tx, std::string_view) {
        puts.push_back(tx);
        return puts.size() == 1;
    };
    // The answer says the final record was not saved, never "completed".
    const auto unsaved = leftovers::remove_system_leftovers("Foo", items(paths), context_, recovery_, &stopped);
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().text(), core::FINAL_RECORD_UNSAVED);
    ASSERT_EQ(puts.size(), 2u);
    const auto& tx = puts[1];
    ASSERT_EQ(tx.status, core::TxStatus::completed);
    EXPECT_EQ(puts[0].status, core::TxStatus::cleaning);
    for (const auto& item : puts[0].items) {
        EXPECT_EQ(item.outcome, core::Outcome::pending);
        EXPECT_TRUE(item.held_at);
    }
    // Root's record: root's alone, readable, naming every move.
    const auto manifest = zero() / tx.id / "manifest.json";
    EXPECT_EQ(stat_of(manifest).uid, 0u);
    EXPECT_EQ(stat_of(manifest).mode, 0644u);
    const auto rooted = core::read_manifests(zero().string(), recovery_.owner);
    ASSERT_EQ(rooted.size(), 1u);
    for (const auto& item : rooted[0].items) EXPECT_EQ(item.outcome, core::Outcome::held) << item.path;

    // The start-up repair settles the stored record from the disk: every item held, reachable by undo.
    stopped.on_put = {};
    core::repair_at_start(stopped, recovery_, {}, {});
    auto repaired = stopped.load(tx.id);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->status, core::TxStatus::partial);
    for (const auto& item : repaired->items) EXPECT_EQ(item.outcome, core::Outcome::held) << item.path;
    // With no stored record at all, root's manifest gives it back.
    vusk_test::MemoryStore empty;
    core::repair_at_start(empty, recovery_, {zero().string()}, {});
    const auto recovered = empty.load(tx.id);
    ASSERT_TRUE(recovered);
    for (const auto& item : recovered->items) EXPECT_EQ(item.outcome, core::Outcome::held) << item.path;

    const auto back = leftovers::undo(*repaired, recovery_);
    EXPECT_EQ(back.restored, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vusk_test::read(paths[i]), "data " + std::to_string(i));
    EXPECT_FALSE(fs::exists(zero() / tx.id));  // root's record goes with the last held item
}

// Needs root: the system folder on a small file system that is then filled. Root's record beside the held items
// cannot be written, so nothing moves and the answer is the engine's sentence, never "completed".
TEST_F(SystemLeftovers, ADiskTooFullForRootsRecordMovesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    if (!vusk_test::mount_tmpfs(sys_, "1m")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const vusk_test::Unmount unmount{sys_};
    write(lib_ / "Caches/com.x/a", "precious", 0644);
    {
        std::ofstream fill(sys_ / "fill", std::ios::binary);
        const std::string block(4096, 'f');
        while (fill.write(block.data(), block.size())) {
        }
    }
    const auto ran = leftovers::remove_system_leftovers("Foo", items({lib_ / "Caches/com.x/a"}), context_, recovery_,
                                                        &*store_);
    ASSERT_FALSE(ran) << ran->to_json();
    EXPECT_EQ(ran.error().text(), core::NOT_RECORDED);
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.x/a"), "precious");
}

// With no history (quindle.db did not open) the command is refused with the engine's sentence before anything
// moves, as a clean is: nothing of it could be undone.
TEST_F(SystemLeftovers, WithoutAHistoryNothingMovesAndTheRemovalSaysWhy) {
    write(lib_ / "Caches/com.x/a", "precious", 0644);
    const auto refused =
        leftovers::remove_system_leftovers("Foo", items({lib_ / "Caches/com.x/a"}), context_, recovery_, nullptr);
    ASSERT_FALSE(refused) << refused->to_json();
    EXPECT_EQ(refused.error().text(), core::NO_HISTORY_STORE);

    vusk_desktop_lib::test_support::TestApp t;
    t.app.data_folder = data_.string();
    const leftovers::RemoveArgs args{"Foo", items({lib_ / "Caches/com.x/a"})};
    const auto answer = leftovers::apps_remove_system_leftovers(t.app, args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), core::NO_HISTORY_STORE);
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.x/a"), "precious");
    EXPECT_FALSE(fs::exists(zero()));

    // With the history it moves, and the record is in it.
    t.app.db = db_.get();
    const auto moved = leftovers::apps_remove_system_leftovers(t.app, args);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_FALSE(fs::exists(lib_ / "Caches/com.x/a"));
    const auto listed = store_->newest(10);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].items[0].outcome, core::Outcome::held);
}

// The records older versions wrote for root's helper that a stop of the program left behind go at the next start,
// and nothing else of the data folder is touched. A live run leaves none there: its record travels sealed on the
// helper's standard input, so no process of the user can replace it while the prompt is up.
TEST_F(SystemLeftovers, RecordsForRootsHelperLeftByAStopAreSweptAtStart) {
    write(lib_ / "Caches/com.x", "x");
    const auto go = root_ / "go";
    const auto asked = root_ / "asked";
    fake_pkexec("touch '" + asked.string() + "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\nexec \"$@\"");
    std::optional<core::Transaction> tx;
    std::thread run([&] { tx = remove({lib_ / "Caches/com.x"}); });
    for (int i = 0; i < 3000 && !fs::exists(asked); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(asked));
    fs::path live;
    for (const auto& e : fs::directory_iterator(data_))
        if (e.path().filename().string().starts_with(".admin-tx-")) live = e.path();
    EXPECT_TRUE(live.empty()) << live;

    write(root_ / "outside", "theirs");
    const std::vector<std::pair<std::string, bool>> cases{{".admin-tx-0123abcdef.json", false},
                                                          {".admin-tx-0123abcdef.json.tmp", false},
                                                          {".admin-tx-0123abcdef.jsonx", true},
                                                          {".admin-tx-.json", true},
                                                          {".admin-tx-01G.json", true},
                                                          {"admin-tx-01.json", true},
                                                          {"settings.json", true},
                                                          {".admin-tx-ab.json", true},   // a link: not ours
                                                          {".admin-tx-cd.json", true}};  // a folder: not ours
    for (const auto& [name, stays] : cases) {
        if (name == ".admin-tx-ab.json") fs::create_symlink(root_ / "outside", data_ / name);
        else if (name == ".admin-tx-cd.json") fs::create_directories(data_ / name / "inner");
        else write(data_ / name, "{}", 0600);
    }
    leftovers::sweep_admin_records(data_.string());
    for (const auto& [name, stays] : cases) EXPECT_EQ(fs::exists(fs::symlink_status(data_ / name)), stays) << name;
    EXPECT_EQ(vusk_test::read(root_ / "outside"), "theirs");

    write(go, "");
    run.join();
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->items[0].outcome, core::Outcome::held) << tx->items[0].error.value_or("");
    leftovers::sweep_admin_records((root_ / "missing").string());  // no folder, nothing to do
}

// The record swapped after the prompt: a process of the user that gets hold of the helper's standard input can
// neither write the sealed record nor hand root another one; and root's purge for another user (pkexec's
// PKEXEC_UID) of leftovers held for this one is refused.
TEST_F(SystemLeftovers, ARecordSwappedAfterThePromptOrAnotherUsersPurgeChangesNothing) {
    write(root_ / "home/ann/secret", "theirs");
    write(lib_ / "Caches/com.x", "ours");
    core::Transaction hostile;
    hostile.id = "tx-66";
    core::TxItem item;
    item.path = (root_ / "home/ann/secret").string();
    item.disposition = core::Disposition::hold;
    item.held_at = (root_ / "home/ann/.Quindle Recovery.noindex/0/tx-66/0/secret").string();
    hostile.items.push_back(item);
    write(root_ / "hostile.json", core::manifest_text(hostile, ""));

    // Written over through /proc: the seals refuse it, and root holds what the program asked.
    fake_pkexec("printf '%s' \"$(cat '" + (root_ / "hostile.json").string() + "')\" > /proc/self/fd/0\nexec \"$@\"");
    auto tx = remove({lib_ / "Caches/com.x"});
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::held) << tx.items[0].error.value_or("");
    EXPECT_EQ(vusk_test::read(root_ / "home/ann/secret"), "theirs");
    EXPECT_FALSE(fs::exists(root_ / "home/ann/.Quindle Recovery.noindex"));

    // Another record on standard input: not sealed, so root reads nothing and moves nothing.
    write(lib_ / "Caches/com.y", "ours too");
    fake_pkexec("exec \"$@\" < '" + (root_ / "hostile.json").string() + "'");
    const auto refused = remove({lib_ / "Caches/com.y"});
    EXPECT_EQ(refused.items[0].outcome, core::Outcome::failed);
    EXPECT_NE(refused.items[0].error->find("sealed"), std::string::npos) << *refused.items[0].error;
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.y"), "ours too");
    EXPECT_EQ(vusk_test::read(root_ / "home/ann/secret"), "theirs");
    EXPECT_FALSE(fs::exists(root_ / "home/ann/.Quindle Recovery.noindex"));

    // Held for this user (pkexec's uid here is the test's own); purged by another: refused, the copy stays.
    const auto held = *tx.items[0].held_at;
    fake_pkexec("PKEXEC_UID=4242 exec \"$@\"");
    EXPECT_EQ(leftovers::purge(tx, recovery_), 0u);
    EXPECT_EQ(vusk_test::read(held), "ours");
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::held);
    fake_pkexec("PKEXEC_UID=" + std::to_string(::getuid()) + " exec \"$@\"");
    EXPECT_GT(leftovers::purge(tx, recovery_), 0u);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::purged);
}
