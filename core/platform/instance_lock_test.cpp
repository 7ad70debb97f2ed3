#include <vusk_core/platform/instance_lock.hpp>

#include <filesystem>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

namespace fs = std::filesystem;
using vusk_core::platform::ALREADY_RUNNING;
using vusk_core::platform::InstanceLock;

namespace {

TEST(InstanceLock, OneInstanceHoldsTheDataFolderLockUntilItsHandleGoes) {
    const vusk_test::TempDir t("/tmp/instance-lock-XXXXXX");
    const auto data = t / "data";
    auto first = InstanceLock::take(data);
    ASSERT_TRUE(first) << first.error();
    auto second = InstanceLock::take(data);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), ALREADY_RUNNING);
    first = std::unexpected(std::string("released"));
    EXPECT_TRUE(InstanceLock::take(data));
}

TEST(InstanceLock, TheDataFolderStaysLockedWhateverBecomesOfTheLockFile) {
    const vusk_test::TempDir t("/tmp/instance-lock-XXXXXX");
    const auto data = t / "data";
    auto first = InstanceLock::take(data);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(fs::remove(data + "/quindle.lock"));
    auto second = InstanceLock::take(data);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), ALREADY_RUNNING);
    fs::create_directory(data + "/quindle.lock");  // a folder in its place: still the folder's lock that counts
    EXPECT_EQ(InstanceLock::take(data).error(), ALREADY_RUNNING);
    first = std::unexpected(std::string("released"));
    EXPECT_TRUE(InstanceLock::take(data));  // and it keeps no lone instance out
}

// A link is never followed to a folder that is locked: the place resolves it first (places.hpp). A lock that cannot
// be taken for another reason than a second instance says what failed, so start-up ends with it.
TEST(InstanceLock, AFolderItCannotLockIsNamedNotTakenForASecondInstance) {
    const vusk_test::TempDir t("/tmp/instance-lock-XXXXXX");
    fs::create_directory_symlink(t / "away", t / "link");
    const auto linked = InstanceLock::take(t / "link");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "The data folder could not be made: Too many levels of symbolic links.");
    vusk_test::write_file(t / "file", "x");
    const auto file = InstanceLock::take(t / "file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "The data folder could not be made: Not a directory.");
}

}  // namespace
