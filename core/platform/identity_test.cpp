/*
 * Checks that identity tokens survive a round trip, that malformed ones are refused, and that a
 * path's identity follows the object rather than the name.
 */
#include <vusk_core/platform/identity.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <vusk_test/support.hpp>

using namespace vusk_core::platform;
using vusk_test::TempDir;

TEST(Identity, TokensReadBackExactlyAndNothingElseReads) {
    // The last pair sets every bit, the largest value each field can hold.
    for (const Identity id : {Identity{0, 0}, Identity{2049, 131}, Identity{~dev_t{0}, ~ino_t{0}}}) {
        const auto back = identity_from_token(identity_token(id));
        ASSERT_TRUE(back) << identity_token(id);
        EXPECT_EQ(*back, id);
    }
    EXPECT_EQ(identity_token({2049, 131}), "2049:131");
    // The long number is 2 to the power of 64, one more than a 64-bit field holds.
    for (const char* bad : {"", ":", "2049", "2049:", ":131", "2049:131:", "-1:5", "1:-5", "+1:5", " 1:5", "1:5 ",
                            "0x10:5", "1:18446744073709551616", "a:b"})
        EXPECT_FALSE(identity_from_token(bad)) << bad;
}

TEST(Identity, NamesTheObjectAtThePathAndNothingThroughALink) {
    TempDir t;
    vusk_test::write_file(t / "real/a.txt", "a");
    const auto first = identity_token_of(t / "real/a.txt");
    ASSERT_TRUE(first);
    EXPECT_EQ(identity_token_of(t / "real/a.txt"), first) << "the same object reads the same";

    // Another file renamed into its place is another object, though the path and content are the same.
    vusk_test::write_file(t / "other.txt", "a");
    // Both files exist at once before the rename, so they cannot share an inode number; deleting
    // the first one beforehand could let it be reused.
    std::filesystem::rename(t / "other.txt", t / "real/a.txt");
    const auto second = identity_token_of(t / "real/a.txt");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    std::filesystem::create_directory_symlink(t / "real", t / "link");
    EXPECT_FALSE(identity_of(t / "link/a.txt")) << "never through a link on the way";
    EXPECT_FALSE(identity_of(t / "real/missing"));
    EXPECT_FALSE(identity_of("relative/path"));
}
