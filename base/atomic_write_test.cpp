#include <vusk_base/fs/atomic_write.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fsx = vusk_base::fs;

namespace {
std::string temp_dir() {
    char tmpl[] = "/tmp/quindle-aw-XXXXXX";
    return ::mkdtemp(tmpl);
}
}  // namespace

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
    const auto dir = temp_dir();
    const auto target = dir + "/state.json", temp = dir + "/state.json.tmp";
    for (auto durability : {fsx::Durability::rename_only, fsx::Durability::flushed}) {
        ASSERT_TRUE(fsx::write_atomic(target, temp, "old", durability));
        ASSERT_TRUE(fsx::write_atomic(target, temp, "new content", durability));
        EXPECT_EQ(fsx::read_file(target).value(), "new content");
        EXPECT_FALSE(std::filesystem::exists(temp));
    }
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove_all(dir);
}

TEST(AtomicWrite, FailureKeepsTheOldFile) {
    const auto dir = temp_dir();
    const auto target = dir + "/state.json";
    ASSERT_TRUE(fsx::write_atomic(target, target + ".tmp", "old"));
    // A temporary in a missing folder cannot be created: the target stays as it was.
    auto r = fsx::write_atomic(target, dir + "/missing/x.tmp", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(fsx::read_file(target).value(), "old");
    EXPECT_FALSE(fsx::read_file(dir + "/nope"));
    std::filesystem::remove_all(dir);
}
