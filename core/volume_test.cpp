/*
 * Checks how volumes are described, filtered, ordered and matched to paths. The early tests feed
 * made-up figures to the pure conversions, so their expected numbers can be worked out by hand.
 * Others read the running machine's mount table, or point the dev, run and proc roots at a
 * temporary folder and query that. Those roots are state shared with the code under test, so each
 * test that sets one clears it again before it ends.
 */
#include <vusk_core/volume.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <vusk_core/platform/roots.hpp>

#include <vusk_base/json/codec.hpp>

using namespace vusk_core::volume;
namespace json = vusk_base::json;

namespace {

// With these defaults total is 1000 * 4096 = 4096000 bytes and purgeable is (300 - 200) * 4096 =
// 409600. The nonzero block count lets a test on types fail or pass on the type alone.
StatfsRecord record(std::string_view on, std::string_view from = "/dev/disk3s1", std::string_view type = "apfs") {
    return {.mount_point = on, .fs_type = type, .mounted_from = from, .blocks = 1000, .bfree = 300, .bavail = 200,
            .bsize = 4096, .flags = MNT_LOCAL, .dev = 16777230};
}

}  // namespace

TEST(FromStatfs, NamesTheVolume) {
    struct Case {
        std::string_view mount_point, name;
    };
    // The name is what follows the last slash: a trailing slash leaves it empty, and a mount point
    // without a slash is taken whole. The byte FF is not valid UTF-8 and becomes U+FFFD, the three
    // bytes EF BF BD.
    for (const auto& c : std::initializer_list<Case>{{"/", "Computer"},
                                                     {"/Volumes/My Disk", "My Disk"},
                                                     {"/System/Volumes/Data", "Data"},
                                                     {"/Volumes/Trailing/", ""},
                                                     {"nothing", "nothing"},
                                                     {"/media/bad\xFFname", "bad\xEF\xBF\xBDname"}})
        EXPECT_EQ(from_statfs(record(c.mount_point)).name, c.name) << c.mount_point;
    EXPECT_EQ(from_statfs(record("/media/bad\xFFname")).mount_point, "/media/bad\xEF\xBF\xBDname");
}

TEST(FromStatfs, SizesNeverWrap) {
    auto r = record("/");
    auto v = from_statfs(r);
    EXPECT_EQ(v.total, 4096000u);
    EXPECT_EQ(v.free, 819200u);
    EXPECT_EQ(v.used, 4096000u - 819200u);
    EXPECT_EQ(v.purgeable, 409600u);
    EXPECT_EQ(v.dev, 16777230);
    EXPECT_EQ(v.fs_type, "apfs");

    // Free becomes 2000 * 4096 = 8192000, above the total of 4096000. Both differences are
    // unsigned, so a plain subtraction would wrap to a huge number; each is clamped to 0 instead.
    r.bavail = 2000;  // more available than there are blocks
    v = from_statfs(r);
    EXPECT_EQ(v.used, 0u);
    EXPECT_EQ(v.purgeable, 0u);  // bfree below bavail

    r.blocks = 0;
    EXPECT_EQ(from_statfs(r).total, 0u);
    EXPECT_FALSE(worth_listing(from_statfs(r)));
}

TEST(FromStatfs, JudgesNetworkAndRemovable) {
    struct Case {
        std::string_view on, from;
        std::uint32_t flags;
        bool network, removable;
    };
    // Removable needs both prefixes, each nine bytes long: "/dev/disk" on the source and
    // "/Volumes/" on the mount point. The card under /mnt fails the second, and the share fails
    // the first. Network depends on the MNT_LOCAL flag alone.
    for (const auto& c : std::initializer_list<Case>{
             {"/Volumes/Card", "/dev/disk4s1", MNT_LOCAL, false, true},
             {"/Volumes/Image", "/dev/disk9", MNT_LOCAL, false, true},
             {"/mnt/Card", "/dev/disk4s1", MNT_LOCAL, false, false},
             {"/Volumes/Share", "//me@server/share", 0, true, false},
             {"/Volumes/", "/dev/disk4s1", MNT_LOCAL, false, true},
             {"/Volumes", "/dev/disk4s1", MNT_LOCAL, false, false},  // shorter than nine bytes
             {"/", "/dev/disk3s1s1", MNT_LOCAL, false, false},
         }) {
        auto r = record(c.on, c.from);
        r.flags = c.flags;
        const auto v = from_statfs(r);
        EXPECT_EQ(v.is_network, c.network) << c.on;
        EXPECT_EQ(v.is_removable, c.removable) << c.on << " from " << c.from;
    }
}

TEST(FromMount, LinuxAnswersNetworkByTypeAndRemovableFromTheDisk) {
    const vusk_core::platform::FsFigures figures{100, 50, 40, 4096};
    // The source /dev/sdb1 does not match the "/dev/disk" prefix, so the answer comes from the
    // last argument, which counts only for a file system that is not a network one.
    const auto usb = from_mount({8, 17, "/media/me/USB", "vfat", "/dev/sdb1"}, figures, 2065, true);
    EXPECT_TRUE(usb.is_removable);
    EXPECT_FALSE(usb.is_network);
    EXPECT_EQ(usb.name, "USB");
    const auto share = from_mount({0, 50, "/mnt/share", "nfs4", "server:/x"}, figures, 50, false);
    EXPECT_TRUE(share.is_network);
    EXPECT_FALSE(share.is_removable);
    const auto root = from_mount({254, 0, "/", "ext4", "/dev/vda"}, figures, 65024, false);
    EXPECT_EQ(root.name, "Computer");
    // A label that is present and not empty replaces the name derived from the mount point, even
    // for "/".
    EXPECT_EQ(from_mount({254, 0, "/", "ext4", "/dev/vda"}, figures, 65024, false, "debian-root").name, "debian-root");
    // The blocks kept for root are neither free to the user nor used: used is what the file system holds.
    EXPECT_EQ(root.used, (100u - 50u) * 4096);
    // Total is 409600, used 204800 and free 163840, which leaves the 10 reserved blocks, 40960
    // bytes, in neither figure.
    EXPECT_EQ(root.total - root.used - root.free, 10u * 4096);
    EXPECT_FALSE(root.is_network);
    // Blocks kept for the administrator (bfree above bavail) are no purgeable space.
    for (const auto& v : {usb, share, root}) EXPECT_EQ(v.purgeable, 0u) << v.mount_point;
    EXPECT_EQ(root.free, 40u * 4096);
}

TEST(VolumeList, DropsPseudoAndEmptyAndPutsRootFirst) {
    std::vector<VolumeInfo> volumes;
    for (const auto& [on, type] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"/Volumes/b", "apfs"}, {"/dev", "devfs"}, {"/", "apfs"}, {"/home", "autofs"},
             {"/Volumes/a", "apfs"}, {"/Volumes/ab", "apfs"}, {"/other/a", "ext4"}, {"/dev/shm", "tmpfs"},
             {"/run", "devtmpfs"}, {"/m", "map"}, {"/n", "nullfs"}}) {
        auto v = from_statfs(record(on, "/dev/x", type));
        if (worth_listing(v)) volumes.push_back(v);
    }
    // "/" goes first whatever its name, the rest by name, not by path. /Volumes/a and /other/a are
    // both named "a", so the stable sort keeps them in input order.
    sort_for_display(volumes);
    std::vector<std::string> order;
    for (const auto& v : volumes) order.push_back(v.mount_point);
    EXPECT_EQ(order, (std::vector<std::string>{"/", "/Volumes/a", "/other/a", "/Volumes/ab", "/Volumes/b"}));
}

TEST(VolumeList, ThisMachineHasItsRootFirst) {
    const auto volumes = list();
    // Must stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front().mount_point, "/");
    EXPECT_NE(volumes.front().name, "Macintosh HD");
    EXPECT_FALSE(volumes.front().name.empty());
    EXPECT_GT(volumes.front().total, 0u);
    EXPECT_NE(volumes.front().dev, 0);
    for (const auto& v : volumes) EXPECT_TRUE(worth_listing(v)) << v.mount_point;
    const auto text = json::encode(volumes);
    EXPECT_TRUE(text.starts_with("[{\"name\":\"" + volumes.front().name + "\""));
}

TEST(ForPath, FindsTheHoldingVolumeAndRefusesBadPaths) {
    const auto root = for_path("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mount_point, "/");
    EXPECT_EQ(root->dev, *dev_of("/"));
    // /proc/self is a symbolic link; it is resolved first, and the deepest mount point above the
    // result is /proc.
    const auto proc = for_path("/proc/self");  // 0 blocks: not listed, still found
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->mount_point, "/proc");
    EXPECT_EQ(proc->total, 0u);
    // The explicit length keeps the NUL inside the view. A path with a NUL is refused because a C
    // call would see only the part before it.
    EXPECT_FALSE(for_path(std::string_view("/tm\0p", 5)));
    EXPECT_FALSE(for_path("/nonexistent/quindle"));
    // Cut at its NUL this would be "/" and would get an answer.
    EXPECT_FALSE(dev_of(std::string_view("/\0", 2)));
    EXPECT_FALSE(dev_of("/nonexistent/quindle"));
    EXPECT_TRUE(dev_of("/tmp"));
}

TEST(VolumeLabel, FromUdevsLinksElseItsRecordElseNone) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / "volume-label";
    // Leftovers of an interrupted run would make create_symlink throw.
    fs::remove_all(root);
    fs::create_directories(root / "dev/disk/by-label");
    fs::create_directories(root / "run/udev/data");
    std::ofstream(root / "dev/vda1") << "";
    std::ofstream(root / "dev/vdb") << "";
    // The link name holds a literal backslash, x20, which is undone to a blank. The match is made
    // by resolving both the link and the source to the same real path, so plain files can stand in
    // for devices.
    fs::create_symlink("../../vda1", root / "dev/disk/by-label/My\\x20Root");
    fs::create_symlink("../../vdb", root / "dev/disk/by-label/other");
    std::ofstream(root / "run/udev/data/b254:16") << "S:disk/by-uuid/x\nE:ID_FS_TYPE=ext4\nE:ID_FS_LABEL=from_udev\n";
    vusk_core::platform::set_root("dev", root.string());
    vusk_core::platform::set_root("run", root.string());
    EXPECT_EQ(label_of({254, 1, "/", "ext4", "/dev/vda1"}), "My Root");
    // /dev/vdc does not exist here, so no link is compared. The major number is not 0, so the
    // mount's own 254:16 names the record, whose lines are walked until the label key.
    EXPECT_EQ(label_of({254, 16, "/", "ext4", "/dev/vdc"}), "from_udev");  // no link: udev's record
    EXPECT_EQ(label_of({254, 17, "/", "ext4", "/dev/vdd"}), std::nullopt);
    EXPECT_EQ(label_of({0, 30, "/", "overlay", "overlay"}), std::nullopt);  // not a device
    vusk_core::platform::set_root("dev", "");
    vusk_core::platform::set_root("run", "");
    fs::remove_all(root);
}

// A path that fails leaves an empty slot instead of shifting the later answers, so index i always
// belongs to paths[i].
TEST(ForPaths, AnswersEachPathInOrderAsForPathDoes) {
    const std::vector<std::string> paths{"/proc/self", "/nonexistent/quindle", std::string("/tm\0p", 5), "/"};
    const auto found = for_paths(paths);
    ASSERT_EQ(found.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto one = for_path(paths[i]);
        ASSERT_EQ(found[i].has_value(), one.has_value()) << i;
        if (one) EXPECT_EQ(found[i]->mount_point, one->mount_point) << i;
    }
    EXPECT_EQ(found[0]->mount_point, "/proc");
    EXPECT_EQ(found[3]->mount_point, "/");
    EXPECT_TRUE(for_paths({}).empty());
}

TEST(VolumeList, OneFileSystemIsOneVolumeAtItsFirstMount) {
    namespace platform = vusk_core::platform;
    struct Case {
        std::string_view mountinfo;
        std::vector<std::string> kept;
    };
    // Devices are compared by the major:minor field. The device of "/" counts as seen from the
    // start, so /home is dropped although it comes before "/". Output keeps table order, and nsfs
    // stays because types are filtered later, in list().
    for (const auto& c : std::initializer_list<Case>{
             // `ip netns add` binds a folder of "/" onto itself; the same file system is still the one volume.
             {"28 1 254:0 / / rw - ext4 /dev/vda rw\n"
              "610 28 254:0 /run/netns /run/netns rw shared:1 - ext4 /dev/vda rw\n"
              "611 610 0:4 net:[4026532290] /run/netns/blue rw - nsfs nsfs rw\n",
              {"/", "/run/netns/blue"}},
             // A bind mount listed before "/" does not take the startup disk's place.
             {"40 1 8:17 / /srv/data rw - ext4 /dev/sdb1 rw\n"
              "41 1 254:0 /home /home rw - ext4 /dev/vda rw\n"
              "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
              "42 1 8:17 /photos /mnt/photos rw - ext4 /dev/sdb1 rw\n",
              {"/srv/data", "/"}},
             {"28 1 254:0 / / rw - ext4 /dev/vda rw\n"
              "50 28 0:50 / /mnt/share rw - nfs4 server:/x rw\n"
              "51 28 0:51 / /mnt/other rw - nfs4 server:/y rw\n",
              {"/", "/mnt/share", "/mnt/other"}},
         }) {
        std::vector<std::string> kept;
        for (const auto& m : first_mounts(platform::parse_mountinfo(c.mountinfo))) kept.push_back(m.mount_point);
        EXPECT_EQ(kept, c.kept) << c.mountinfo;
    }
}

TEST(VolumeList, ABindMountOfRootIsNoSecondVolume) {
    namespace platform = vusk_core::platform;
    const auto dir = std::filesystem::path(::testing::TempDir()) / "volume_bind";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "proc/self");
    // The folder must really exist: the table is made up, but sizes and the canonical path are
    // asked of the real file system.
    const auto bound = (dir / "bound").string();
    std::filesystem::create_directories(bound);
    std::ofstream(dir / "proc/self/mountinfo") << "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                               << "610 28 254:0 /bound " << bound << " rw - ext4 /dev/vda rw\n";
    platform::set_root("proc", dir.string());
    const auto volumes = list();
    const auto held = for_path(bound);
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would read the made-up table.
    platform::set_root("proc", "");
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes.front().mount_point, "/");
    ASSERT_TRUE(held);
    // The deepest mount above the path is the bind mount itself; it shares 254:0 with "/", so the
    // answer moves to the mount that first_mounts kept.
    EXPECT_EQ(held->mount_point, "/");
    std::filesystem::remove_all(dir);
}
