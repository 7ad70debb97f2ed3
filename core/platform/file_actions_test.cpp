#include <vusk_core/platform/file_actions.hpp>

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "../engine/test_support.hpp"

using namespace vusk_core::platform;
using vusk_test::TempDir;

TEST(FileActions, ResolvingRefusesEveryLinkOnTheWay) {
    TempDir t;
    vusk_test::write_file(t / "real/a.txt", "x");
    std::filesystem::create_directory_symlink(t / "real", t / "link");
    EXPECT_TRUE(lstat_path(t / "real/a.txt"));
    const auto through = lstat_path(t / "link/a.txt");
    ASSERT_FALSE(through);
    EXPECT_TRUE(through.error() == std::errc::not_a_directory ||
                through.error() == std::errc::too_many_symbolic_link_levels);
    // The link itself is examined, not followed.
    auto own = lstat_path(t / "link");
    ASSERT_TRUE(own);
    EXPECT_TRUE(S_ISLNK(own->st_mode));
    EXPECT_FALSE(open_parent(t / "real/../real/a.txt")) << "a '..' means text and object may differ";
    EXPECT_FALSE(rename_noreplace(t / "link/a.txt", t / "b.txt"));
    EXPECT_TRUE(vusk_test::exists(t / "real/a.txt"));
}

TEST(FileActions, RenameNeverReplaces) {
    TempDir t;
    vusk_test::write_file(t / "a", "a");
    vusk_test::write_file(t / "b", "b");
    const auto r = rename_noreplace(t / "a", t / "b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::file_exists);
    EXPECT_EQ(vusk_test::read(t / "b"), "b");
}

TEST(FileActions, RemovalTakesLinksNotTargets) {
    TempDir t;
    vusk_test::write_file(t / "keep/precious.txt", "mine");
    vusk_test::write_file(t / "tree/sub/f.txt", "x");
    std::filesystem::create_directory_symlink(t / "keep", t / "tree/sub/to-keep");
    std::filesystem::create_symlink(t / "keep/precious.txt", t / "tree/file-link");
    auto parent = open_parent(t / "tree");
    ASSERT_TRUE(parent);
    EXPECT_TRUE(remove_tree_at(parent->dir.get(), parent->name));
    EXPECT_FALSE(vusk_test::exists(t / "tree"));
    EXPECT_EQ(vusk_test::read(t / "keep/precious.txt"), "mine");
}

TEST(FileActions, MeasureCountsAllocatedBlocksPerLink) {
    TempDir t;
    vusk_test::write_file(t / "d/one", "1");
    std::filesystem::create_directories(t / "d/empty");
    std::filesystem::create_hard_link(t / "d/one", t / "d/two");
    struct stat st{};
    ::stat((t / "d/one").c_str(), &st);
    const std::uint64_t file = static_cast<std::uint64_t>(st.st_blocks) * 512;
    EXPECT_EQ(measure_path(t / "d/one"), file);
    EXPECT_EQ(measure_path(t / "d"), 2 * file) << "folders count nothing, hard links count per link";
    EXPECT_EQ(measure_path(t / "missing"), 0u);
}

TEST(FileActions, WalksNeverCrossIntoAnotherFileSystem) {
    TempDir t;
    vusk_test::write_file(t / "tree/here.txt", "here");
    if (!vusk_test::mount_tmpfs(t / "tree/mnt")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    vusk_test::write_file(t / "tree/mnt/other.txt", std::string(100000, 'x'));
    const auto inside = measure_path(t / "tree/mnt/other.txt");
    EXPECT_GT(inside, 0u);
    EXPECT_LT(measure_path(t / "tree"), inside) << "the mounted volume is not sized";
    auto parent = open_parent(t / "tree");
    ASSERT_TRUE(parent);
    const auto removed = remove_tree_at(parent->dir.get(), parent->name);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), std::errc::device_or_resource_busy);
    EXPECT_FALSE(vusk_test::exists(t / "tree/here.txt"));
    EXPECT_EQ(vusk_test::read(t / "tree/mnt/other.txt"), std::string(100000, 'x'));
    // The mount point itself is a volume: never emptied.
    auto mnt = open_parent(t / "tree/mnt");
    ASSERT_TRUE(mnt);
    EXPECT_FALSE(remove_tree_at(mnt->dir.get(), mnt->name));
    EXPECT_TRUE(vusk_test::exists(t / "tree/mnt/other.txt"));
    ::umount2((t / "tree/mnt").c_str(), MNT_DETACH);
}

namespace {
std::uint64_t blocks_of(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}
}  // namespace

TEST(FileActions, ParallelWalkSumsWhatOneWorkerSums) {
    TempDir t;
    std::uint64_t bytes = 0, files = 0;
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 6; ++b) {
            const auto path = t / ("w/d" + std::to_string(a) + "/e" + std::to_string(b) + "/f");
            vusk_test::write_file(path, std::string(static_cast<std::size_t>(100 * (a + b) + 1), 'x'));
            bytes += blocks_of(path);
            ++files;
        }
    std::filesystem::create_symlink(t / "w/d0/e0/f", t / "w/link");
    std::filesystem::create_directory_symlink(t / "w/d1", t / "w/d0/dir-link");
    auto parent = open_parent(t / "w");
    ASSERT_TRUE(parent);
    for (const unsigned workers : {1u, 3u, 16u}) {
        const auto sizes = walk_sizes(parent->dir.get(), parent->name, {.workers = workers});
        EXPECT_EQ(sizes, (Sizes{bytes, files})) << workers << " workers; links add nothing and are not followed";
    }
    const auto with_links = walk_sizes(parent->dir.get(), parent->name, {.workers = 4, .count_links = true});
    EXPECT_EQ(with_links.files, files + 2) << "counted links add their own blocks";
    EXPECT_EQ(with_links.bytes, bytes + blocks_of(t / "w/link") + blocks_of(t / "w/d0/dir-link"));
}

TEST(FileActions, WalkStopsTakingFoldersOnceCancelled) {
    TempDir t;
    vusk_test::write_file(t / "w/top", "x");
    vusk_test::write_file(t / "w/sub/below", "x");
    auto parent = open_parent(t / "w");
    ASSERT_TRUE(parent);
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(walk_sizes(parent->dir.get(), parent->name, {.workers = 4, .cancel = &cancel}), Sizes{});
    EXPECT_EQ(walk_sizes(parent->dir.get(), "missing", {.workers = 4}), Sizes{}) << "an unopened folder is empty";
}

TEST(FileActions, ParallelWalkAndMountRootsStayOnTheirFileSystem) {
    TempDir t;
    vusk_test::write_file(t / "tree/here.txt", "here");
    auto parent = open_parent(t / "tree");
    ASSERT_TRUE(parent);
    EXPECT_FALSE(is_mount_root_at(parent->dir.get(), parent->name));
    if (!vusk_test::mount_tmpfs(t / "tree/cache/mnt")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    vusk_test::write_file(t / "tree/cache/mnt/other.txt", std::string(100000, 'x'));
    const auto sizes = walk_sizes(parent->dir.get(), parent->name, {.workers = 8});
    EXPECT_EQ(sizes, (Sizes{blocks_of(t / "tree/here.txt"), 1})) << "nothing of the mount is counted";
    auto cache = open_dir(t / "tree/cache");
    ASSERT_TRUE(cache);
    EXPECT_TRUE(is_mount_root_at(cache->get(), "mnt"));
    ::umount2((t / "tree/cache/mnt").c_str(), MNT_DETACH);
}
