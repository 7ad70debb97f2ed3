/*
 * Real folders are listed by two readers, the bulk one over getdents64 and statx and the plain one
 * over readdir and fstatat, and the two listings are held against each other. The system calls go
 * through a table of lambdas that the test class installs; these look at the file-level variables
 * to decide whether to fail, shorten an answer or raise the stop flag, and otherwise forward to
 * the real call. Setting a variable therefore changes the very next read, and the variables are
 * reset before each test. Two further tests need no folder and feed handmade records and stat
 * structures to the parsing and conversion functions.
 */
#include <vusk_core/scan/reader.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <vusk_core/platform/dir_lister.hpp>

using namespace vusk_core::scan;
using vusk_core::platform::CallError;
using vusk_core::platform::CallResult;
using vusk_core::platform::DirCalls;
using vusk_core::platform::ScopedDirCalls;
namespace fs = std::filesystem;

namespace {

// A fresh folder with one of each kind of entry the readers meet.
class Fixture {
public:
    // The process id keeps parallel runs apart, and removing the folder first clears what an
    // aborted run with the same id left behind. The tests count on exactly seven entries at the
    // top level, so adding one here changes their numbers.
    Fixture() : root_(fs::path(testing::TempDir()) / ("quindle-reader-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "sub/deeper");
        std::ofstream(root_ / "file.txt") << std::string(5000, 'x');
        // The target is relative and exists, so a reader that followed the link would report a
        // directory; one that does not sees a size of 3, the length of "sub".
        fs::create_symlink("sub", root_ / "link");
        // The byte 0xFF never occurs in valid UTF-8. The hex escape ends at "n", which is not a
        // hex digit.
        std::ofstream(root_ / "bad\xFFname");
        ::mkfifo((root_ / "pipe").c_str(), 0600);
        std::ofstream(root_ / "old");
        // Access time, then modification time, both 100 seconds before 1970: an unsigned time
        // cannot hold them, and the readers are expected to give 0.
        const timespec times[2] = {{-100, 0}, {-100, 0}};
        ::utimensat(AT_FDCWD, (root_ / "old").c_str(), times, AT_SYMLINK_NOFOLLOW);
        std::ofstream(root_ / "future");
        // This is 2^33, so plain truncation to 32 bits would give 0. The expected 4294967295 thus
        // tells clamping from wrapping.
        const timespec later[2] = {{8589934592LL, 0}, {8589934592LL, 0}};  // year 2242
        ::utimensat(AT_FDCWD, (root_ / "future").c_str(), later, AT_SYMLINK_NOFOLLOW);
    }
    ~Fixture() { fs::remove_all(root_); }
    [[nodiscard]] std::string path() const { return root_.string(); }

private:
    fs::path root_;
};

// Names are looked up through the listing, so they are copied into the keys here; the map then
// stays usable after the same listing is filled again. Of two equal names the first is kept.
std::map<std::string, entry::RawEntry> by_name(const entry::DirListing& listing) {
    std::map<std::string, entry::RawEntry> out;
    for (const auto& e : listing.entries) out.emplace(std::string(listing.name(e)), e);
    return out;
}

// Failure injection: each test sets which call fails and how.
int fail_getdents = 0;        // errno for every getdents64, 0: none
int fail_statx_on_file = 0;   // errno for statx of "file.txt"
int fail_open = 0;
// Like the statx failure this one hits "file.txt" alone, while the failures for open and readdir
// hit every call.
int fail_fstatat = 0;
int fail_readdir = 0;
// The counters go up before a failure is considered, so refused calls are counted too.
int statx_calls = 0;
int getdents_calls = 0;
bool short_answers = false;  // getdents64 answers one small record at a time
std::atomic<bool> stop_flag{false};
int stop_at_getdents = 0;  // the call of getdents64 (1-based) that sets `stop_flag`, 0: never
int stop_at_readdir = 0;   // the same for readdir
int stop_at_statx = 0;     // the same for statx
int readdir_calls = 0;

// Starts from the system's table, so a call not replaced here stays real. The lambdas capture
// nothing, which is why their settings live at file level.
DirCalls injecting() {
    DirCalls calls = vusk_core::platform::system_dir_calls();
    // A record is 19 bytes of header, the name and a NUL, rounded up to 8. The smallest takes 24,
    // so two need 48 and do not fit in 40, while a name of 20 bytes fills the 40 exactly.
    calls.getdents64 = [](int fd, std::span<std::byte> buffer) -> CallResult<std::size_t> {
        // Counting comes first, so the first call is 1 and a setting of 0 never matches. The flag
        // goes up before the answer is fetched, so that answer still reaches the reader.
        if (++getdents_calls == stop_at_getdents) stop_flag = true;
        if (fail_getdents) return std::unexpected(CallError{"getdents64", fail_getdents});
        // 40 bytes hold one record of a name up to 20 bytes, never two.
        return vusk_core::platform::system_dir_calls().getdents64(fd, short_answers ? buffer.first(40) : buffer);
    };
    calls.statx = [](int dir_fd, const char* name, struct statx* out) -> CallResult<void> {
        if (++statx_calls == stop_at_statx) stop_flag = true;
        if (fail_statx_on_file && std::strcmp(name, "file.txt") == 0)
            return std::unexpected(CallError{"statx", fail_statx_on_file});
        return vusk_core::platform::system_dir_calls().statx(dir_fd, name, out);
    };
    calls.open_dir = [](const char* path) -> CallResult<int> {
        if (fail_open) return std::unexpected(CallError{"open", fail_open});
        return vusk_core::platform::system_dir_calls().open_dir(path);
    };
    calls.fstatat = [](int dir_fd, const char* name, struct stat* out) -> CallResult<void> {
        if (fail_fstatat && std::strcmp(name, "file.txt") == 0) return std::unexpected(CallError{"fstatat", fail_fstatat});
        return vusk_core::platform::system_dir_calls().fstatat(dir_fd, name, out);
    };
    calls.readdir = [](DIR* dir) -> CallResult<const dirent*> {
        if (++readdir_calls == stop_at_readdir) stop_flag = true;
        if (fail_readdir) return std::unexpected(CallError{"readdir", fail_readdir});
        return vusk_core::platform::system_dir_calls().readdir(dir);
    };
    return calls;
}

// Members are built in the order declared: the table must exist before `scoped_` takes it, and it
// outlives `scoped_` on the way out.
class Injected : public testing::Test {
protected:
    // The variables outlive the test object, so whatever an earlier test left in them is cleared
    // here, before the body runs.
    void SetUp() override { short_answers = false; stop_flag = false; stop_at_getdents = stop_at_readdir = stop_at_statx = readdir_calls = 0; fail_getdents = fail_statx_on_file = fail_open = fail_fstatat = fail_readdir = statx_calls = getdents_calls = 0; }
    const DirCalls calls_ = injecting();
    ScopedDirCalls scoped_{calls_};
    Fixture fixture_;
    std::vector<std::byte> buffer_ = std::vector<std::byte>(BULK_BUFFER_SIZE);
    entry::DirListing listing_;
};

}  // namespace

TEST_F(Injected, BothReadersListTheSameEntriesWithoutFollowingLinks) {
    ASSERT_TRUE(bulk::read_dir(fixture_.path(), listing_, buffer_));
    EXPECT_EQ(listing_.errors, 0u);
    EXPECT_FALSE(listing_.unreadable);
    const auto bulk_entries = by_name(listing_);
    EXPECT_EQ(statx_calls, 7);  // one per entry, none for "." and ".."

    // The listing is reused, so the bulk result had to be copied into a map, and its statx calls
    // counted, before this read.
    posix::read_dir(fixture_.path(), listing_);
    const auto plain_entries = by_name(listing_);

    for (const auto* entries : {&bulk_entries, &plain_entries}) {
        ASSERT_EQ(entries->size(), 7u);
        EXPECT_FALSE(entries->contains(".") || entries->contains(".."));
        const auto& file = entries->at("file.txt");
        EXPECT_EQ(file.kind, entry::regular);
        EXPECT_EQ(file.logical, 5000u);
        EXPECT_GE(file.alloc, 4096u);
        EXPECT_NE(file.file_id, 0u);
        EXPECT_NE(file.dev, 0u);
        EXPECT_EQ(file.nlink, 1u);
        EXPECT_EQ(entries->at("link").kind, entry::symlink);
        EXPECT_EQ(entries->at("link").logical, 3u);  // the link's own size, "sub"
        EXPECT_EQ(entries->at("sub").kind, entry::directory);
        EXPECT_EQ(entries->at("pipe").kind, entry::other);
        EXPECT_EQ(entries->at("old").mtime, 0u);
        EXPECT_EQ(entries->at("future").mtime, 4294967295u);
        EXPECT_TRUE(entries->contains("bad\xFFname"));  // raw bytes, unchecked
    }
    // The bulk road reports a folder's link count as 1, the plain road its real count.
    EXPECT_EQ(bulk_entries.at("sub").nlink, 1u);
    // Three links: the name "sub" in its parent, its own "." and the ".." inside "deeper".
    EXPECT_EQ(plain_entries.at("sub").nlink, 3u);
}

// False means that this reader cannot serve the folder and the other should be used. No error may
// be counted then, since nothing has been lost yet.
TEST_F(Injected, RefusedBulkListingAsksForThePlainReader) {
    for (const int refusal : {ENOTSUP, EINVAL, ENOSYS}) {
        fail_getdents = refusal;
        EXPECT_FALSE(bulk::read_dir(fixture_.path(), listing_, buffer_)) << refusal;
        EXPECT_EQ(listing_.errors, 0u);
    }
    fail_getdents = 0;
    fail_statx_on_file = ENOSYS;  // a kernel without statx refuses on the first entry it is asked about
    // "file.txt" can stand anywhere in directory order, so the refusal may come after other
    // entries were answered; the result must be false all the same.
    EXPECT_FALSE(bulk::read_dir(fixture_.path(), listing_, buffer_));
}

TEST_F(Injected, FailuresAreCountedNotReturned) {
    // Unlike the refusals above, EIO is a real failure: the read counts as done, with one error
    // and no entries, and the folder is not unreadable because it did open.
    fail_getdents = EIO;
    ASSERT_TRUE(bulk::read_dir(fixture_.path(), listing_, buffer_));
    EXPECT_EQ(listing_.errors, 1u);
    EXPECT_FALSE(listing_.unreadable);
    EXPECT_TRUE(listing_.entries.empty());

    fail_getdents = 0;
    fail_statx_on_file = ENOENT;  // vanished between listing and stat
    ASSERT_TRUE(bulk::read_dir(fixture_.path(), listing_, buffer_));
    EXPECT_EQ(listing_.errors, 1u);
    // Only the entry that failed is dropped; the other six of the seven remain.
    EXPECT_EQ(listing_.entries.size(), 6u);
    EXPECT_FALSE(by_name(listing_).contains("file.txt"));

    fail_statx_on_file = 0;
    fail_fstatat = EACCES;
    posix::read_dir(fixture_.path(), listing_);
    EXPECT_EQ(listing_.errors, 1u);
    EXPECT_EQ(listing_.entries.size(), 6u);

    fail_fstatat = 0;
    // The first readdir fails, which ends the listing with a single error instead of trying again.
    fail_readdir = EIO;
    posix::read_dir(fixture_.path(), listing_);
    EXPECT_EQ(listing_.errors, 1u);
    EXPECT_TRUE(listing_.entries.empty());
}

// Failing to open sets `unreadable` and leaves `errors` at 0, so one failure is not reported in
// two places.
TEST_F(Injected, AFolderThatCannotBeOpenedIsUnreadableWithNoErrors) {
    fail_open = EACCES;
    ASSERT_TRUE(bulk::read_dir(fixture_.path(), listing_, buffer_));
    EXPECT_TRUE(listing_.unreadable);
    EXPECT_EQ(listing_.errors, 0u);
    EXPECT_TRUE(listing_.entries.empty());
    posix::read_dir(fixture_.path(), listing_);
    EXPECT_TRUE(listing_.unreadable);
    EXPECT_EQ(listing_.errors, 0u);

    fail_open = 0;
    // The explicit length of 6 keeps the NUL and the "x". Passed on as a C string this would end
    // at the NUL and open "/tmp" instead, so the path has to be turned down.
    const std::string with_nul("/tmp\0x", 6);
    ASSERT_TRUE(bulk::read_dir(with_nul, listing_, buffer_));
    EXPECT_TRUE(listing_.unreadable);
    ASSERT_TRUE(bulk::read_dir(fixture_.path() + "/file.txt", listing_, buffer_));  // not a folder
    EXPECT_TRUE(listing_.unreadable);
    // The listing is emptied before each read.
    ASSERT_TRUE(bulk::read_dir(fixture_.path() + "/sub/deeper", listing_, buffer_));
    EXPECT_FALSE(listing_.unreadable);
    EXPECT_TRUE(listing_.entries.empty());
    EXPECT_TRUE(listing_.name_blob.empty());
}

TEST(Dirents, MalformedRecordsDropTheRestOfTheAnswer) {
    // Two records: "a" (reclen 24) and "bc" (reclen 24), as getdents64 lays them out.
    std::vector<std::byte> answer(48);
    // Writes the inode at byte 0, the record length at 16, the type at 18 and the name with its
    // NUL from 19. The offset field at 8 stays zero.
    const auto put = [&](std::size_t at, std::uint64_t ino, std::uint16_t reclen, const char* name) {
        std::memcpy(answer.data() + at, &ino, 8);
        std::memcpy(answer.data() + at + 16, &reclen, 2);
        answer[at + 18] = std::byte{DT_REG};
        std::memcpy(answer.data() + at + 19, name, std::strlen(name) + 1);
    };
    put(0, 7, 24, "a");
    put(24, 9, 24, "bc");
    std::vector<std::string> names;
    const auto collect = [&](const vusk_core::platform::Dirent& d) { names.emplace_back(d.name); };
    EXPECT_TRUE(vusk_core::platform::for_each_dirent(answer, collect));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "bc"}));

    names.clear();
    // The second record would end at 24 + 40 = 64, past the 48 bytes of the answer. The first has
    // been handed over by then and is kept.
    put(24, 9, 40, "bc");  // runs past the answer
    EXPECT_FALSE(vusk_core::platform::for_each_dirent(answer, collect));
    EXPECT_EQ(names, (std::vector<std::string>{"a"}));

    names.clear();
    put(0, 7, 0, "a");  // a zero length would loop for ever
    EXPECT_FALSE(vusk_core::platform::for_each_dirent(answer, collect));
    EXPECT_TRUE(names.empty());

    // Ten bytes cannot even hold the fixed header.
    EXPECT_FALSE(vusk_core::platform::for_each_dirent(std::span(answer).first(10), collect));
}

TEST(Conversions, ClampTimesSaturateSizesAndReadCompression) {
    struct statx st{};
    // The mask tells which fields were filled in; a field whose bit is absent must be ignored,
    // whatever value it holds.
    st.stx_mask = STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_INO | STATX_NLINK;
    st.stx_mode = S_IFREG | 0644;
    st.stx_size = 10000;
    // Blocks count 512 bytes each, so 8 of them make 4096, less than the logical size.
    st.stx_blocks = 8;
    st.stx_mtime.tv_sec = -5;
    st.stx_btime.tv_sec = 1234;  // not in the mask: the file system gave no birth time
    st.stx_nlink = 2;
    st.stx_ino = 42;
    // This mask names the attributes the file system can report; the next field holds their
    // values.
    st.stx_attributes_mask = STATX_ATTR_COMPRESSED;
    st.stx_attributes = STATX_ATTR_COMPRESSED;
    st.stx_dev_major = 8;
    st.stx_dev_minor = 1;
    auto e = entry_from_statx(st);
    EXPECT_EQ(e.alloc, 4096u);
    EXPECT_EQ(e.logical, 10000u);
    EXPECT_EQ(e.mtime, 0u);
    EXPECT_EQ(e.ctime, 0u);
    EXPECT_EQ(e.nlink, 2u);
    EXPECT_EQ(e.file_id, 42u);
    EXPECT_EQ(e.bsd_flags, entry::UF_COMPRESSED);
    // Major 8 and minor 1 combine as 8 * 256 + 1 = 0x801.
    EXPECT_EQ(e.dev, 0x801u);
    EXPECT_EQ(e.kind, entry::regular);

    st.stx_mask |= STATX_BTIME;
    // Multiplied by 512 this overflows 64 bits, so the size must stop at the maximum and not wrap
    // to a small number.
    st.stx_blocks = UINT64_MAX / 2;
    st.stx_mtime.tv_sec = 5'000'000'000LL;
    st.stx_attributes = 0;
    e = entry_from_statx(st);
    EXPECT_EQ(e.ctime, 1234u);
    EXPECT_EQ(e.alloc, UINT64_MAX);
    EXPECT_EQ(e.mtime, 4294967295u);
    EXPECT_EQ(e.bsd_flags, 0u);

    // The structure still holds all the values from above, so the defaults below show that the
    // mask alone decides. A missing link count becomes 1, not 0.
    st.stx_mask = 0;  // nothing returned
    e = entry_from_statx(st);
    EXPECT_EQ(e.alloc, 0u);
    EXPECT_EQ(e.kind, entry::other);
    EXPECT_EQ(e.nlink, 1u);

    struct stat plain{};
    plain.st_mode = S_IFLNK | 0777;
    // A negative size would turn into a huge number if simply cast to unsigned; 0 is expected.
    plain.st_size = -1;
    plain.st_blocks = 16;
    plain.st_nlink = 4;
    const auto p = entry_from_stat(plain);
    EXPECT_EQ(p.kind, entry::symlink);
    EXPECT_EQ(p.logical, 0u);
    EXPECT_EQ(p.alloc, 8192u);
    EXPECT_EQ(p.nlink, 4u);
}

TEST_F(Injected, AShortAnswerIsNotTheEndOfTheListing) {
    // A file system may answer with room to spare and still have more: every answer here holds one record.
    short_answers = true;
    ASSERT_TRUE(bulk::read_dir(fixture_.path(), listing_, buffer_));
    EXPECT_EQ(listing_.entries.size(), 7u);
    EXPECT_EQ(listing_.errors, 0u);
    // The seven entries and the two dot entries come one per call, and an empty answer ends the
    // listing. A reader that took the first short answer for the end would stop after one call.
    EXPECT_GE(getdents_calls, 8);

    // A folder that takes several full answers is read to its end, with one last call that answers 0.
    short_answers = false;
    const auto many = fixture_.path() + "/sub/deeper";
    const std::string stem(80, 'n');
    // Each of these records takes 104 bytes, since 19 + 81 to 84 + 1 rounds up to 104, so the
    // listing comes to 312,000 bytes.
    for (int i = 0; i < 3000; ++i) std::ofstream(many + "/" + stem + std::to_string(i));
    getdents_calls = 0;
    ASSERT_TRUE(bulk::read_dir(many, listing_, buffer_));
    EXPECT_EQ(listing_.entries.size(), 3000u);
    EXPECT_GE(getdents_calls, 4);
}

TEST_F(Injected, ACancelEndsEitherListingWithinTheFolder) {
    // Bulk: looked at before each answer, so the answer that raised it is the last one read.
    short_answers = true;
    stop_at_getdents = 3;
    ASSERT_TRUE(bulk::read_dir(fixture_.path(), listing_, buffer_, nullptr, bulk::Stats::ring, &stop_flag));
    EXPECT_TRUE(listing_.stopped);
    EXPECT_EQ(getdents_calls, 3);
    // An upper bound only, because "." and ".." may be among the three records.
    EXPECT_LE(listing_.entries.size(), 3u);

    // Plain: looked at every STOP_CHECK_EVERY names.
    const auto many = fixture_.path() + "/sub/deeper";
    for (int i = 0; i < 3000; ++i) std::ofstream(many + "/f" + std::to_string(i));
    struct Case {
        int stop_at;
        std::size_t at_least, at_most;
        bool stopped;
    };
    // In the middle case the flag rises at the 1500th call and is noticed at the next check; the
    // lower bound leaves room for "." and "..", which are read but not listed.
    for (const auto& c : std::initializer_list<Case>{{1, 0, 0, true},
                                                     {1500, posix::STOP_CHECK_EVERY - 2, 2 * posix::STOP_CHECK_EVERY, true},
                                                     {0, 3000, 3000, false}}) {
        stop_flag = false;
        readdir_calls = 0;
        stop_at_readdir = c.stop_at;
        // Raised by the first readdir call, the flag would go unnoticed until a later check; set
        // beforehand, it must leave the listing empty.
        if (c.stop_at == 1) stop_flag = true;  // set before the listing starts
        posix::read_dir(many, listing_, &stop_flag);
        EXPECT_EQ(listing_.stopped, c.stopped) << c.stop_at;
        EXPECT_GE(listing_.entries.size(), c.at_least) << c.stop_at;
        EXPECT_LE(listing_.entries.size(), c.at_most) << c.stop_at;
    }

    // Raised at the tenth name: at most the rest of its stretch of 1,024 is stated, however large the answer.
    stop_flag = false;
    // `stop_at_getdents` is still 3, but its counter has already reached 3 and only grows, so here
    // the flag can come from statx alone.
    statx_calls = 0;
    stop_at_statx = 10;
    ASSERT_TRUE(bulk::read_dir(many, listing_, buffer_, nullptr, bulk::Stats::ring, &stop_flag));
    EXPECT_TRUE(listing_.stopped);
    EXPECT_LE(statx_calls, 1024);
    stop_at_statx = 0;

    // Never set: the whole folder, not marked.
    stop_flag = false;
    stop_at_getdents = 0;
    short_answers = false;
    ASSERT_TRUE(bulk::read_dir(many, listing_, buffer_, nullptr, bulk::Stats::ring, &stop_flag));
    EXPECT_FALSE(listing_.stopped);
    EXPECT_EQ(listing_.entries.size(), 3000u);
}
