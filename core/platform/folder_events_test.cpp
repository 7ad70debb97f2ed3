/*
 * Checks against a real temporary folder which changes make an armed folder count as changed. Each
 * table case opens a fresh watcher, arms the folder and one child, makes its change, asks, then
 * arms again and expects a clean answer. Two more tests cover a folder that does not exist yet and
 * paths that are not real folders.
 */
#include <vusk_core/platform/folder_events.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace vusk_core::platform {
namespace {

namespace fs = std::filesystem;

class FolderEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quindle-folder-events-" + std::to_string(::getpid()));
        // A folder left by an earlier run with the same process id would spoil the starting state.
        fs::remove_all(root_);
        fs::create_directories(root_ / "watched/Tool.app/x");
        std::ofstream(root_ / "watched/a.txt") << "a";
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string watched() const { return (root_ / "watched").string(); }
    fs::path root_;
};

TEST_F(FolderEventsTest, EveryChangeAListingWouldSeeMarksTheFolder) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        bool unchanged;
    };
    // The cases share one tree and run in order. Watches cover direct entries only, so a file made
    // in Tool.app/x goes unseen, while one made in Tool.app is reported by the child watch.
    const std::vector<Case> cases{
        {"nothing", [](const fs::path&) {}, true},
        {"a file deeper in the bundle", [](const fs::path& w) { std::ofstream(w / "Tool.app/x/z"); }, true},
        {"a new file", [](const fs::path& w) { std::ofstream(w / "b.txt"); }, false},
        {"a removed file", [](const fs::path& w) { fs::remove(w / "a.txt"); }, false},
        {"a rewritten file", [](const fs::path& w) { std::ofstream(w / "a.txt", std::ios::app) << "more"; }, false},
        {"a new modification time", [](const fs::path& w) {
             // Needs a.txt, which an earlier case removed and the append just before created
             // again.
             fs::last_write_time(w / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(5)); }, false},
        {"a file renamed in", [](const fs::path& w) { std::ofstream(w.parent_path() / "out.txt"); fs::rename(w.parent_path() / "out.txt", w / "in.txt"); }, false},
        {"a change in the bundle", [](const fs::path& w) { std::ofstream(w / "Tool.app/new"); }, false},
        {"the folder swapped for another", [](const fs::path& w) {
             fs::rename(w, w.parent_path() / "old"); fs::create_directories(w); }, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_ / "old");
        auto events = FolderEvents::open();
        ASSERT_TRUE(events) << events.error();
        ASSERT_TRUE(events->arm(watched()));
        events->arm_child(watched(), watched() + "/Tool.app");
        c.change(root_ / "watched");
        EXPECT_EQ(events->unchanged(watched()), c.unchanged) << c.what;
        // Armed again, the folder is clean until the next change.
        ASSERT_TRUE(events->arm(watched()));
        EXPECT_TRUE(events->unchanged(watched())) << c.what;
        fs::create_directories(root_ / "watched/Tool.app/x");
    }
}

TEST_F(FolderEventsTest, AMissingFolderStaysUnchangedUntilItAppears) {
    auto events = FolderEvents::open();
    ASSERT_TRUE(events);
    const std::string missing = (root_ / "missing").string();
    EXPECT_FALSE(events->unchanged(missing));  // never armed
    ASSERT_TRUE(events->arm(missing));
    EXPECT_TRUE(events->unchanged(missing));
    // No watch exists for a missing folder; the fresh lstat in unchanged notices that it is now
    // there.
    fs::create_directories(missing);
    EXPECT_FALSE(events->unchanged(missing));
}

// A link to a folder fails as well, since lstat sees the link itself. The failed arm leaves the
// entry dirty, so unchanged gives false too.
TEST_F(FolderEventsTest, ALinkOrAFileIsNeverTrusted) {
    auto events = FolderEvents::open();
    ASSERT_TRUE(events);
    fs::create_directory_symlink(root_ / "watched", root_ / "link");
    EXPECT_FALSE(events->arm((root_ / "link").string()));
    EXPECT_FALSE(events->unchanged((root_ / "link").string()));
    EXPECT_FALSE(events->arm(watched() + "/a.txt"));
    EXPECT_FALSE(events->unchanged(watched() + "/a.txt"));
}

}  // namespace
}  // namespace vusk_core::platform
