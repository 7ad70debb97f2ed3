/*
 * Checks the helpers behind listing and ejecting drives on made-up volumes and blocks, so no real
 * drive is needed. The one call that reads the machine's own volumes is eject on "/", which ends
 * before the disk service is asked.
 */
#include <vusk_core/drives.hpp>

#include <gtest/gtest.h>

using namespace vusk_core::drives;
namespace udisks = vusk_core::platform::udisks;
using vusk_core::tree::VolumeInfo;

namespace {

VolumeInfo volume(std::string mount, bool network = false) {
    VolumeInfo v;
    v.mount_point = std::move(mount);
    v.is_network = network;
    return v;
}

}  // namespace

TEST(Drives, CandidatesLiveBelowMediaAndAreNotNetworkVolumes) {
    struct Case {
        std::string mount;
        bool network, candidate;
    };
    // The bare "/media/" and "/run/media/" rows sit exactly on the length limits, and
    // "/media/share" has an accepted path, so its network flag alone refuses it.
    for (const auto& c : std::initializer_list<Case>{{"/media/me/USB", false, true},
                                                     {"/run/media/me/Disk", false, true},
                                                     {"/media/", false, false},
                                                     {"/run/media/", false, false},
                                                     {"/media/share", true, false},
                                                     {"/", false, false},
                                                     {"/mnt/usb", false, false},
                                                     {"/Volumes/USB", false, false}})
        EXPECT_EQ(candidate(volume(c.mount, c.network)), c.candidate) << c.mount;
}

TEST(Drives, TheDiskServiceConfirmsExternalDisksOnly) {
    // The image and the internal disk each trip a different one of the two refusing flags, so
    // dropping either check fails an expectation below.
    const std::vector<udisks::Block> blocks{
        {"/b/usb", {"/media/me/USB"}, false, false, "/d/usb", true},
        {"/b/image", {"/media/me/Image"}, false, true, "/", false},
        {"/b/internal", {"/media/me/Second"}, true, false, "/d/nvme", false},
    };
    EXPECT_EQ(external_block(blocks, "/media/me/USB")->object, "/b/usb");
    EXPECT_FALSE(external_block(blocks, "/media/me/Image"));
    EXPECT_FALSE(external_block(blocks, "/media/me/Second"));
    // No block lists this mount point, so the search runs out without meeting a refusing flag.
    EXPECT_FALSE(external_block(blocks, "/media/me/Other"));
    EXPECT_EQ(trash_folders("/media/me/USB", 1000),
              (std::vector<std::string>{"/media/me/USB/.Trash-1000/files", "/media/me/USB/.Trash/1000/files"}));
}

TEST(Drives, EjectNamesOnlyAConnectedDrivesMountPoint) {
    // Because the root and the network share are in this list, their refusal below comes from
    // candidate() and not from a failed match.
    const std::vector<VolumeInfo> volumes{volume("/"), volume("/media/me/USB"), volume("/media/me/Share", true)};
    struct Case {
        std::string_view asked;
        std::optional<std::string> target;
    };
    for (const auto& c : std::initializer_list<Case>{{"/media/me/USB", "/media/me/USB"},
                                                     {"/media/me/USB/", "/media/me/USB"},
                                                     {"/media/me/x/../USB", "/media/me/USB"},
                                                     {"/media/me/USB/folder", std::nullopt},
                                                     {"/", std::nullopt},
                                                     {"media/me/USB", std::nullopt},
                                                     {"/media/me/Share", std::nullopt}})
        EXPECT_EQ(eject_target(c.asked, volumes), c.target) << c.asked;
    // The root path is too short for candidate(), so this is refused whatever is mounted here.
    EXPECT_EQ(eject("/").error(), NOT_A_DRIVE);
}
