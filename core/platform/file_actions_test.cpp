/*
 * Exercises file and folder operations against real trees built in a fresh temporary folder per
 * test: opening, renaming, making, removing, measuring and walking. The usual pattern is to set
 * links or mounts in the way, run the operation by full path or by the parent descriptor and name
 * that open_parent yields, then read the targets back to show they are untouched. Expected sizes
 * come from a direct stat of the same files, apart from the code under test. Tests that need a
 * mount skip themselves where mounting is refused. Settings that outlive a call, such as the
 * descriptor limit and the ring pace, are saved first and put back before the test ends.
 */
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_base/fd.hpp>
#include <vusk_core/platform/statx_ring.hpp>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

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
    // Linux has two answers for a link in the middle of a path: ENOTDIR when the step is opened
    // with O_DIRECTORY and O_NOFOLLOW, ELOOP when openat2 is told to resolve no links. Which one
    // comes depends on how the path is resolved, so both pass.
    EXPECT_TRUE(through.error() == std::errc::not_a_directory ||
                through.error() == std::errc::too_many_symbolic_link_levels);
    // The link itself is examined, not followed.
    auto own = lstat_path(t / "link");
    ASSERT_TRUE(own);
    EXPECT_TRUE(S_ISLNK(own->st_mode));
    // The path would resolve to a file that exists, so the refusal is for its form alone.
    EXPECT_FALSE(open_parent(t / "real/../real/a.txt")) << "a '..' means text and object may differ";
    // Had the link been followed, the file would have moved out of the real folder, which the next
    // check would notice.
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
    // A plain rename(2) would have replaced this file without an error, so its old content is
    // checked as well as the error code.
    EXPECT_EQ(vusk_test::read(t / "b"), "b");
}

TEST(FileActions, OpenRefusesALinkAsTheFinalName) {
    TempDir t;
    vusk_test::write_file(t / "real/target.txt", "target");
    std::filesystem::create_symlink(t / "real/target.txt", t / "file-link");
    std::filesystem::create_directory_symlink(t / "real", t / "dir-link");
    auto dir = open_dir(t.path);
    ASSERT_TRUE(dir);
    // Each row pairs a link's name and open flags with the one error they must give.
    struct Case {
        const char* name;
        int flags;
        std::errc error;
    };
    // The error follows the flags. O_CREAT with O_EXCL finds the name taken before links matter,
    // O_DIRECTORY finds that the link itself is no folder, and the rest report ELOOP. O_PATH alone
    // is the odd one: with O_NOFOLLOW the kernel would hand out a descriptor of the link itself,
    // so an ELOOP there takes more than that flag.
    for (const auto& c : std::initializer_list<Case>{
             {"file-link", O_RDONLY, std::errc::too_many_symbolic_link_levels},
             {"file-link", O_WRONLY | O_TRUNC, std::errc::too_many_symbolic_link_levels},
             {"file-link", O_WRONLY | O_APPEND | O_CREAT, std::errc::too_many_symbolic_link_levels},
             {"file-link", O_WRONLY | O_CREAT | O_EXCL, std::errc::file_exists},
             {"file-link", O_PATH, std::errc::too_many_symbolic_link_levels},
             {"dir-link", O_RDONLY | O_DIRECTORY, std::errc::not_a_directory},
             {"dir-link", O_PATH | O_DIRECTORY, std::errc::not_a_directory},
             {"dir-link", O_PATH, std::errc::too_many_symbolic_link_levels},
         }) {
        const auto opened = open_at(dir->get(), c.name, c.flags, 0600);
        ASSERT_FALSE(opened) << c.name << " flags " << c.flags;
        EXPECT_EQ(opened.error(), c.error) << c.name << " flags " << c.flags;
    }
    // The O_TRUNC row would have emptied this file if the link had been followed.
    EXPECT_EQ(vusk_test::read(t / "real/target.txt"), "target");
    // What is not a link opens, and the descriptor never leaks into a started program.
    auto real = open_dir(t / "real");
    ASSERT_TRUE(real);
    for (const int flags : {O_RDONLY, O_PATH, O_RDONLY | O_DIRECTORY}) {
        const auto opened =
            (flags & O_DIRECTORY) != 0 ? open_at(dir->get(), "real", flags) : open_at(real->get(), "target.txt", flags);
        ASSERT_TRUE(opened) << flags;
        // None of the flags passed in holds O_CLOEXEC, so open_at has to add it.
        EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0) << flags;
    }
}

TEST(FileActions, OpenPathTellsAMissingFolderFromALinkOnTheWay) {
    TempDir t;
    vusk_test::write_file(t / "real/a.txt", "a");
    std::filesystem::create_directory_symlink(t / "real", t / "link");
    const auto made = open_path(t / "real/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(made);
    struct stat st{};
    ASSERT_EQ(::fstat(made->get(), &st), 0);
    // A mode of 0600 has no group or other bits for a usual umask to clear: 0600 with 022 taken
    // out is still 0600, so the exact value can be compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Any listed error is accepted, but the order matters: the first one also decides below
    // whether the path must count as absent.
    struct Case {
        std::string path;
        std::vector<std::errc> errors;
    };
    for (const auto& c : std::vector<Case>{
             {t / "missing/a.txt", {std::errc::no_such_file_or_directory}},
             {t / "real/missing.txt", {std::errc::no_such_file_or_directory}},
             {t / "real/a.txt/b", {std::errc::not_a_directory}},
             {t / "link/a.txt", {std::errc::too_many_symbolic_link_levels, std::errc::not_a_directory}},
             {"relative/a.txt", {std::errc::invalid_argument}},
         }) {
        const auto opened = open_path(c.path, O_RDONLY);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_TRUE(std::ranges::any_of(c.errors, [&](std::errc e) { return opened.error() == e; }))
            << c.path << ": " << opened.error().message();
        // A missing name and a file used as a folder both mean that nothing can be at the path, so
        // is_absent must say yes. The link row lists ELOOP first and the relative path gives
        // EINVAL, so for those it must say no: a refusal is not proof that nothing is there.
        EXPECT_EQ(is_absent(opened.error()), c.errors.front() == std::errc::no_such_file_or_directory ||
                                                 c.errors.front() == std::errc::not_a_directory)
            << c.path;
    }
    // Without O_EXCL an open through the link could create the file in the real folder, so the
    // absence of the file is checked too.
    EXPECT_FALSE(open_path(t / "link/made.txt", O_WRONLY | O_CREAT, 0600));
    EXPECT_FALSE(vusk_test::exists(t / "real/made.txt")) << "nothing is made through a link";
}

TEST(FileActions, FolderMadeAndRemovedOnlyByItsOwnName) {
    TempDir t;
    vusk_test::write_file(t / "full/f.txt", "f");
    vusk_test::write_file(t / "plain", "p");
    std::filesystem::create_directories(t / "kept");
    std::filesystem::create_directory_symlink(t / "kept", t / "kept-link");
    std::filesystem::create_symlink(t / "nowhere", t / "dangling");
    auto dir = open_dir(t.path);
    ASSERT_TRUE(dir);
    ASSERT_TRUE(make_dir_at(dir->get(), "fresh", 0700));
    EXPECT_TRUE(std::filesystem::is_directory(t / "fresh"));
    // mkdir does not follow a link in the last name, so a link counts as taken whatever it points
    // to, even when it points to nothing.
    for (const char* taken : {"fresh", "full", "kept-link", "dangling"}) {
        const auto again = make_dir_at(dir->get(), taken, 0700);
        ASSERT_FALSE(again) << taken;
        EXPECT_EQ(again.error(), std::errc::file_exists) << taken;
    }
    EXPECT_FALSE(vusk_test::exists(t / "nowhere")) << "a dangling link's target is never made";

    struct Case {
        const char* name;
        std::errc error;
    };
    // The folder behind kept-link is empty and could be removed if the link were followed; ENOTDIR
    // shows that the name itself was judged. A file and a link give the same error, since neither
    // is a folder.
    for (const auto& c : std::initializer_list<Case>{{"full", std::errc::directory_not_empty},
                                                     {"kept-link", std::errc::not_a_directory},
                                                     {"plain", std::errc::not_a_directory},
                                                     {"missing", std::errc::no_such_file_or_directory}}) {
        const auto removed = remove_empty_dir_at(dir->get(), c.name);
        ASSERT_FALSE(removed) << c.name;
        EXPECT_EQ(removed.error(), c.error) << c.name;
    }
    EXPECT_EQ(vusk_test::read(t / "full/f.txt"), "f");
    EXPECT_EQ(vusk_test::read(t / "plain"), "p");
    EXPECT_TRUE(std::filesystem::is_symlink(t / "kept-link"));
    EXPECT_TRUE(std::filesystem::is_directory(t / "kept"));
    // The refused second attempt to make this folder left it in place and empty, so removal by its
    // own name works.
    EXPECT_TRUE(remove_empty_dir_at(dir->get(), "fresh"));
    EXPECT_FALSE(vusk_test::exists(t / "fresh"));
}

TEST(FileActions, PlainRenameReplacesButNeverThroughALink) {
    TempDir t;
    vusk_test::write_file(t / "a", "a");
    vusk_test::write_file(t / "b", "b");
    vusk_test::write_file(t / "real/c", "c");
    std::filesystem::create_directory_symlink(t / "real", t / "link");
    // From here on b holds the text "a". The refused renames below must leave that, and the file
    // behind the link, as they are.
    ASSERT_TRUE(rename_path(t / "a", t / "b"));
    EXPECT_FALSE(vusk_test::exists(t / "a"));
    EXPECT_EQ(vusk_test::read(t / "b"), "a");
    // The link is tried on both sides, first in the destination's path and then in the source's,
    // because each side is resolved separately.
    EXPECT_FALSE(rename_path(t / "b", t / "link/c"));
    EXPECT_FALSE(rename_path(t / "link/c", t / "d"));
    EXPECT_EQ(vusk_test::read(t / "real/c"), "c");
    EXPECT_EQ(vusk_test::read(t / "b"), "a");
    const auto missing = rename_path(t / "missing", t / "e");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(FileActions, RemovalTakesLinksNotTargets) {
    TempDir t;
    vusk_test::write_file(t / "keep/precious.txt", "mine");
    vusk_test::write_file(t / "tree/sub/f.txt", "x");
    // One link to a folder lies deep in the tree and one to a file lies at its top, so both kinds
    // are met during the removal. Following either would reach the same file in keep.
    std::filesystem::create_directory_symlink(t / "keep", t / "tree/sub/to-keep");
    std::filesystem::create_symlink(t / "keep/precious.txt", t / "tree/file-link");
    // The removal takes an open parent folder and a name, not a path, so the tree is named inside
    // a folder that is already held open.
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
    // st_blocks counts units of 512 bytes whatever block size the file system uses. If the
    // one-byte file takes 8 blocks, it measures 4096, and the folder with its two names measures
    // 8192.
    const std::uint64_t file = static_cast<std::uint64_t>(st.st_blocks) * 512;
    EXPECT_EQ(measure_path(t / "d/one"), file);
    EXPECT_EQ(measure_path(t / "d"), 2 * file) << "folders count nothing, hard links count per link";
    // Measuring has no error to return here: a path that is not there measures as zero.
    EXPECT_EQ(measure_path(t / "missing"), 0u);
}

TEST(FileActions, WalksNeverCrossIntoAnotherFileSystem) {
    TempDir t;
    vusk_test::write_file(t / "tree/here.txt", "here");
    if (!vusk_test::mount_tmpfs(t / "tree/mnt")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Large enough to outweigh here.txt by far, so a walk that entered the mount would fail the
    // size comparison below.
    vusk_test::write_file(t / "tree/mnt/other.txt", std::string(100000, 'x'));
    const auto inside = measure_path(t / "tree/mnt/other.txt");
    EXPECT_GT(inside, 0u);
    EXPECT_LT(measure_path(t / "tree"), inside) << "the mounted volume is not sized";
    auto parent = open_parent(t / "tree");
    ASSERT_TRUE(parent);
    // The error does not mean that nothing happened: here.txt beside the mount is gone, while the
    // mounted file stays. A caller must expect a partly removed tree after EBUSY.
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

// A folder of the same file system shown inside the tree (a container volume, a chroot's bind) has the device of
// its surroundings: the mount id tells it, so neither removal nor measuring goes through it.
TEST(FileActions, RemovalAndWalksNeverGoThroughABindMountOfTheSameFileSystem) {
    TempDir t;
    vusk_test::write_file(t / "tree/here.txt", "here");
    vusk_test::write_file(t / "tree/sub/deep.txt", "deep");
    vusk_test::write_file(t / "outside/kept.txt", std::string(100000, 'k'));
    vusk_test::write_file(t / "outside/inner/kept2.txt", "kept");
    if (!vusk_test::mount_bind(t / "outside", t / "tree/sub/bound")) GTEST_SKIP() << "mounting is not permitted here";
    // Declared after the temporary folder, so its destructor runs first and the bind mount is
    // dealt with before the folder's own destructor runs.
    const vusk_test::Unmount unmount{t / "tree/sub/bound"};
    auto tree = open_parent(t / "tree");
    ASSERT_TRUE(tree);
    // The whole result is compared, which keeps a check that failed apart from one that answered
    // false.
    EXPECT_EQ(has_mount_inside_at(tree->dir.get(), tree->name), SysResult<bool>(true));
    auto outside = open_parent(t / "outside");
    ASSERT_TRUE(outside);
    // Being the source of a bind mount elsewhere does not put a mount inside this folder.
    EXPECT_EQ(has_mount_inside_at(outside->dir.get(), outside->name), SysResult<bool>(false));
    auto bound = open_parent(t / "tree/sub/bound");
    ASSERT_TRUE(bound);
    EXPECT_TRUE(is_mount_root_at(bound->dir.get(), bound->name));
    EXPECT_LT(measure_path(t / "tree"), measure_path(t / "outside/kept.txt")) << "what is mounted there is not sized";
    // The mount point itself is never emptied, and a removal around it stops there.
    EXPECT_EQ(remove_tree_at(bound->dir.get(), bound->name).error(), std::errc::device_or_resource_busy);
    // Files at two depths, here.txt and sub/deep.txt, are removed although the mount in sub makes
    // the call end in EBUSY.
    const auto removed = remove_tree_at(tree->dir.get(), tree->name);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), std::errc::device_or_resource_busy);
    EXPECT_FALSE(vusk_test::exists(t / "tree/here.txt"));
    EXPECT_FALSE(vusk_test::exists(t / "tree/sub/deep.txt"));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 100,000 characters.
    EXPECT_TRUE(vusk_test::read(t / "outside/kept.txt") == std::string(100000, 'k')) << "what is mounted there stays";
    EXPECT_EQ(vusk_test::read(t / "outside/inner/kept2.txt"), "kept");
}

// A folder mounted over one of a path's folders after the path was judged shows other files under the same names:
// no action on such a path reaches them, nor the hidden folder below the mount.
TEST(FileActions, NoPathActionEntersAFolderMountedOverOneOfItsFolders) {
    TempDir t;
    // The same name, a.txt, exists in the folder to be hidden and in the one mounted over it.
    // Looking up the name alone therefore succeeds, and only the mount tells the two apart.
    vusk_test::write_file(t / "home/Downloads/s/dir/a.txt", "mine");
    vusk_test::write_file(t / "canary/a.txt", "canary");
    vusk_test::write_file(t / "canary/sub/b.txt", "canary");
    if (!vusk_test::mount_bind(t / "canary", t / "home/Downloads/s/dir")) GTEST_SKIP() << "mounting is not permitted here";
    const vusk_test::Unmount unmount{t / "home/Downloads/s/dir"};
    const std::string over = t / "home/Downloads/s/dir";
    // The action is stored and not run while the table is built, so it runs under its own
    // SCOPED_TRACE. It captures by reference, which holds because the loop ends before those
    // variables do.
    struct Case {
        const char* what;
        std::function<std::error_code()> act;
    };
    // The actions return results of different types. This turns each into a plain error code,
    // empty on success, so that one table can hold them.
    const auto error_of = [](const auto& result) { return result ? std::error_code() : result.error(); };
    for (const auto& c : std::initializer_list<Case>{
             {"examine", [&] { return error_of(lstat_path(over + "/a.txt")); }},
             {"open the folder", [&] { return error_of(open_dir(over + "/sub")); }},
             {"open the mount point", [&] { return error_of(open_dir(over)); }},
             {"open a file", [&] { return error_of(open_path(over + "/a.txt", O_RDONLY)); }},
             {"unlink", [&] { return error_of(unlink_path(over + "/a.txt")); }},
             {"rename out", [&] { return error_of(rename_noreplace(over + "/a.txt", t / "home/taken.txt")); }},
             {"make folders", [&] { return error_of(make_dirs(over + "/sub/new", 0700)); }},
             {"open beneath", [&] {
                  auto home = open_dir(t / "home");
                  // The descriptor held here lies above the mount, so the refusal must also apply
                  // to a relative path that crosses a mount further down.
                  return home ? error_of(open_beneath(home->get(), "Downloads/s/dir/sub", O_PATH | O_DIRECTORY))
                              : home.error();
              }}}) {
        SCOPED_TRACE(c.what);
        const auto error = c.act();
        // An empty code from an action that went through would not do here: the error must be
        // recognised as a mount in the way.
        EXPECT_TRUE(is_mounted_over(error)) << error.message();
        EXPECT_FALSE(error == std::errc::no_such_file_or_directory) << "never taken for a path that is not there";
    }
    // measure_path reports no error, so the refusal shows as zero even though the file has
    // content.
    EXPECT_EQ(measure_path(over + "/sub/b.txt"), 0u);
    EXPECT_EQ(vusk_test::read(t / "canary/a.txt"), "canary");
    EXPECT_EQ(vusk_test::read(t / "canary/sub/b.txt"), "canary");
    // Making folders could stop halfway, so the check is that not even the new folder appeared in
    // the mounted one.
    EXPECT_FALSE(vusk_test::exists(t / "canary/sub/new"));
    // The folder a bind mount shows is reached where it lies, and the paths beside the mount as they were.
    EXPECT_TRUE(lstat_path(t / "canary/a.txt"));
    EXPECT_TRUE(open_dir(t / "home/Downloads/s"));
}

namespace {
// Allocated bytes of one entry, taken with lstat so that a link gives its own blocks and not its
// target's. The walk tests build their expected sums from this, including those where links are
// counted.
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
            // Makes 72 files of 1 to 1,601 bytes, each in a folder of its own, so there are many
            // small folders to share out among the workers.
            vusk_test::write_file(path, std::string(static_cast<std::size_t>(100 * (a + b) + 1), 'x'));
            bytes += blocks_of(path);
            ++files;
        }
    std::filesystem::create_symlink(t / "w/d0/e0/f", t / "w/link");
    // Following this link would count the six files of d1 a second time.
    std::filesystem::create_directory_symlink(t / "w/d1", t / "w/d0/dir-link");
    auto parent = open_parent(t / "w");
    ASSERT_TRUE(parent);
    for (const unsigned workers : {1u, 3u, 16u}) {
        const auto sizes = walk_sizes(parent->dir.get(), parent->name, {.workers = workers});
        EXPECT_EQ(sizes, (Sizes{bytes, files})) << workers << " workers; links add nothing and are not followed";
    }
    const auto with_links = walk_sizes(parent->dir.get(), parent->name, {.workers = 4, .count_links = true});
    // The link to a folder counts as one entry and is still not entered: 72 files and 2 links make
    // 74.
    EXPECT_EQ(with_links.files, files + 2) << "counted links add their own blocks";
    EXPECT_EQ(with_links.bytes, bytes + blocks_of(t / "w/link") + blocks_of(t / "w/d0/dir-link"));
}

// Folders big enough for the ring: the same sums through io_uring, and on threads where it is refused.
TEST(FileActions, WalkSumsTheSameWithAndWithoutTheRing) {
    TempDir t;
    std::uint64_t bytes = 0, files = 0;
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 150; ++b) {
            const auto path = t / ("w/d" + std::to_string(a) + "/f" + std::to_string(b));
            // Five folders of 150 files each, 750 in all, from empty up to 134,104 bytes, so that
            // the byte sums differ between files and a skipped large one shows.
            vusk_test::write_file(path, std::string(static_cast<std::size_t>(900 * b + a), 'x'));
            bytes += blocks_of(path);
            ++files;
        }
    // The second name of the same file is counted again in another folder, so the expected totals
    // grow by its blocks and by one file, to 751.
    std::filesystem::create_hard_link(t / "w/d0/f149", t / "w/d1/hard");
    bytes += blocks_of(t / "w/d0/f149");
    ++files;
    std::filesystem::create_symlink(t / "w/d0/f1", t / "w/d2/link");
    auto parent = open_parent(t / "w");
    ASSERT_TRUE(parent);
    const Sizes expected{bytes, files};
    const Sizes with_links{bytes + blocks_of(t / "w/d2/link"), files + 1};

    // The pace lasts beyond this test, so the old value is kept and put back at the end.
    const auto pace = ring_pace_ns();
    set_ring_pace_ns(0);  // every batch in flight, however warm
    const auto answers_before = ring_answers();
    EXPECT_EQ(walk_sizes(parent->dir.get(), parent->name, {.workers = 1}), expected);
    EXPECT_EQ(walk_sizes(parent->dir.get(), parent->name, {.workers = 3, .count_links = true}), with_links);
    // The counter runs on from earlier walks, so only the difference counts. Two walks over 751
    // files need at least 1,502 answers; the comparison allows more, since the second walk also
    // counts a link.
    EXPECT_GE(ring_answers() - answers_before, 2 * files) << "the folders went through the ring";

    for (const RingSeam seam : {RingSeam::refuse_setup, RingSeam::refuse_op}) {
        // Written by the thread below and read only after join, which orders the writes before the
        // reads without a lock.
        Sizes one, three;
        std::thread([&] {  // a fresh thread decides afresh whether it may use the ring
            set_ring_seam(seam);
            one = walk_sizes(parent->dir.get(), parent->name, {.workers = 1});
            three = walk_sizes(parent->dir.get(), parent->name, {.workers = 3, .count_links = true});
            // Set back before the thread ends, after both walks have run under the refusal.
            set_ring_seam(RingSeam::normal);
        }).join();
        EXPECT_EQ(one, expected) << static_cast<int>(seam);
        EXPECT_EQ(three, with_links) << static_cast<int>(seam);
    }
    set_ring_pace_ns(pace);
}

namespace {
}  // namespace

// Several folders in one walk, several walks at once from different threads: each folder keeps its own sums,
// the visitor sees every counted entry once with its folder, and the pool's workers are started only once.
TEST(FileActions, PooledWalksKeepEachFolderApartAndStartNoThreadsOnceWarm) {
    TempDir t;
    // folders is the number of dN folders in the tree and files the number in each, so the tree
    // holds folders times files entries.
    struct Tree {
        std::string name;
        int folders, files;
    };
    // The shapes differ on purpose: a single file, many small folders (30 of 4), a few large ones
    // (3 of 200) and nothing at all. Sums that slipped from one root to another would not match.
    const std::vector<Tree> trees{{"a", 1, 1}, {"b", 30, 4}, {"c", 3, 200}, {"empty", 0, 0}};
    std::vector<Sizes> expected;
    std::set<std::string> want_seen;
    for (const auto& tree : trees) {
        Sizes sizes;
        // Needed for the empty tree, where no file is written that would bring its folder into
        // being.
        std::filesystem::create_directories(t / tree.name);
        for (int d = 0; d < tree.folders; ++d)
            for (int f = 0; f < tree.files; ++f) {
                const std::string rel = "d" + std::to_string(d) + "/deeper/f" + std::to_string(f);
                vusk_test::write_file(t / (tree.name + "/" + rel), std::string(static_cast<std::size_t>(f * 700 + 1), 'x'));
                sizes.bytes += blocks_of(t / (tree.name + "/" + rel));
                ++sizes.files;
                want_seen.insert(tree.name + "/" + rel);
            }
        expected.push_back(sizes);
    }
    // Owns the descriptors whose bare numbers go into roots, so it must outlive the walks below.
    // The order of trees, roots and expected is the same, since results are matched by index.
    std::vector<vusk_base::Fd> fds;
    std::vector<int> roots;
    for (const auto& tree : trees) {
        fds.emplace_back(::open((t / tree.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        roots.push_back(fds.back().get());
    }
    roots.push_back(-1);  // not a folder: empty, and the others are unaffected
    expected.push_back({});

    std::mutex lock;
    // A multiset, so an entry visited twice shows up as a difference; a set would hide it.
    std::multiset<std::string> seen;
    const WalkVisit visit = [&](std::size_t root, std::string_view folder, std::span<const WalkFile> files) {
        // Several workers may call the visitor at once, so the shared collection is changed only
        // under the lock.
        std::lock_guard guard(lock);
        // folder is relative to its root, so an entry reads as "b/d0/deeper/f1". The root of -1
        // has index 4, beyond the four trees, and at() would throw if the visitor were ever called
        // for it.
        for (const auto& f : files) seen.insert(trees.at(root).name + "/" + std::string(folder) + "/" + f.name);
    };
    for (const unsigned workers : {1u, 6u}) {
        seen.clear();
        EXPECT_EQ(walk_open(roots, {.workers = workers, .visit = &visit}), expected) << workers << " workers";
        EXPECT_EQ(seen, std::multiset<std::string>(want_seen.begin(), want_seen.end())) << workers << " workers";
    }

    // Kernel thread ids are not handed out again soon, so a walk that started threads of its own would show
    // hundreds of them here.
    std::set<pid_t> listers;
    // Notes only which thread ran the visitor. It is shared by walks running at the same time,
    // hence the same lock.
    const WalkVisit who = [&](std::size_t, std::string_view, std::span<const WalkFile>) {
        std::lock_guard guard(lock);
        listers.insert(::gettid());
    };
    // Sized before the threads start, so each caller writes to its own element and nothing moves
    // under them.
    std::vector<std::vector<Sizes>> answers(8);
    {
        // The jthreads join when this block ends, so the answers and the thread ids can be read
        // afterwards without the lock.
        std::vector<std::jthread> callers;
        for (auto& answer : answers)
            callers.emplace_back([&] {
                // Eight callers with 20 rounds make 160 walks. With 6 new threads each that could
                // come to 960 ids, against the 64 allowed below. Each round overwrites the last
                // answer, so the sums checked are those of the final round.
                for (int round = 0; round < 20; ++round) answer = walk_open(roots, {.workers = 6, .visit = &who});
            });
    }
    for (const auto& answer : answers) EXPECT_EQ(answer, expected);
    EXPECT_LE(listers.size(), 64u) << "walks reuse the pool's workers";
}

TEST(FileActions, WalkStopsTakingFoldersOnceCancelled) {
    TempDir t;
    vusk_test::write_file(t / "w/top", "x");
    vusk_test::write_file(t / "w/sub/below", "x");
    auto parent = open_parent(t / "w");
    ASSERT_TRUE(parent);
    // Set before the walk starts, which makes the outcome certain: not even the file at the top is
    // counted, whatever the timing.
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(walk_sizes(parent->dir.get(), parent->name, {.workers = 4, .cancel = &cancel}), Sizes{});
    EXPECT_EQ(walk_sizes(parent->dir.get(), "missing", {.workers = 4}), Sizes{}) << "an unopened folder is empty";
}

TEST(FileActions, ParallelWalkAndMountRootsStayOnTheirFileSystem) {
    TempDir t;
    vusk_test::write_file(t / "tree/here.txt", "here");
    auto parent = open_parent(t / "tree");
    ASSERT_TRUE(parent);
    // Asked before anything is mounted, so the test sees both answers: no for a plain folder here,
    // yes for the mount point at the end.
    EXPECT_FALSE(is_mount_root_at(parent->dir.get(), parent->name));
    if (!vusk_test::mount_tmpfs(t / "tree/cache/mnt")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    vusk_test::write_file(t / "tree/cache/mnt/other.txt", std::string(100000, 'x'));
    const auto sizes = walk_sizes(parent->dir.get(), parent->name, {.workers = 8});
    // The mount lies two levels down, so the walk meets it while listing cache. An exact match of
    // bytes and count leaves no room for anything from it.
    EXPECT_EQ(sizes, (Sizes{blocks_of(t / "tree/here.txt"), 1})) << "nothing of the mount is counted";
    auto cache = open_dir(t / "tree/cache");
    ASSERT_TRUE(cache);
    EXPECT_TRUE(is_mount_root_at(cache->get(), "mnt"));
    ::umount2((t / "tree/cache/mnt").c_str(), MNT_DETACH);
}

TEST(FileActions, ADeepTreeIsMeasuredAndRemovedWithFewDescriptors) {
    TempDir t;
    // 5,000 levels: far more than the descriptors allowed below, and deeper than one path can name.
    constexpr int DEPTH = 5000;
    {
        vusk_base::Fd cur(::open(t.path.c_str(), O_RDONLY | O_DIRECTORY));
        // Works from descriptors, since the full path would reach about 30,000 bytes. Each round
        // puts a folder and a file side by side and then steps into the folder, so the first file
        // lies beside the topmost "level", not in it.
        for (int i = 0; i < DEPTH; ++i) {
            ASSERT_EQ(::mkdirat(cur.get(), "level", 0755), 0);
            const int f = ::openat(cur.get(), "f", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(f, 0);
            ASSERT_EQ(::write(f, "x", 1), 1);
            ::close(f);
            vusk_base::Fd next(::openat(cur.get(), "level", O_RDONLY | O_DIRECTORY));
            ASSERT_GE(next.get(), 0);
            cur = std::move(next);
        }
    }
    auto parent = open_parent(t / "level");
    ASSERT_TRUE(parent);
    struct stat st{};
    ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);
    const std::uint64_t per_file = static_cast<std::uint64_t>(st.st_blocks) * 512;
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. With 256
    // descriptors for 5,000 levels, holding one open per level would run out.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Both results are kept and judged after the limit is back. A check that returned early in
    // between would leave the low limit to later tests.
    const auto measured = measure_at(parent->dir.get(), parent->name);
    const auto removed = remove_tree_at(parent->dir.get(), parent->name);
    ::setrlimit(RLIMIT_NOFILE, &old);
    // One file less than the depth: the first of the 5,000 lies outside the measured folder.
    EXPECT_EQ(measured, per_file * (DEPTH - 1));
    EXPECT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(vusk_test::exists(t / "level"));
    EXPECT_TRUE(vusk_test::exists(t / "f"));
}

// A path longer than one call resolves is walked a folder at a time, and there the mount is compared at each
// level: a folder mounted over one deep down is refused as in one call.
TEST(FileActions, APathTooLongForOneCallIsRefusedAtAFolderMountedOverDeepDown) {
    TempDir t;
    constexpr int DEPTH = 1100, MOUNTED = 1000;  // 7 bytes a level: far past what one path may name
    vusk_test::write_file(t / "canary/level/a.txt", "canary");
    // path is the text of the folder the loop is in; mounted is its value at the chosen level,
    // naming the folder that holds the "level" to be covered.
    std::string path = t.path, mounted;
    vusk_base::Fd at_mount;
    {
        vusk_base::Fd cur(::open(t.path.c_str(), O_RDONLY | O_DIRECTORY));
        for (int i = 0; i < DEPTH; ++i) {
            ASSERT_EQ(::mkdirat(cur.get(), "level", 0755), 0);
            if (i == MOUNTED) {
                // A duplicate is needed because cur moves on to the next folder, while the mount
                // is made later from this one.
                at_mount = vusk_base::Fd(::fcntl(cur.get(), F_DUPFD_CLOEXEC, 0));
                mounted = path;
            }
            vusk_base::Fd next(::openat(cur.get(), "level", O_RDONLY | O_DIRECTORY));
            ASSERT_GE(next.get(), 0);
            cur = std::move(next);
            path += "/level";
        }
        const int f = ::openat(cur.get(), "a.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(f, 0);
        ::close(f);
    }
    const std::string file = path + "/a.txt";
    // Guards the premise of the test: a shorter path could be resolved in one call and would not
    // take the route meant here.
    ASSERT_GT(file.size(), std::size_t{PATH_MAX});
    // Shows that length alone is no reason for refusal, so the errors below come from the mount.
    EXPECT_TRUE(lstat_path(file)) << "reached without a mount on the way";
    // Mounted by the folder's descriptor, since no path to it fits one call.
    const std::string where = "/proc/self/fd/" + std::to_string(at_mount.get()) + "/level";
    if (!vusk_test::mount_bind(t / "canary", where)) GTEST_SKIP() << "mounting is not permitted here";
    {
        // The guard's block ends before the removal at the bottom of the test, which would
        // otherwise meet the mount.
        const vusk_test::Unmount unmount{where};
        const std::string through = mounted + "/level/level/a.txt";  // the canary's file, seen through the mount
        ASSERT_EQ(vusk_test::read(t / "canary/level/a.txt"), "canary");
        // The first path leads to a file that exists in the mounted folder. The second names the
        // original file, now hidden: below the mount its next levels do not exist. Both must
        // report the mount, not success in one case and a missing name in the other.
        for (const auto& p : {through, file}) {
            const auto seen = lstat_path(p);
            ASSERT_FALSE(seen);
            EXPECT_TRUE(is_mounted_over(seen.error())) << seen.error().message();
            const auto unlinked = unlink_path(p);
            ASSERT_FALSE(unlinked);
            EXPECT_TRUE(is_mounted_over(unlinked.error()));
        }
        EXPECT_EQ(vusk_test::read(t / "canary/level/a.txt"), "canary");
    }
    auto top = open_parent(t / "level");
    ASSERT_TRUE(top);
    // With the mount gone, the same deep tree can be removed whole.
    EXPECT_TRUE(remove_tree_at(top->dir.get(), top->name));
}
