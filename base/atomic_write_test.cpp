/*
 * Exercises the atomic writer and the capped reader on real files, each test in a fresh folder
 * under /tmp that it removes at its end. The writer's tests check the target's content after
 * success and after failure. The reader's tests check which kinds of file are refused and with
 * which error, and that the cap holds where the reported size is no help.
 */
#include <vusk_base/fs/atomic_write.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsx = vusk_base::fs;

namespace {
std::string temp_dir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quindle-aw-XXXXXX";
    return ::mkdtemp(tmpl);
}
}  // namespace

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
    const auto dir = temp_dir();
    const auto target = dir + "/state.json", temp = dir + "/state.json.tmp";
    // The first write creates the target and the second replaces it, once for each durability.
    for (auto durability : {fsx::Durability::rename_only, fsx::Durability::flushed}) {
        ASSERT_TRUE(fsx::write_atomic(target, temp, "old", durability));
        ASSERT_TRUE(fsx::write_atomic(target, temp, "new content", durability));
        EXPECT_EQ(fsx::read_file(target).value(), "new content");
        EXPECT_FALSE(std::filesystem::exists(temp));
    }
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions the default mode gave the
    // temporary, which the rename carried over.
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
    // A missing file is an error, not empty content.
    EXPECT_FALSE(fsx::read_file(dir + "/nope"));
    std::filesystem::remove_all(dir);
}

// Files outside hands may have put where a small file is expected: none may hang the reader or fill its memory.
TEST(ReadRegularFile, RefusesWhatIsNotASmallRegularFileAndNeverBlocks) {
    const auto dir = temp_dir();
    const auto plain = dir + "/plain", fifo = dir + "/fifo", to_plain = dir + "/to-plain",
               to_zero = dir + "/to-zero", sparse = dir + "/sparse";
    {
        const auto w = fsx::write_atomic(plain, plain + ".tmp", "body");
        ASSERT_TRUE(w);
    }
    // Nothing opens this FIFO for writing, so a blocking open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(plain, to_plain);
    std::filesystem::create_symlink("/dev/zero", to_zero);
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Gives the file a size of 1 GiB without writing data, above both the 1 MiB cap used below
        // and read_file's 64 MiB.
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    using Link = fsx::FinalLink;
    struct Case {
        std::string path;
        Link link;
        std::errc want;  // errc{} for a read that succeeds
    } cases[] = {
        {plain, Link::refuse, std::errc{}},
        {fifo, Link::refuse, std::errc::not_supported},
        {fifo, Link::follow, std::errc::not_supported},
        {to_plain, Link::refuse, std::errc::too_many_symbolic_link_levels},
        {to_plain, Link::follow, std::errc{}},
        {to_zero, Link::refuse, std::errc::too_many_symbolic_link_levels},
        {to_zero, Link::follow, std::errc::not_supported},
        {"/dev/zero", Link::follow, std::errc::not_supported},
        {sparse, Link::refuse, std::errc::file_too_large},
        {dir, Link::refuse, std::errc::not_supported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto read = fsx::read_regular_file(c.path, 1 << 20, c.link);
        if (c.want == std::errc{}) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, "body");
        } else {
            ASSERT_FALSE(read);
            // The refused links give ELOOP, which open returns under O_NOFOLLOW. The other
            // refusals are chosen by the reader itself.
            EXPECT_EQ(read.error(), std::make_error_code(c.want));
        }
    }
    // The unsized reader keeps the same rules with a cap of its own.
    EXPECT_FALSE(fsx::read_file(fifo));
    // read_file leaves the link argument at its default, so this fails at the link, before the
    // device behind it is looked at.
    EXPECT_FALSE(fsx::read_file(to_zero));
    EXPECT_FALSE(fsx::read_file(sparse));
    EXPECT_EQ(fsx::read_file(plain).value(), "body");
    std::filesystem::remove_all(dir);
}

TEST(ReadRegularFile, ReadsFilesThatGiveNoSizeUpToTheCap) {
    // /proc reports a size of 0 for files that do hold text.
    const auto status = fsx::read_regular_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_NE(status->find("Name:"), std::string::npos);
    // The reported size of 0 passes the check made before reading, so only the count of bytes read
    // can show that 16 was exceeded.
    const auto tight = fsx::read_regular_file("/proc/self/status", 16);
    ASSERT_FALSE(tight);
    EXPECT_EQ(tight.error(), std::make_error_code(std::errc::file_too_large));
}
