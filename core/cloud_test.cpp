/*
 * Runs the cloud code against real folders in temporary directories, with sparse files standing in
 * for cloud-only ones and shell scripts for the release tool. The find and measure tests compare
 * totals, order and the largest list with figures read straight from the disk. The evict tests
 * check the path rules first and then swap the script to play out each answer. The path of the
 * tool is shared state set through set_tool_path, so tests that change it put it back at the end.
 */
#include <vusk_core/cloud.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "engine/test_support.hpp"

using namespace vusk_core::cloud;
namespace json = vusk_base::json;
namespace platform = vusk_core::platform;
using vusk_test::TempDir;
using vusk_test::write_file;

namespace {

// A file of `size` bytes with no blocks on disk: how a cloud-only placeholder looks here.
void sparse(const std::string& path, off_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The file is cut to nothing and then given its length without a write, so there is no data to
    // take up blocks.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::ftruncate(fd, size);
    ::close(fd);
}

// Expected sizes are read from the disk, not written as numbers, because the space a file takes
// depends on the file system.
std::uint64_t allocated(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

void set_mtime(const std::string& path, time_t when) {
    const timeval times[2] = {{when, 0}, {when, 0}};
    ::utimes(path.c_str(), times);
}

}  // namespace

TEST(Cloud, NamesCloudStorageFolders) {
    struct Case {
        std::string_view folder, id, name;
    };
    // The name is cut at the first dash, so Box-a-b keeps a-b as its tail. A dash with nothing
    // after it adds nothing, and an unknown folder keeps its full name.
    for (const auto& c : std::initializer_list<Case>{{"Dropbox", "dropbox", "Dropbox"},
                                                     {"OneDrive-Contoso Ltd", "onedrive", "OneDrive — Contoso Ltd"},
                                                     {"onedrive-", "onedrive", "OneDrive"},
                                                     {"GoogleDrive-Work", "googledrive", "Google Drive — Work"},
                                                     {"Box-a-b", "box", "Box — a-b"},
                                                     {"pCloud-Drive", "other", "pCloud-Drive"}}) {
        const auto [id, name] = name_provider(c.folder);
        EXPECT_EQ(id, c.id) << c.folder;
        EXPECT_EQ(name, c.name) << c.folder;
    }
}

TEST(Cloud, CountsLocalAndCloudOnlyFilesAndKeepsTheLargest) {
    TempDir home;
    // A home folder without any of the known places gives an empty list, not an error.
    EXPECT_TRUE(find(home.path).empty());
    const std::string icloud = home / "Library/Mobile Documents/com~apple~CloudDocs";
    // The sizes set the order expected below: iCloud holds the most, then the linked folder with
    // 9000 bytes, then Dropbox with 100, and Google Drive keeps nothing on disk.
    write_file(icloud + "/big", std::string(40000, 'b'));
    write_file(icloud + "/sub/old", std::string(5000, 'o'));
    set_mtime(icloud + "/sub/old", -100);  // before 1970
    // Adds its full 1000000 bytes to the cloud total and nothing to the local one.
    sparse(icloud + "/placeholder", 1000000);
    std::filesystem::create_symlink(icloud + "/big", icloud + "/link");  // neither counted nor followed
    sparse(home / "Library/CloudStorage/GoogleDrive-Me/only-cloud", 300);
    std::filesystem::create_directories(home / "Library/CloudStorage/Box/empty/folders");  // no files: dropped
    // Lies outside every provider folder and can be reached only through the link made next.
    write_file(home / "elsewhere/file", std::string(9000, 'e'));
    std::filesystem::create_symlink(home / "elsewhere", home / "Library/CloudStorage/OneDrive-Linked");
    write_file(home / "Dropbox/d", std::string(100, 'd'));
    // Never run in this test: find asks only whether the file may be executed, hence the 0755
    // mode.
    write_file(home / "bin/brctl", "#!/bin/sh\n", 0755);
    platform::set_tool_path("brctl", home / "bin/brctl");

    const auto found = find(home.path);
    // Five provider folders exist, but Box holds no files and is left out.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].id, "icloud");
    EXPECT_TRUE(found[0].evictable);
    EXPECT_EQ(found[0].local_files, 2u);
    EXPECT_EQ(found[0].local_bytes, allocated(icloud + "/big") + allocated(icloud + "/sub/old"));
    EXPECT_EQ(found[0].cloud_files, 1u);
    EXPECT_EQ(found[0].cloud_bytes, 1000000u);
    ASSERT_EQ(found[0].largest.size(), 2u);
    EXPECT_EQ(found[0].largest[0].path, icloud + "/big");
    // The time set above was -100, and times before 1970 are reported as 0.
    EXPECT_EQ(found[0].largest[1].modified, 0u);
    EXPECT_EQ(found[1].name, "OneDrive — Linked");  // a link to a folder is a provider
    EXPECT_FALSE(found[1].evictable);
    EXPECT_EQ(found[2].id, "dropbox");
    EXPECT_EQ(found[3].name, "Google Drive — Me");
    EXPECT_EQ(found[3].local_bytes, 0u);
    // A file without blocks is counted but never becomes a candidate for the largest list.
    EXPECT_TRUE(found[3].largest.empty());
    // Just the start is compared, since the root that follows is a temporary path.
    EXPECT_TRUE(json::encode(found[3]).starts_with(R"({"id":"googledrive","name":"Google Drive — Me","root":")"));

    // An iCloud folder copied from a Mac, with no brctl to release its files: counted, never offered for release.
    platform::set_tool_path("brctl", home / "no-brctl");
    const auto copied = find(home.path);
    ASSERT_EQ(copied[0].id, "icloud");
    EXPECT_FALSE(copied[0].evictable);
    // Put back because the setting outlives this test's calls.
    platform::set_tool_path("brctl", "/usr/bin/brctl");
}

TEST(Cloud, LargestHoldsTheTwoHundredBiggestInWalkOrderOnTies) {
    TempDir dir;
    // Odd numbers give 500 larger files and even ones 500 small ones. On 4096-byte blocks they
    // take 8192 and 4096 bytes. With 1000 files the list passes its trim mark of 801 during the
    // walk, and no small file may survive.
    for (int i = 0; i < 1000; ++i) write_file(dir / ("f" + std::to_string(i)), std::string(i % 2 ? 5000 : 100, 'x'));
    const auto p = measure("other", "x", dir.path);
    EXPECT_EQ(p.local_files, 1000u);
    ASSERT_EQ(p.largest.size(), 200u);
    for (const auto& f : p.largest) EXPECT_EQ(f.bytes, allocated(dir / "f1")) << f.path;
}

// Folders are listed side by side, so equal sizes are put in path order: the same tree gives the same answer.
TEST(Cloud, EqualSizesComeInPathOrderWhicheverWorkerListedThem) {
    TempDir dir;
    // 40 folders of 30 files make 1200. Every third file is large, which gives 400 of equal size,
    // so the cut at 200 falls among equals and the path alone decides who stays.
    for (int d = 0; d < 40; ++d)
        for (int i = 0; i < 30; ++i)
            write_file(dir / ("d" + std::to_string(d) + "/sub/f" + std::to_string(i)), std::string(i % 3 ? 100 : 9000, 'x'));
    const auto first = measure("other", "x", dir.path);
    EXPECT_EQ(first.local_files, 1200u);
    ASSERT_EQ(first.largest.size(), 200u);
    EXPECT_TRUE(std::is_sorted(first.largest.begin(), first.largest.end(), [](const auto& a, const auto& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    }));
    // Which worker lists which folder can change from run to run, so the walk is repeated and each
    // position must name the same file.
    for (int round = 0; round < 5; ++round) {
        const auto again = measure("other", "x", dir.path);
        ASSERT_EQ(again.largest.size(), first.largest.size());
        for (std::size_t i = 0; i < again.largest.size(); ++i) EXPECT_EQ(again.largest[i].path, first.largest[i].path);
    }
}

// Many folders of many sizes, listed side by side: the list is exactly the 200 largest of a plain listing, with
// sizes equal to the smallest kept one decided by path, however the walk's workers met them.
TEST(Cloud, LargestIsExactlyTheTopOfAFullListing) {
    TempDir dir;
    // Holds every file with its size on disk, sorted by the same rule as the code under test but
    // never trimmed along the way.
    std::vector<CloudFile> all;
    // About 150 large files, 800 of a middle size (50 of them make the list) and the rest small.
    for (int d = 0; d < 40; ++d)
        for (int i = 0; i < 100; ++i) {
            const int n = d * 100 + i;
            const std::string path = dir / ("d" + std::to_string(d) + "/f" + std::to_string(i));
            // Numbers divisible by 27 come first, 149 of them, and a number such as 135 that fits
            // both rules is large. That leaves 51 places for 770 middle files, so the cut falls
            // inside a run of equal sizes.
            write_file(path, std::string(n % 27 == 0 ? 9000 : n % 5 == 0 ? 5000 : 100, 'x'));
            // The time stays 0 because the comparison below looks at paths and sizes only.
            all.push_back({path, allocated(path), 0});
        }
    std::sort(all.begin(), all.end(), [](const CloudFile& a, const CloudFile& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    });
    for (int round = 0; round < 3; ++round) {
        const auto p = measure("other", "x", dir.path);
        EXPECT_EQ(p.local_files, all.size());
        ASSERT_EQ(p.largest.size(), 200u);
        // Each position is compared, so a middle file wrongly shut out by the floor would show up
        // here.
        for (std::size_t i = 0; i < p.largest.size(); ++i) {
            EXPECT_EQ(p.largest[i].path, all[i].path) << i;
            EXPECT_EQ(p.largest[i].bytes, all[i].bytes) << i;
        }
    }
}

TEST(CloudEvict, JudgesPathsAndTheToolsAnswer) {
    TempDir home;
    const std::string docs = home / "Library/Mobile Documents";
    write_file(docs + "/com~apple~CloudDocs/a.txt", "x");
    write_file(home / "secret", "s");
    // The link's own path is inside the folder, but its target is not, so a check of the text
    // alone would accept it.
    std::filesystem::create_symlink(home / "secret", docs + "/com~apple~CloudDocs/escape");
    struct Case {
        std::string path;
        bool accepted;
    };
    // The dots are worked out before the folder check, so a detour through another container is
    // accepted while a climb out of the folder is refused. The folder itself is refused too, with
    // or without its slash.
    for (const auto& c : std::vector<Case>{{docs + "/com~apple~CloudDocs/a.txt", true},
                                           {docs + "/other~container/../com~apple~CloudDocs/a.txt", true},
                                           {docs, false},
                                           {docs + "/", false},
                                           {"relative/a.txt", false},
                                           {home / "Library/CloudStorage/Dropbox/a.txt", false},
                                           {docs + "/com~apple~CloudDocs/escape", false},  // a link out of the folder
                                           {docs + "/../../../../../../../../etc/passwd", false}}) {
        const auto e = evictor(c.path, home.path);
        EXPECT_EQ(e.has_value(), c.accepted) << c.path;
        if (!e) {
            // Each refusal must carry this message and not the one for a path that cannot be
            // resolved.
            EXPECT_EQ(e.error(), NOT_ICLOUD) << c.path;
        }
    }
    // The target is the resolved path. It equals the one given as long as the temporary folder is
    // not itself reached through a link.
    EXPECT_EQ(evictor(docs + "/com~apple~CloudDocs/a.txt", home.path)->target, docs + "/com~apple~CloudDocs/a.txt");

    struct Answer {
        bool ok;
        std::string_view text;
        bool evicted;
    };
    // Exit status and text both count: a good exit with "An ERROR happened" is a failure. The last
    // row shows that "unable to evict" in lower case does not match.
    for (const auto& a : std::initializer_list<Answer>{{true, "", true},
                                                       {false, "", false},
                                                       {true, "evicted\n", true},
                                                       {true, "Unable to evict", false},
                                                       {true, "An ERROR happened", false},
                                                       {true, "unable to evict", true}})
        EXPECT_EQ(evicted(a.ok, a.text), a.evicted) << a.text;
}

TEST(CloudEvict, RunsTheToolAndWatchesTheDisk) {
    TempDir home;
    const std::string file = home / "Library/Mobile Documents/com~apple~CloudDocs/doc.bin";
    write_file(file, std::string(64000, 'd'));
    const auto before = allocated(file);
    // Overwrites the one script file with a new body, so each step below can give the tool another
    // behaviour.
    const auto fake = [&](std::string_view body) {
        write_file(home / "brctl", "#!/bin/sh\n" + std::string(body), 0755);
        platform::set_tool_path("brctl", home / "brctl");
    };
    int pauses = 0;
    // The pause only counts its calls, so the test never has to wait. The counter is not reset and
    // keeps its sum over all runs below.
    const EvictTiming timing{[&] { ++pauses; }, 12};

    // Punches the file's blocks out, keeping its length: released at the first check.
    fake("[ \"$1\" = evict ] || exit 9\nsize=$(stat -c %s \"$2\"); truncate -s 0 \"$2\"; truncate -s \"$size\" \"$2\"\n");
    // The second path is refused before the tool is run, yet it still gets its own result in
    // second place.
    auto r = evict({file, home / "not-icloud"}, home.path, timing);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].ok);
    EXPECT_EQ(r[0].bytes_freed, before);
    // The disk is looked at before the first pause, so a release that is already done costs no
    // wait.
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(r[1].message, NOT_ICLOUD);
    EXPECT_EQ(json::encode(r[0]), R"({"path":")" + file + R"(","ok":true,"message":null,"bytesFreed":)" + std::to_string(before) + "}");

    // Already released: ok with nothing freed.
    r = evict({file}, home.path, timing);
    EXPECT_TRUE(r[0].ok);
    // The run before left the file without blocks, so the size read before the tool starts is 0.
    EXPECT_EQ(r[0].bytes_freed, 0u);

    // Writing the file again gives it blocks, which the next steps need in order to see that
    // nothing was released.
    write_file(file, std::string(64000, 'd'));
    fake("exit 0\n");  // agrees but keeps the data
    r = evict({file}, home.path, timing);
    EXPECT_FALSE(r[0].ok);
    EXPECT_EQ(r[0].message, STILL_HERE);
    // All 12 come from this run, since the earlier ones ended at their first look.
    EXPECT_EQ(pauses, 12);

    fake("echo 'Error: still uploading' >&2\n");
    // The script exits with 0 and complains on its error stream, so this passes only if that
    // stream is read as well.
    r = evict({file}, home.path, timing);
    EXPECT_EQ(r[0].message, REFUSED);

    platform::set_tool_path("brctl", home / "no-brctl");
    r = evict({file}, home.path, timing);
    // Here the tool cannot be started at all, and the message takes the system's text for the
    // error code.
    EXPECT_EQ(r[0].message, "It could not be released. No such file or directory");
    platform::set_tool_path("brctl", "/usr/bin/brctl");
    // No paths give no results, whatever the tool path is.
    EXPECT_TRUE(evict({}, home.path, timing).empty());
}
