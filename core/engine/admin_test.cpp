// Root's side of the administrator's removal, run as a library over a fixture "system" root: the owner root
// trusts is the effective user, so the hostile records below are tried by any user; cases that need a second
// owner (a folder someone else made) run where the tests run as root.
#include <vusk_core/engine/admin.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/roots.hpp>

#include "test_support.hpp"

namespace fs = std::filesystem;
namespace core = vusk_core::engine;
namespace admin = vusk_core::engine::admin;
namespace platform = vusk_core::platform;

namespace {

constexpr std::string_view TX = "tx-1a2b3c";

class RootSide : public ::testing::Test {
protected:
    void SetUp() override {
        sys_ = dir_.path + "/system";
        lib_ = sys_ / "Library";
        fs::create_directories(lib_);
        platform::set_root("system", sys_.string());
        me_ = static_cast<std::uint32_t>(::geteuid());
    }
    void TearDown() override { platform::set_root("system", ""); }

    fs::path zero() const { return sys_ / ".Quindle Recovery.noindex/0"; }
    fs::path held(std::size_t i, std::string_view name) const {
        return zero() / std::string(TX) / std::to_string(i) / std::string(name);
    }

    // A record as the program writes it: each path to be held at root's place for it.
    core::Transaction record(const std::vector<fs::path>& paths) const {
        core::Transaction tx;
        tx.id = std::string(TX);
        tx.module = "applications";
        tx.label = "Foo's leftovers in /Library";
        for (std::size_t i = 0; i < paths.size(); ++i) {
            core::TxItem item;
            item.path = paths[i].string();
            item.category = "Caches";
            item.disposition = core::Disposition::hold;
            item.held_at = admin::held_place_for(item.path, tx.id, i);
            tx.items.push_back(std::move(item));
        }
        return tx;
    }
    admin::RootAnswer as_root(admin::Action action, const core::Transaction& tx, std::uint32_t caller,
                              std::string_view owner = {}) const {
        return admin::act_as_root(action, core::manifest_text(tx, owner), caller);
    }

    vusk_test::TempDir dir_{"/tmp/quindle-admin-XXXXXX"};
    fs::path sys_, lib_;
    std::uint32_t me_ = 0;
};

}  // namespace

TEST_F(RootSide, TheSixFoldersAreTheOneListOfLeftovers) {
    const std::string l = lib_.string();
    struct Case {
        std::string path;
        bool ok;
    };
    for (const auto& c : std::vector<Case>{{l + "/Caches/com.x", true},
                                           {l + "/PrivilegedHelperTools/com.x.helper", true},
                                           {l + "/Application Support/A/b", true},
                                           {l + "/Caches/", false},
                                           {l + "/Caches/a//b", false},
                                           {l + "/Caches/x/..", false},
                                           {l + "/Caches/../Fonts/x", false},
                                           {l + "/Fonts/x", false},
                                           {l + "Caches/x", false},
                                           {"/Library/Caches/com.x", false}})
        EXPECT_EQ(admin::names_system_leftover(c.path), c.ok) << c.path;
}

TEST_F(RootSide, HoldsIntoRootsPlaceWithItsOwnRecordThenPutsBackAndPurges) {
    vusk_test::write_file(lib_ / "Caches/com.x", std::string(5000, 'c'), 0640);
    vusk_test::write_file(lib_ / "Preferences/com.x.plist", "<plist/>", 0600);
    auto tx = record({lib_ / "Caches/com.x", lib_ / "Preferences/com.x.plist"});
    ASSERT_EQ(*tx.items[0].held_at, held(0, "com.x").string());

    ASSERT_EQ(as_root(admin::Action::hold, tx, me_, "/data").why, "");
    EXPECT_FALSE(vusk_test::exists(lib_ / "Caches/com.x"));
    EXPECT_EQ(vusk_test::read(held(0, "com.x")), std::string(5000, 'c'));
    EXPECT_EQ(vusk_test::mode_of(zero()), 0755u);
    // Root's own record: every move, the owner mark for the user's repair and the uid it was held for.
    const auto bytes = vusk_test::read(zero() / std::string(TX) / "manifest.json");
    EXPECT_EQ(core::uid_mark(bytes), me_);
    EXPECT_EQ(core::owner_mark(bytes), "/data");
    const auto mine = core::read_transaction(bytes);
    ASSERT_TRUE(mine);
    for (const auto& item : mine->items) EXPECT_EQ(item.outcome, core::Outcome::held) << item.path;

    // Undo: only the record's id and paths lead root to its manifest; the held paths it carries are not read.
    auto asked = tx;
    for (auto& item : asked.items) item.held_at.reset();
    ASSERT_EQ(as_root(admin::Action::undo, asked, me_).why, "");
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.x"), std::string(5000, 'c'));
    EXPECT_EQ(vusk_test::mode_of(lib_ / "Caches/com.x"), 0640u);
    EXPECT_EQ(vusk_test::read(lib_ / "Preferences/com.x.plist"), "<plist/>");
    EXPECT_FALSE(vusk_test::exists(zero() / std::string(TX)));  // emptied: the record goes with the last copy

    tx = record({lib_ / "Caches/com.x"});
    ASSERT_EQ(as_root(admin::Action::hold, tx, me_).why, "");
    ASSERT_EQ(as_root(admin::Action::purge, tx, me_).why, "");
    EXPECT_FALSE(vusk_test::exists(held(0, "com.x")));
    EXPECT_FALSE(vusk_test::exists(lib_ / "Caches/com.x"));
    EXPECT_FALSE(vusk_test::exists(zero() / std::string(TX)));
}

// A record replaced by a process of the user: whatever it names outside the six folders, or a held place other
// than root's own, refuses the whole record before anything moves or any folder is made.
TEST_F(RootSide, AHoldOfAHostileRecordMovesNothingAndMakesNoFolder) {
    const fs::path outside = dir_.path + "/home/ann";
    vusk_test::write_file(outside / "secret", "theirs");
    vusk_test::write_file(lib_ / "Caches/com.x", "ours");
    vusk_test::write_file(sys_ / "etc/profile.d/x.sh", "root's");
    const std::string invalid = (lib_ / "Caches/bad\xff").string();
    vusk_test::write_file(invalid, "odd");
    const auto in_outside = [&](std::string_view name) {
        return (outside / ".Quindle Recovery.noindex/0" / std::string(TX) / "0" / std::string(name)).string();
    };
    struct Case {
        std::string what;
        std::string path;
        std::optional<std::string> held_at;  // none: root's place for the path
        std::string id = std::string(TX);
    };
    const std::vector<Case> cases{
        {"an item outside the leftover folders", (outside / "secret").string(), in_outside("secret")},
        {"an item of /etc at a place root computes", (sys_ / "etc/profile.d/x.sh").string(), std::nullopt},
        {"a path climbing out of a leftover folder", (lib_ / "Caches/../../etc/profile.d/x.sh").string(), in_outside("x.sh")},
        {"a held place in the user's folder", (lib_ / "Caches/com.x").string(), in_outside("com.x")},
        {"a held place of another transaction", (lib_ / "Caches/com.x").string(),
         (zero() / "tx-99/0/com.x").string()},
        {"a held place at another index", (lib_ / "Caches/com.x").string(), (zero() / std::string(TX) / "7/com.x").string()},
        {"a path that is not valid text", invalid, std::nullopt},
        {"an id that is no transaction's", (lib_ / "Caches/com.x").string(), std::nullopt, "../../home"},
    };
    for (const auto& c : cases) {
        core::Transaction tx = record({c.path});
        tx.id = c.id;
        if (c.held_at) tx.items[0].held_at = c.held_at;
        else if (!tx.items[0].held_at) tx.items[0].held_at = in_outside("x");
        const auto answer = as_root(admin::Action::hold, tx, me_);
        EXPECT_EQ(answer.status, admin::ROOT_FAILED) << c.what;
        EXPECT_FALSE(answer.why.empty()) << c.what;
        EXPECT_FALSE(vusk_test::exists(outside / ".Quindle Recovery.noindex")) << c.what;
        EXPECT_FALSE(vusk_test::exists(sys_ / ".Quindle Recovery.noindex")) << c.what;
    }
    EXPECT_EQ(vusk_test::read(outside / "secret"), "theirs");
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.x"), "ours");
    EXPECT_EQ(vusk_test::read(sys_ / "etc/profile.d/x.sh"), "root's");

    // One hostile item among good ones: the good ones stay too.
    auto mixed = record({lib_ / "Caches/com.x", outside / "secret"});
    mixed.items[1].held_at = in_outside("secret");
    EXPECT_EQ(as_root(admin::Action::hold, mixed, me_).status, admin::ROOT_FAILED);
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.x"), "ours");
}

// Undo puts back only what root's own manifest names, where it says the copy came from: not where a replaced
// record says, and never a file of the user's making from a layout the record's owner mark names.
TEST_F(RootSide, UndoPutsBackOnlyWhatRootsManifestNames) {
    vusk_test::write_file(lib_ / "Caches/com.x", "ours");
    auto tx = record({lib_ / "Caches/com.x"});
    ASSERT_EQ(as_root(admin::Action::hold, tx, me_).why, "");

    // The record now says the copy came from a folder root must not fill, and names a file the user made.
    const fs::path data = dir_.path + "/home/ann/data";
    vusk_test::write_file(data / "Recovery.noindex" / std::string(TX) / "1/evil.sh", "planted");
    vusk_test::write_file(lib_ / "LaunchDaemons/.keep", "");
    auto swapped = tx;
    swapped.items[0].path = (lib_ / "LaunchDaemons/com.x").string();
    core::TxItem planted;
    planted.path = (lib_ / "LaunchDaemons/evil.sh").string();
    planted.disposition = core::Disposition::hold;
    planted.outcome = core::Outcome::held;
    planted.held_at = (data / "Recovery.noindex" / std::string(TX) / "1/evil.sh").string();
    swapped.items.push_back(planted);
    ASSERT_EQ(as_root(admin::Action::undo, swapped, me_, data.string()).why, "");
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.x"), "ours");  // back where root's manifest says
    EXPECT_FALSE(vusk_test::exists(lib_ / "LaunchDaemons/com.x"));
    EXPECT_FALSE(vusk_test::exists(lib_ / "LaunchDaemons/evil.sh"));
    EXPECT_EQ(vusk_test::read(data / "Recovery.noindex" / std::string(TX) / "1/evil.sh"), "planted");

    // A record naming only other volumes' paths or none of the six folders finds nothing of root's.
    auto nowhere = tx;
    nowhere.items[0].path = (data / "x").string();
    EXPECT_EQ(as_root(admin::Action::undo, nowhere, me_).status, admin::ROOT_FAILED);
}

// A manifest at root's place that root did not write is never read: a planted one (in a folder the user made)
// or a manifest that is another transaction's.
TEST_F(RootSide, UndoRefusesAManifestRootDidNotWrite) {
    vusk_test::write_file(lib_ / "Caches/com.x", "ours");
    auto tx = record({lib_ / "Caches/com.x"});
    ASSERT_EQ(as_root(admin::Action::hold, tx, me_).why, "");
    const auto manifest = zero() / std::string(TX) / "manifest.json";
    const auto bytes = vusk_test::read(manifest);

    // Another transaction's record in this folder.
    auto other = *core::read_transaction(bytes);
    other.id = "tx-99";
    vusk_test::write_file(manifest, core::manifest_text(other, ""), 0644);
    EXPECT_EQ(as_root(admin::Action::undo, tx, me_).status, admin::ROOT_FAILED);
    EXPECT_FALSE(vusk_test::exists(lib_ / "Caches/com.x"));
    // A record others may write.
    vusk_test::write_file(manifest, bytes, 0666);
    EXPECT_EQ(as_root(admin::Action::undo, tx, me_).status, admin::ROOT_FAILED);
    EXPECT_FALSE(vusk_test::exists(lib_ / "Caches/com.x"));
    ::chmod(manifest.c_str(), 0644);

    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another owner needs root";
    // Root's folder, or the shared one above it, of another owner: they could have swapped what is in it.
    for (const auto& folder : {zero(), zero().parent_path()}) {
        ::chown(folder.c_str(), 4321, 4321);
        EXPECT_EQ(as_root(admin::Action::undo, tx, me_).status, admin::ROOT_FAILED) << folder;
        EXPECT_FALSE(vusk_test::exists(lib_ / "Caches/com.x"));
        vusk_test::write_file(lib_ / "Caches/com.y", "y");
        auto other = record({lib_ / "Caches/com.y"});
        other.id = "tx-77";
        other.items[0].held_at = admin::held_place_for(other.items[0].path, other.id, 0);
        EXPECT_EQ(as_root(admin::Action::hold, other, me_).status, admin::ROOT_FAILED) << folder;
        EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.y"), "y");
        ::chown(folder.c_str(), 0, 0);
    }
    EXPECT_EQ(as_root(admin::Action::undo, tx, me_).why, "");
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.x"), "ours");
}

// Root's place is shared by every user of the volume: a purge or undo asked by another user than the one the
// leftovers were held for, naming their id, is refused; root itself may. An older manifest without the uid
// belongs to the owner of the data folder its mark names.
TEST_F(RootSide, AnotherUsersHeldLeftoversAreNeitherPurgedNorPutBack) {
    vusk_test::write_file(lib_ / "Caches/com.x", "ann's");
    const auto tx = record({lib_ / "Caches/com.x"});
    const std::uint32_t ann = 1001, bob = 1002;
    ASSERT_EQ(as_root(admin::Action::hold, tx, ann).why, "");
    for (const auto action : {admin::Action::purge, admin::Action::undo}) {
        const auto answer = as_root(action, tx, bob);
        EXPECT_EQ(answer.status, admin::ROOT_FAILED);
        EXPECT_NE(answer.why.find("another user"), std::string::npos) << answer.why;
        EXPECT_EQ(vusk_test::read(held(0, "com.x")), "ann's");
    }
    // Bob names ann's transaction again for a hold of his own: root's record of hers is not written over.
    vusk_test::write_file(lib_ / "Caches/com.bob", "bob's");
    auto again = record({lib_ / "Caches/com.bob"});
    EXPECT_EQ(as_root(admin::Action::hold, again, bob).status, admin::ROOT_FAILED);
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.bob"), "bob's");
    EXPECT_EQ(core::uid_mark(vusk_test::read(zero() / std::string(TX) / "manifest.json")), ann);
    ASSERT_EQ(as_root(admin::Action::undo, tx, ann).why, "");
    EXPECT_EQ(vusk_test::read(lib_ / "Caches/com.x"), "ann's");

    // An older helper's manifest: no uid, only the owner mark of the data folder.
    const fs::path data = dir_.path + "/data";
    fs::create_directories(data);
    ASSERT_EQ(as_root(admin::Action::hold, tx, me_, data.string()).why, "");
    const auto manifest = zero() / std::string(TX) / "manifest.json";
    const auto root_tx = core::read_transaction(vusk_test::read(manifest));
    ASSERT_TRUE(root_tx);
    vusk_test::write_file(manifest, core::manifest_text(*root_tx, data.string()), 0644);
    EXPECT_EQ(as_root(admin::Action::purge, tx, me_ + 7).status, admin::ROOT_FAILED);
    EXPECT_EQ(vusk_test::read(held(0, "com.x")), "ann's");
    ASSERT_EQ(as_root(admin::Action::purge, tx, me_).why, "");
    EXPECT_FALSE(vusk_test::exists(held(0, "com.x")));
}

// The record reaches root sealed: once written nobody, the program included, can change it, and root reads
// nothing that does not come so.
TEST_F(RootSide, TheRecordComesSealedOrNotAtAll) {
    const std::string bytes = core::manifest_text(record({}), "/data");
    auto sealed = admin::sealed_record(bytes);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(admin::read_sealed(sealed->get()), bytes);
    // Opened again through /proc, as another process of the user would: no write gets in.
    const std::string again = "/proc/self/fd/" + std::to_string(sealed->get());
    const int w = ::open(again.c_str(), O_WRONLY);
    if (w >= 0) {
        EXPECT_LT(::write(w, "{}", 2), 0);
        EXPECT_LT(::ftruncate(w, 0), 0);
        ::close(w);
    }
    EXPECT_EQ(admin::read_sealed(sealed->get()), bytes);

    vusk_test::write_file(dir_.path + "/record.json", bytes, 0600);
    const int plain = ::open((dir_.path + "/record.json").c_str(), O_RDONLY);
    ASSERT_GE(plain, 0);
    EXPECT_FALSE(admin::read_sealed(plain));
    ::close(plain);
    const int open_memfd = ::memfd_create("x", MFD_ALLOW_SEALING);
    ASSERT_GE(open_memfd, 0);
    (void)!::write(open_memfd, bytes.data(), bytes.size());
    EXPECT_FALSE(admin::read_sealed(open_memfd));
    ::close(open_memfd);
}
