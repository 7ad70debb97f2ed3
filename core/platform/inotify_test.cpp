/*
 * Runs the watcher on real temporary folders and compares what arrives with the changes made. Some
 * tests collect between steps, since a new folder gains its watches only when its creation event
 * is read.
 */
#include <vusk_core/platform/inotify.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace vusk_core::platform::inotify;

namespace {

class Inotify : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quindle_inotify_XXXXXX";
        root_ = fs::canonical(mkdtemp(tmpl)).string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        fs::remove_all(outside_, ec);
    }
    // Everything that arrives within about a second, as "kind path" lines (errors as "error text").
    std::set<std::string> collect(Watcher& w) {
        // A set, because one write can send several events for the same path.
        std::set<std::string> out;
        for (int i = 0; i < 10; ++i) {
            for (const auto& item : w.wait(std::chrono::milliseconds(100)).items) {
                // Indexed by the number of the kind, so the order must match the enum.
                static constexpr const char* KINDS[] = {"created", "removed", "modified"};
                out.insert(item.is_error() ? "error " + item.error
                                           : std::string(KINDS[static_cast<int>(item.kind)]) + " " + item.path);
            }
        }
        return out;
    }
    void write(const std::string& path, std::size_t bytes) { std::ofstream(path) << std::string(bytes, 'x'); }

    std::string root_;
    std::string outside_;
};

}  // namespace

TEST_F(Inotify, ReportsFilesInFoldersThatExistedAndThatAppeared) {
    fs::create_directories(root_ + "/old/deep");
    auto w = Watcher::open(root_);
    ASSERT_TRUE(w) << w.error();
    // The root, old and old/deep.
    EXPECT_EQ(w->watch_count(), 3u);

    write(root_ + "/old/deep/a", 10);
    // inner may exist before new is watched; the walk of the new folder finds it then.
    fs::create_directories(root_ + "/new/inner");
    const auto first = collect(*w);
    EXPECT_TRUE(first.contains("created " + root_ + "/old/deep/a"));
    EXPECT_TRUE(first.contains("modified " + root_ + "/old/deep/a"));  // the write and its close
    EXPECT_TRUE(first.contains("created " + root_ + "/new"));

    // Only a watch on inner itself can report this file.
    write(root_ + "/new/inner/b", 10);
    fs::remove(root_ + "/old/deep/a");
    const auto second = collect(*w);
    EXPECT_TRUE(second.contains("created " + root_ + "/new/inner/b")) << *second.begin();
    EXPECT_TRUE(second.contains("removed " + root_ + "/old/deep/a"));
}

TEST_F(Inotify, AMoveIsSeenWhereItLands) {
    fs::create_directories(root_ + "/a");
    fs::create_directories(root_ + "/b");
    write(root_ + "/a/f", 10);
    auto w = Watcher::open(root_);
    ASSERT_TRUE(w) << w.error();
    fs::rename(root_ + "/a/f", root_ + "/b/f");
    const auto got = collect(*w);
    // Leaving a folder is reported as modified, arriving as created.
    EXPECT_TRUE(got.contains("modified " + root_ + "/a/f"));
    EXPECT_TRUE(got.contains("created " + root_ + "/b/f"));

    // A folder moved within the root is watched where it now is, and no longer under its old name.
    fs::create_directories(root_ + "/a/sub");
    (void)collect(*w);
    // The collect before this has put a watch on a/sub, which the move must drop and set again
    // under b/sub.
    fs::rename(root_ + "/a/sub", root_ + "/b/sub");
    (void)collect(*w);
    write(root_ + "/b/sub/g", 5);
    const auto after = collect(*w);
    EXPECT_TRUE(after.contains("created " + root_ + "/b/sub/g"));
    // An event under the old name would mean that a stale path was left in paths_.
    for (const auto& line : after) EXPECT_EQ(line.find("/a/sub"), std::string::npos) << line;
}

TEST_F(Inotify, NeverFollowsALinkOutOfTheRoot) {
    char tmpl[] = "/tmp/quindle_outside_XXXXXX";
    outside_ = mkdtemp(tmpl);
    fs::create_directory_symlink(outside_, root_ + "/link");
    auto w = Watcher::open(root_);
    ASSERT_TRUE(w) << w.error();
    // The root alone: link is listed as a link, not as a folder, so no watch is added for it.
    EXPECT_EQ(w->watch_count(), 1u);
    write(outside_ + "/f", 10);
    EXPECT_TRUE(collect(*w).empty());
}

TEST_F(Inotify, FailsForWhatCannotBeWatched) {
    auto missing = Watcher::open(root_ + "/nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), root_ + "/nope: No such file or directory");
    write(root_ + "/file", 1);
    auto file = Watcher::open(root_ + "/file");
    ASSERT_FALSE(file);
    // IN_ONLYDIR makes the kernel refuse a plain file with ENOTDIR.
    EXPECT_EQ(file.error(), root_ + "/file: Not a directory");
}

TEST_F(Inotify, ClosesWhenTheRootGoes) {
    auto w = Watcher::open(root_);
    ASSERT_TRUE(w);
    fs::remove_all(root_);
    bool closed = false;
    // Events for the removed content may fill earlier batches, so closed is awaited over up to ten
    // waits.
    for (int i = 0; i < 10 && !closed; ++i) closed = w->wait(std::chrono::milliseconds(100)).closed;
    EXPECT_TRUE(closed);
}
