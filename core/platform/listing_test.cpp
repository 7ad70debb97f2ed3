/*
 * Exercises folder listing and single-path stat calls against a real temporary tree of a file, a
 * folder, a link to it, a dangling link and a FIFO. The listing tests check the kind and optional
 * stat of the entries, the errno carried by failures, and that the folder's descriptor stays
 * usable afterwards. One test swaps the directory calls for doubles through a scoped override, to
 * reach answers a normal file system rarely gives. The last test covers stat on a path, with the
 * final link followed or not.
 */
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/dir_lister.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <vusk_test/support.hpp>

using namespace vusk_core::platform;
using vusk_test::TempDir;

namespace {

// A folder holding one of each kind: a file, a folder, a link to the folder, a dangling link and a FIFO.
void write_kinds(const TempDir& t) {
    // Has to come first: create_directory makes just the last component, so `top` must already
    // exist by then. deep.txt lies one level down, which leaves five direct entries in `top`, the
    // count the tests expect.
    vusk_test::write_file(t / "top/file.txt", "12345");
    std::filesystem::create_directory(t / "top/inner");
    vusk_test::write_file(t / "top/inner/deep.txt", "x");
    std::filesystem::create_directory_symlink(t / "top/inner", t / "top/to_inner");
    std::filesystem::create_symlink(t / "nowhere", t / "top/dangling");
    ASSERT_EQ(::mkfifo((t / "top/pipe").c_str(), 0600), 0);
}

// The map points into `entries`, so the vector must outlive it and must not grow meanwhile. A
// repeated name would collapse into one key, which the size checks on the map would then show.
std::map<std::string, const FolderEntry*> by_name(const std::vector<FolderEntry>& entries) {
    std::map<std::string, const FolderEntry*> out;
    for (const auto& e : entries) out[e.name] = &e;
    return out;
}

// The system's readdir with every entry's type left open, as some file systems answer.
const dirent* readdir_without_types(DIR* dir) {
    // The type is overwritten in a copy, so the stream's own record stays untouched. Being
    // thread_local, the copy outlives the call, but the next call on the same thread overwrites
    // it.
    thread_local dirent copy;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) return nullptr;
    copy = *e;
    copy.d_type = DT_UNKNOWN;
    return &copy;
}

}  // namespace

TEST(Listing, NamesKindsAndOwnStatsWithoutFollowingLinks) {
    TempDir t;
    write_kinds(t);
    // The loop variable hides the type `stat` from here on, which is why the declaration below has
    // to spell out `struct stat`.
    for (const auto stat : {EntryStat::none, EntryStat::each}) {
        auto listed = list_folder(t / "top", stat);
        ASSERT_TRUE(listed);
        const auto names = by_name(listed->entries);
        ASSERT_EQ(names.size(), 5u) << "\".\" and \"..\" are left out";
        EXPECT_EQ(names.at("file.txt")->kind, EntryKind::file);
        EXPECT_EQ(names.at("inner")->kind, EntryKind::folder);
        EXPECT_EQ(names.at("to_inner")->kind, EntryKind::link);
        EXPECT_EQ(names.at("dangling")->kind, EntryKind::link);
        EXPECT_EQ(names.at("pipe")->kind, EntryKind::other);
        for (const auto& [name, entry] : names) EXPECT_EQ(entry->st.has_value(), stat == EntryStat::each) << name;
        if (stat == EntryStat::each) {
            // Five is the length of "12345", written by write_kinds.
            EXPECT_EQ(names.at("file.txt")->st->st_size, 5);
            EXPECT_TRUE(S_ISLNK(names.at("to_inner")->st->st_mode)) << "the link's own metadata, not its folder's";
        }
        // The folder stays open for calls relative to it.
        struct stat st{};
        // Resolves the path against the returned descriptor, so it fails if the listing closed it
        // or handed back one for another folder.
        EXPECT_EQ(::fstatat(listed->dir.get(), "inner/deep.txt", &st, 0), 0);
    }
}

TEST(Listing, OpeningFollowsTheFolderPathAsOpendirDoes) {
    TempDir t;
    write_kinds(t);
    // Only the folder path itself is followed here; links found inside a folder are still reported
    // as links, as the test above checks.
    const auto through_link = list_folder(t / "top/to_inner");
    ASSERT_TRUE(through_link);
    ASSERT_EQ(through_link->entries.size(), 1u);
    EXPECT_EQ(through_link->entries[0].name, "deep.txt");

    struct Case {
        std::string path;
        int code;
    };
    // The last path has an embedded NUL: the explicit length 7 counts the NUL and the six
    // characters of "/inner". Cut short at the NUL it would name `top`, which lists without error,
    // so the expected EINVAL proves the whole string was examined.
    const Case failures[] = {
        {t / "missing", ENOENT},
        {t / "top/file.txt", ENOTDIR},
        {t / "top/dangling", ENOENT},
        {std::string(t / "top") + std::string("\0/inner", 7), EINVAL},  // never cut short at the NUL
    };
    for (const auto& c : failures) {
        const auto listed = list_folder(c.path);
        ASSERT_FALSE(listed) << c.path;
        EXPECT_EQ(listed.error().code, c.code) << c.path;
    }
}

TEST(Listing, AtADescriptorListsFromTheStartAndLeavesItOpen) {
    TempDir t;
    write_kinds(t);
    // An O_PATH descriptor cannot be read as a directory itself, so the listing has to obtain a
    // readable one from it.
    const vusk_base::Fd handle(::open((t / "top").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(handle);
    // The second round would fail if the first had closed the handle, and would come up short if
    // it had left a read position at the end.
    for (int round = 0; round < 2; ++round) {
        const auto listed = list_folder_at(handle.get());
        ASSERT_TRUE(listed) << round;
        EXPECT_EQ(listed->size(), 5u) << round;
    }
    EXPECT_FALSE(list_folder_at(-1));
}

TEST(Listing, TypesTheListingLeavesOpenAreAskedOfTheEntry) {
    TempDir t;
    write_kinds(t);
    // Starts from the real calls and replaces one, so opening and stat still reach the file
    // system.
    DirCalls calls = system_dir_calls();
    calls.readdir = [](DIR* dir) -> CallResult<const dirent*> { return readdir_without_types(dir); };
    {
        // The inner block ends this override before the second one is installed below.
        ScopedDirCalls scoped(calls);
        const auto listed = list_folder(t / "top");
        ASSERT_TRUE(listed);
        const auto names = by_name(listed->entries);
        EXPECT_EQ(names.at("file.txt")->kind, EntryKind::file);
        EXPECT_EQ(names.at("inner")->kind, EntryKind::folder);
        EXPECT_EQ(names.at("to_inner")->kind, EntryKind::link);
        EXPECT_EQ(names.at("pipe")->kind, EntryKind::other);
    }
    // When the entry cannot be asked either, it stays listed, of unknown kind.
    calls.fstatat = [](int, const char*, struct stat*) -> CallResult<void> {
        // `calls` still holds the typeless readdir, so with this failure neither source can tell a
        // kind.
        return std::unexpected(CallError{"fstatat", EACCES});
    };
    ScopedDirCalls scoped(calls);
    const auto listed = list_folder(t / "top", EntryStat::each);
    ASSERT_TRUE(listed);
    // A failed stat must cost the entry its kind and metadata, not its place in the list.
    ASSERT_EQ(listed->entries.size(), 5u);
    for (const auto& e : listed->entries) {
        EXPECT_EQ(e.kind, EntryKind::unknown) << e.name;
        EXPECT_FALSE(e.st) << e.name;
    }
}

TEST(StatOf, OwnOrFollowedFinalLink) {
    TempDir t;
    write_kinds(t);
    const auto own = stat_of(t / "top/to_inner");
    ASSERT_TRUE(own);
    EXPECT_TRUE(S_ISLNK(own->st_mode));
    const auto followed = stat_of(t / "top/to_inner", FinalLinkStat::follow);
    ASSERT_TRUE(followed);
    EXPECT_TRUE(S_ISDIR(followed->st_mode));
    // Links on the way are followed either way, as the system's stat and lstat do.
    EXPECT_TRUE(stat_of(t / "top/to_inner/deep.txt"));
    // Succeeds because the link itself exists; following it on the next line fails, as its target
    // `nowhere` is never created.
    EXPECT_TRUE(stat_of(t / "top/dangling"));
    EXPECT_FALSE(stat_of(t / "top/dangling", FinalLinkStat::follow));
    EXPECT_FALSE(stat_of(t / "missing"));
    EXPECT_FALSE(stat_of(std::string(t / "top") + std::string("\0/x", 3))) << "not the folder before the NUL";

    struct Case {
        std::string rel;
        bool folder, file;
    };
    // The FIFO is neither folder nor regular file, so both answers are false. Dangling and missing
    // paths give false as well, since these helpers have no separate error result.
    const Case cases[] = {{"top", true, false},         {"top/to_inner", true, false}, {"top/file.txt", false, true},
                          {"top/pipe", false, false},   {"top/dangling", false, false}, {"missing", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(is_folder_following(t / c.rel), c.folder) << c.rel;
        EXPECT_EQ(is_file_following(t / c.rel), c.file) << c.rel;
    }
}
