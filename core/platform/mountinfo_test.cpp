/*
 * Checks the mount table parser on fixed text and on the running system, and the device and file
 * system queries on made-up paths. Parsing is compared as whole entries, so a wrong field, order
 * or count fails. The removable-disk test builds a small sysfs-like tree and passes its root in,
 * so it does not depend on the machine's disks. Reading the live table needs a mounted /proc.
 */
#include <vusk_core/platform/mountinfo.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <vusk_base/fs/atomic_write.hpp>

using namespace vusk_core::platform;

TEST(MountInfo, DecodesOctalEscapesInPaths) {
    struct Case {
        std::string_view raw, decoded;
    };
    // The doubled backslashes are C++ escapes; the decoder sees one. \303\251 becomes the bytes
    // 0xC3 (3*64 + 3) and 0xA9 (2*64 + 5*8 + 1), which together are one UTF-8 character, so
    // decoding works byte by byte.
    for (const auto& c : std::initializer_list<Case>{{"/media/usb", "/media/usb"},
                                                     {"/media/my\\040disk", "/media/my disk"},
                                                     {"/mnt/back\\134slash", "/mnt/back\\slash"},
                                                     {"/a\\011b\\012c", "/a\tb\nc"},
                                                     {"/odd\\04", "/odd\\04"},      // too short: kept
                                                     {"/odd\\089", "/odd\\089"},    // not octal: kept
                                                     {"/\\303\\251t\\303\\251", "/\xC3\xA9t\xC3\xA9"},
                                                     {"/end\\", "/end\\"}})
        EXPECT_EQ(decode_mount_path(c.raw), c.decoded) << c.raw;
}

TEST(MountInfo, ParsesEveryWellFormedLineInOrder) {
    const auto text = vusk_base::fs::read_file(TESTDATA_DIR "/mountinfo/linux.txt");
    ASSERT_TRUE(text);
    const auto mounts = parse_mountinfo(*text);
    // The columns are major, minor, mount point, type, source, id and root, which differs from the
    // order in the text. The blank, backslash and tab in these values appear only after decoding.
    const std::vector<MountEntry> expected{
        {0, 20, "/proc", "proc", "proc", 21, "/"},
        {0, 21, "/sys", "sysfs", "sysfs", 22, "/"},
        {0, 6, "/dev", "devtmpfs", "devtmpfs", 23, "/"},
        {254, 0, "/", "ext4", "/dev/vda", 27, "/"},
        {8, 17, "/media/me/My Disk", "vfat", "/dev/sdb1", 40, "/"},  // two optional fields before "-"
        {0, 50, "/mnt/back\\slash", "nfs4", "server:/export/a\tb", 41, "/"},
        {0, 51, "/mnt/sshfs", "fuse.sshfs", "me@host:/home", 42, "/srv/share"},
    };
    EXPECT_EQ(mounts, expected);
    EXPECT_TRUE(parse_mountinfo("").empty());
}

TEST(MountInfo, ReadsThisProcessTable) {
    const auto mounts = read_mount_table();
    ASSERT_TRUE(mounts) << mounts.error().describe();
    EXPECT_TRUE(std::any_of(mounts->begin(), mounts->end(), [](const MountEntry& m) { return m.mount_point == "/"; }));
    // The root is put before "/self/mountinfo", so a missing folder surfaces as a failed open, not
    // as an empty table.
    const auto missing = read_mount_table("/nonexistent-proc");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().describe(), "open: No such file or directory");
}

TEST(NetworkTypes, AreKnownByName) {
    for (const auto type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "afpfs", "9p"})
        EXPECT_TRUE(is_network_fs_type(type)) << type;
    // "fuse" alone says nothing about a network, so only its listed subtypes count. "NFS" pins
    // down that case matters, and the empty type must match nothing.
    for (const auto type : {"ext4", "btrfs", "xfs", "vfat", "fuse", "overlay", "NFS", ""})
        EXPECT_FALSE(is_network_fs_type(type)) << type;
}

TEST(Removable, ReadsTheDiskFlagOfADeviceOrOfAPartitionsDisk) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(testing::TempDir()) / "quindle-sys";
    // Clears what an interrupted run may have left; creating the links below would fail on
    // existing ones.
    fs::remove_all(root);
    const auto write = [](const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    // As sysfs lays it out: dev/block/M:m links into the disk's folder; a partition's folder sits inside its disk's.
    write(root / "block/sdb/removable", "1\n");
    // The partition folder deliberately gets no `removable` file, which forces the lookup to go on
    // to the parent.
    fs::create_directories(root / "block/sdb/sdb1");
    write(root / "block/vda/removable", "0\n");
    fs::create_directories(root / "dev/block");
    // Relative targets resolve from the folder holding the link, so two steps up from dev/block
    // reach the root.
    fs::create_directory_symlink("../../block/sdb", root / "dev/block/8:16");
    fs::create_directory_symlink("../../block/sdb/sdb1", root / "dev/block/8:17");
    fs::create_directory_symlink("../../block/vda", root / "dev/block/254:0");

    EXPECT_TRUE(is_removable_block(8, 16, root.string()));
    // 8:17 leads to sdb1, so the answer comes from sdb/removable one level up.
    EXPECT_TRUE(is_removable_block(8, 17, root.string()));
    EXPECT_FALSE(is_removable_block(254, 0, root.string()));
    // No link exists for 9:9, so both reads fail and the answer falls to false.
    EXPECT_FALSE(is_removable_block(9, 9, root.string()));   // unknown device
    EXPECT_FALSE(is_removable_block(0, 17, root.string()));  // anonymous device
    fs::remove_all(root);
}

TEST(FsFigures, NameTheFailedCall) {
    const auto figures = fs_figures("/nonexistent/quindle");
    ASSERT_FALSE(figures);
    EXPECT_EQ(figures.error().call, "statvfs");
    EXPECT_EQ(figures.error().code, ENOENT);
    const auto dev = device_of("/nonexistent/quindle");
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.error().describe(), "stat: No such file or directory");
    // The counterpart to the failures above: an existing path must yield figures.
    EXPECT_TRUE(fs_figures("/"));
}
