/*
 * Tests the private-size arithmetic on made-up extents, then the probe on real files. The file
 * system decides how much is checked: the plain-file test accepts a probe without an answer, and
 * the btrfs test skips itself when it cannot make and mount an image.
 */
#include <vusk_core/dupes/clone.hpp>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "../engine/test_support.hpp"

namespace vusk_core::dupes::clone {
namespace {

using vusk_test::TempDir;

TEST(ClonePrivateSize, AllocLessSharedExtents) {
    struct Case {
        std::vector<Extent> extents;
        std::uint64_t alloc;
        Probe expected;
    };
    for (const auto& c : std::initializer_list<Case>{
             {{}, 4096, {false, 4096}},
             {{{4096, false}, {4096, false}}, 8192, {false, 8192}},
             {{{4096, true}, {4096, false}}, 8192, {true, 4096}},
             {{{8192, true}}, 8192, {true, 0}},
             {{{16384, true}}, 8192, {true, 0}},  // never below 0
         }) {
        const auto p = from_extents(c.extents, c.alloc);
        EXPECT_EQ(p.shared, c.expected.shared) << c.alloc;
        EXPECT_EQ(p.private_size, c.expected.private_size) << c.alloc;
    }
}

TEST(CloneProbe, PlainFilesAndBadPathsShareNothing) {
    TempDir dir;
    vusk_test::write_file(dir / "a", std::string(100'000, 'a'));
    struct stat st{};
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    const std::uint64_t alloc = static_cast<std::uint64_t>(st.st_blocks) * 512;
    const auto p = imp::probe(dir / "a", alloc);
    // The temporary folder may be on a file system without extent maps, which gives none here.
    if (p) {
        EXPECT_FALSE(p->shared);
        EXPECT_EQ(p->private_size, alloc);
    }
    EXPECT_EQ(imp::probe(dir / "missing", 10), std::nullopt);
    // The explicit length of 8 keeps the zero byte and the "b" after it; a plain C string would
    // end at "/tmp/a".
    EXPECT_EQ(imp::probe(std::string("/tmp/a\0b", 8), 10), std::nullopt);
}

// A reflinked copy on btrfs: both files report shared storage. Needs root, loop devices and btrfs-progs.
TEST(CloneProbe, ReflinkedCopyOnBtrfsIsAClone) {
    if (::geteuid() != 0 || ::access("/usr/sbin/mkfs.btrfs", X_OK) != 0)
        GTEST_SKIP() << "needs root and btrfs-progs to make and mount a btrfs image";
    TempDir dir;
    const std::string image = dir / "fs.img", mnt = dir / "mnt";
    std::filesystem::create_directories(mnt);
    const std::string make = "truncate -s 160M '" + image + "' && /usr/sbin/mkfs.btrfs -q '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mnt + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "a btrfs image could not be made or loop-mounted here";
    const std::string a = mnt + "/a", b = mnt + "/b", c = mnt + "/c";
    // 4 MiB is far more than btrfs stores inline in its metadata, so the file gets data extents
    // that a reflink can share.
    vusk_test::write_file(a, std::string(4 << 20, 'q'));
    // The first sync puts the data of `a` on disk before it is cloned, and the last one does so
    // for the copies, so the probes see settled extents.
    const std::string copy = "sync && cp --reflink=always '" + a + "' '" + b + "' && cp --reflink=never '" + a +
                             "' '" + c + "' && sync";
    // The status is kept and asserted only after the unmount, because a failed ASSERT returns at
    // once and would leave the image mounted.
    const int copied = std::system(copy.c_str());
    struct stat st{};
    ::stat(b.c_str(), &st);
    const std::uint64_t alloc = static_cast<std::uint64_t>(st.st_blocks) * 512;
    const auto pa = imp::probe(a, alloc), pb = imp::probe(b, alloc), pc = imp::probe(c, alloc);
    (void)std::system(("umount '" + mnt + "'").c_str());
    ASSERT_EQ(copied, 0);
    ASSERT_TRUE(pa && pb && pc);
    EXPECT_TRUE(pa->shared);
    EXPECT_TRUE(pb->shared);
    EXPECT_LT(pb->private_size, alloc / 8);
    EXPECT_FALSE(pc->shared);
    EXPECT_EQ(pc->private_size, alloc);
}

}  // namespace
}  // namespace vusk_core::dupes::clone
