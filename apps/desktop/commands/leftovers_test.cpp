#include "leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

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

// A system root in a temporary folder and a pkexec that runs its arguments as this user.
class SystemLeftovers : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.emplace("/tmp/quindle_leftovers_XXXXXX");
        root_ = dir_->path;
        sys_ = root_ / "system";
        lib_ = sys_ / "Library";
        fs::create_directories(lib_);
        platform::set_root("system", sys_.string());
        pkexec_ = root_ / "pkexec";
        fake_pkexec("exec \"$@\"");
        platform::set_tool_path("pkexec", pkexec_.string());
        context_ = vusk_core::protect::Context::for_current_user();
    }
    void TearDown() override {
        platform::set_root("system", "");
        platform::set_tool_path("pkexec", "/usr/bin/pkexec");
        dir_.reset();
    }
    void fake_pkexec(const std::string& body) { write(pkexec_, "#!/bin/sh\n" + body + "\n", 0755); }

    std::vector<core::PlanItem> items(const std::vector<fs::path>& paths) {
        std::vector<core::PlanItem> out;
        for (const auto& p : paths) out.push_back({p.string(), 4096, "Caches"});
        return out;
    }

    fs::path root_, sys_, lib_, pkexec_;
    std::optional<vusk_test::TempDir> dir_;
    vusk_core::protect::Context context_;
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
    auto tx = leftovers::remove_system_leftovers("Foo", items(paths), context_, nullptr);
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
    EXPECT_EQ(stat_of(zero).mode, 0700u);
    EXPECT_EQ(stat_of(zero).uid, 0u);
    EXPECT_EQ(stat_of(*tx.items[0].held_at).uid, 4321u);
    EXPECT_EQ(stat_of(*tx.items[0].held_at).mode, 0640u);
    EXPECT_GT(tx.bytes_held, 0u);
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_TRUE(leftovers::holds_system_items(tx));

    const auto back = leftovers::undo(tx, core::Recovery::for_data_folder((root_ / "data").string()));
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
    auto tx = leftovers::remove_system_leftovers("Foo", items({lib_ / "Caches/com.x"}), context_, nullptr);
    EXPECT_EQ(tx.status, core::TxStatus::failed);
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::failed);
    EXPECT_EQ(tx.items[0].error, std::string(leftovers::NOT_GIVEN));
    EXPECT_FALSE(tx.items[0].held_at);
    EXPECT_TRUE(fs::exists(lib_ / "Caches/com.x"));
}

TEST_F(SystemLeftovers, ARootFolderTheUserMadeIsRefused) {
    write(lib_ / "Caches/com.x", "x");
    const auto zero = sys_ / ".Quindle Recovery.noindex/0";
    fs::create_directories(zero);
    ::chown(zero.c_str(), 4321, 4321);
    auto tx = leftovers::remove_system_leftovers("Foo", items({lib_ / "Caches/com.x"}), context_, nullptr);
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::failed);
    EXPECT_TRUE(tx.items[0].error->starts_with("macOS refused the move: ")) << *tx.items[0].error;
    EXPECT_TRUE(fs::exists(lib_ / "Caches/com.x"));
}

TEST_F(SystemLeftovers, PurgeDeletesHeldCopiesThroughTheRunner) {
    write(lib_ / "Caches/com.x", std::string(5000, 'c'));
    auto tx = leftovers::remove_system_leftovers("Foo", items({lib_ / "Caches/com.x"}), context_, nullptr);
    ASSERT_EQ(tx.items[0].outcome, core::Outcome::held);
    const auto held = *tx.items[0].held_at;
    fake_pkexec("exit 126");
    EXPECT_EQ(leftovers::purge(tx), 0u);
    EXPECT_TRUE(fs::exists(held));
    fake_pkexec("exec \"$@\"");
    EXPECT_GT(leftovers::purge(tx), 0u);
    EXPECT_EQ(tx.items[0].outcome, core::Outcome::purged);
    EXPECT_EQ(tx.bytes_held, 0u);
    EXPECT_FALSE(fs::exists(held));
}
