/*
 * Runs the measuring walk and the weighing of junk candidates over real files in temporary
 * folders. Expected sizes are read with lstat as disk blocks, not taken from content lengths, and
 * expected identities come from a separate lookup by path. The measuring tests settle what counts,
 * what is absent and what a raised flag does. The weighing tests build on that, joining a
 * protection verdict, a knowledge judgement and the measured sizes in one item. Tests of
 * cancelling make a local flag that is already true, and the shared one stays false.
 */
#include <vusk_core/measure.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/quickscan.hpp>

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "engine/test_support.hpp"

namespace quickscan = vusk_core::quickscan;
namespace measuring = vusk_core::measuring;
using vusk_core::knowledge::Safety;
using vusk_core::platform::Sizes;
using vusk_core::platform::identity_of;
using vusk_core::platform::identity_token_of;
using vusk_test::TempDir;
using vusk_test::context_for;

namespace {

// st_blocks counts units of 512 bytes whatever the file system's own block size, so 8 blocks give
// 4096. Since lstat does not follow links, a link would give its own size and not its target's.
std::uint64_t blocks(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Const, so no test can raise it and cut short the walk of another.
const std::atomic<bool> never{false};

}  // namespace

TEST(Measure, FilesLinksAndFoldersAtTheRoot) {
    TempDir t;
    vusk_test::write_file(t / "file", std::string(5000, 'x'));
    vusk_test::write_file(t / "empty", "");
    std::filesystem::create_directories(t / "folder");
    std::filesystem::create_directory_symlink(t / "folder", t / "folder-link");
    EXPECT_EQ(measuring::measure(t / "file", never), (Sizes{blocks(t / "file"), 1}));
    // An empty file takes no blocks yet still counts as one file, so bytes and files have to be
    // compared together.
    EXPECT_EQ(measuring::measure(t / "empty", never), (Sizes{0, 1}));
    // An empty folder gives a present result of zero files, which differs from the absent result
    // of a link or a missing path below.
    EXPECT_EQ(measuring::measure(t / "folder", never), (Sizes{0, 0}));
    EXPECT_FALSE(measuring::measure(t / "folder-link", never)) << "a link as the root gives nothing";
    EXPECT_FALSE(measuring::measure(t / "folder-link/x", never)) << "nor does a path through one";
    EXPECT_FALSE(measuring::measure(t / "missing", never));
}

TEST(Measure, CountsEveryLinkOfAFileAndNothingBehindSymbolicLinks) {
    TempDir t;
    vusk_test::write_file(t / "outside/big", std::string(200000, 'x'));
    vusk_test::write_file(t / "tree/a/one", std::string(3000, 'x'));
    // One inode now has two names in the tree, and each name is counted: the total is twice its
    // blocks, with two files.
    std::filesystem::create_hard_link(t / "tree/a/one", t / "tree/two");
    // Following either symbolic link would bring in the 200000 bytes of `outside/big`. The exact
    // total below shows that links add neither bytes nor files.
    std::filesystem::create_directory_symlink(t / "outside", t / "tree/a/to-outside");
    std::filesystem::create_symlink(t / "outside/big", t / "tree/big-link");
    const auto one = blocks(t / "tree/a/one");
    EXPECT_EQ(measuring::measure(t / "tree", never), (Sizes{2 * one, 2}));
}

TEST(Measure, AMountRootIsNotMeasured) {
    TempDir t;
    // Mounting needs rights that an ordinary test run may lack, so the test is skipped there
    // rather than failed.
    if (!vusk_test::mount_tmpfs(t / "cache/remote")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    vusk_test::write_file(t / "cache/remote/model.bin", std::string(100000, 'x'));
    vusk_test::write_file(t / "cache/local", "x");
    EXPECT_FALSE(measuring::measure(t / "cache/remote", never)) << "cleaning a mount frees nothing";
    // The walk from the parent stops at the mount: `model.bin` with its 100000 bytes is missing
    // from the total, which holds just the blocks of `local` and one file.
    EXPECT_EQ(measuring::measure(t / "cache", never), (Sizes{blocks(t / "cache/local"), 1}));
    ::umount2((t / "cache/remote").c_str(), MNT_DETACH);
}

TEST(MeasureMany, KeepsInputOrderAndLeavesUnstartedPathsAbsent) {
    TempDir t;
    vusk_test::write_file(t / "a/f", std::string(10000, 'x'));
    vusk_test::write_file(t / "b", std::string(100, 'x'));
    // The missing path stands in the middle on purpose. Its absent result must keep its slot, or
    // the size of `a` would move to index 1 and be read as another path's.
    const std::vector<std::string> paths{t / "b", t / "missing", t / "a"};
    const auto sizes = measuring::measure_many(paths, never);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], blocks(t / "b"));
    EXPECT_FALSE(sizes[1]);
    EXPECT_EQ(sizes[2], blocks(t / "a/f"));
    EXPECT_TRUE(measuring::measure_many({}, never).empty());
    // The flag is up before the call, so no path is started, and paths that were measured above
    // now come back absent too.
    const std::atomic<bool> cancelled{true};
    for (const auto& entry : measuring::measure_many(paths, cancelled)) EXPECT_FALSE(entry);
}

TEST(MeasureIdentified, NamesTheObjectAtThePathNotALinksTarget) {
    TempDir t;
    vusk_test::write_file(t / "file", std::string(5000, 'x'));
    vusk_test::write_file(t / "folder/x", "x");
    std::filesystem::create_directory_symlink(t / "folder", t / "folder-link");
    const std::vector<std::string> paths{t / "file", t / "folder", t / "folder-link", t / "folder-link/x", t / "missing"};
    const auto found = measuring::measure_identified(paths, never);
    ASSERT_EQ(found.size(), paths.size());
    // The first three paths name something that exists, the third being the link itself. Each must
    // agree with a direct lookup, both as an identity and as the token made from it.
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(found[i].identity) << paths[i];
        EXPECT_EQ(found[i].identity, identity_of(paths[i])) << paths[i];
        EXPECT_EQ(found[i].token(), identity_token_of(paths[i])) << paths[i];
    }
    EXPECT_FALSE(found[2].sizes) << "a link is not measured, yet it is what the path names";
    EXPECT_NE(found[2].identity, identity_of(t / "folder"));
    EXPECT_FALSE(found[3].identity) << "nothing is examined through a link";
    EXPECT_FALSE(found[4].identity);

    // Another file renamed into its place is another object.
    vusk_test::write_file(t / "other", std::string(5000, 'x'));
    // `other` was written while `file` still existed, so the two cannot share an inode number.
    // Both hold 5000 bytes, so the sizes match and the identity alone tells that the object
    // changed.
    std::filesystem::rename(t / "other", t / "file");
    const auto again = measuring::measure_identified({t / "file"}, never)[0];
    EXPECT_EQ(again.sizes, found[0].sizes);
    EXPECT_NE(again.identity, found[0].identity);
    EXPECT_EQ(again.identity, identity_of(t / "file"));

    const std::atomic<bool> cancelled{true};
    // A walk that never starts leaves the identity absent as well, though the file is there.
    EXPECT_FALSE(measuring::measure_identified({t / "file"}, cancelled)[0].identity);
}

TEST(Weigh, BlockedWarnedAndJudgedCandidates) {
    TempDir t;
    const auto ctx = context_for(t.path);
    // A browser profile's cache inside Documents: the knowledge says safe, the protection rules warn.
    const auto chrome = t / "Documents/Library/Application Support/Chromium";
    vusk_test::write_file(chrome + "/Local State", "{}");
    vusk_test::write_file(chrome + "/Default/Preferences", "{}");
    vusk_test::write_file(chrome + "/Default/Cache/data_0", std::string(9000, 'x'));
    const auto warned = quickscan::weigh(chrome + "/Default/Cache", ctx, {});
    ASSERT_TRUE(warned);
    // judged() lowers a safe judgement to review when the protection check warns. The explanation
    // stays that of the knowledge, and the warning is kept beside it in `warn`.
    EXPECT_EQ(warned->safety, Safety::review);
    EXPECT_EQ(warned->warn, "These are your documents.");
    EXPECT_EQ(warned->why, "Pages and files the app downloads again.");
    EXPECT_EQ(warned->name, "Cache");
    EXPECT_EQ(warned->files, 1u);
    // Warned without any judgement: the warning explains it.
    vusk_test::write_file(t / "Desktop/notes.txt", "x");
    // With no judgement to take an explanation from, judged() copies the reason of the warning
    // into `why` and leaves `open` unset.
    const auto plain = quickscan::weigh(t / "Desktop/notes.txt", ctx, {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->safety, Safety::review);
    EXPECT_EQ(plain->why, "These are the files on your desktop.");
    EXPECT_FALSE(plain->open);
    // Neither: safe with nothing to say.
    vusk_test::write_file(t / "Library/Caches/tool/x", std::string(5000, 'x'));
    const auto safe = quickscan::weigh(t / "Library/Caches/tool", ctx, {});
    ASSERT_TRUE(safe);
    // Neither branch of judged() assigns a safety here, so this also holds the default of JunkItem
    // to safe.
    EXPECT_EQ(safe->safety, Safety::safe);
    EXPECT_FALSE(safe->warn);
    EXPECT_FALSE(safe->why);
    EXPECT_EQ(safe->identity, identity_token_of(t / "Library/Caches/tool")) << "the folder, not a file in it";
    // Blocked (the home folder itself) and unmeasurable candidates give nothing, however large.
    EXPECT_FALSE(quickscan::weigh(t.path, ctx, {}));
    EXPECT_FALSE(quickscan::weigh(t / "missing", ctx, {}));
    // The UTF-8 test comes first in judged(), ahead of the protection check, so such a path is
    // dropped before anything looks at its place.
    EXPECT_FALSE(quickscan::weigh(t / "Library/Caches/\xff", ctx, {})) << "a path that is not UTF-8";
}

TEST(WeighAll, InputOrderAndTheFlagOnlyOnTheThreadedRoad) {
    TempDir t;
    const auto ctx = context_for(t.path);
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back(t / ("c/" + std::to_string(i)));
        vusk_test::write_file(paths.back(), std::string(static_cast<std::size_t>(i * 1000 + 1), 'x'));
    }
    const auto items = quickscan::weigh_all(paths, ctx, never, {});
    ASSERT_EQ(items.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(items[i].path, paths[i]);
        EXPECT_EQ(items[i].identity, identity_token_of(paths[i])) << paths[i];
    }
    const std::atomic<bool> cancelled{true};
    // Below two paths weigh_all uses its own flag, which is never raised, so the caller's cancel
    // has no effect. With the 20 paths of the next line the loop stops before judging the first.
    EXPECT_EQ(quickscan::weigh_all({paths[3]}, ctx, cancelled, {}).size(), 1u) << "one candidate ignores the flag";
    EXPECT_TRUE(quickscan::weigh_all(paths, ctx, cancelled, {}).empty());
}
