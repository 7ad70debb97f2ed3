#include <vusk_core/sysdata.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "engine/test_support.hpp"

using namespace vusk_core::sysdata;
namespace json = vusk_base::json;
namespace platform = vusk_core::platform;
using vusk_test::TempDir;
using vusk_test::write_file;

namespace {

// Constant flag handed to the explain and measure_paths calls here; it stays false, so the walks
// run with it unraised.
const std::atomic<bool> never{false};

std::vector<std::string> ids(const SystemData& d) {
    std::vector<std::string> out;
    for (const auto& p : d.parts) out.push_back(p.id);
    return out;
}

// Gives a pointer into d.parts, so it is valid only while d lives and its parts are not changed;
// null means that no part has this id.
const Part* find(const SystemData& d, std::string_view id) {
    for (const auto& p : d.parts)
        if (p.id == id) return &p;
    return nullptr;
}

// Disk space rather than file length: st_blocks counts 512-byte units, so a 9000-byte file on a
// file system with 4096-byte blocks normally gives 24 * 512 = 12288. lstat is used so that a
// symbolic link reports its own blocks and not its target's.
std::uint64_t allocated(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A fake snapshot tool that prints `listing` and records its arguments and every delete in `log`.
void fake_tmutil(const TempDir& dir, std::string_view listing) {
    // The listing is a fixed file that a delete does not alter, so a name written here is still
    // listed after its deletion was asked for. That is how a test gets a delete that ran but did
    // not work.
    write_file(dir / "listing", listing);
    write_file(dir / "tmutil",
               "#!/bin/sh\nif [ \"$1\" = listlocalsnapshots ]; then cat '" + dir.path + "/listing'; exit 0; fi\n"
               "echo \"$@\" >> '" + dir.path + "/log'\n",
               0755);
    platform::set_tool_path("tmutil", dir / "tmutil");
}

// Puts the tool paths back when the test's scope ends, also when a failed ASSERT returns early.
// Declare it after the TempDir: it is then destroyed first, and no path is left pointing into a
// removed folder.
struct ToolReset {
    ~ToolReset() {
        platform::set_tool_path("tmutil", "/usr/bin/tmutil");
        platform::set_tool_path("pkexec", "/usr/bin/pkexec");
    }
};

}  // namespace

// One tree covers the ways a candidate can drop out: missing, empty, holding only a link, left out
// by name, or not permitted to be read.
TEST(SystemData, MeasuresTheTableSkippingMissingEmptyAndLeftOut) {
    TempDir home;
    ToolReset reset;
    platform::set_tool_path("tmutil", home / "no-such-tool");
    write_file(home / "cache/a.bin", std::string(20000, 'x'));
    write_file(home / "data/app/db", std::string(9000, 'x'));
    write_file(home / "data/MobileSync/huge", std::string(50000, 'x'));   // counted in backups only
    write_file(home / "data/mobilesync/small", std::string(5000, 'x'));   // case differs: counted
    std::filesystem::create_directories(home / "Library/Developer");       // empty: no part
    std::filesystem::create_directories(home / "Library/Messages");
    std::filesystem::create_symlink("/etc/passwd", home / "Library/Messages/link");  // only a link: no part
    write_file(home / "Library/Mail/V10/box", std::string(8000, 'x'));
    ::chmod((home / "Library/Mail").c_str(), 0);
    write_file(home / "tmp/T/work", std::string(3000, 'x'));
    Places places{home / "cache", home / "state-missing", home / "var-app-missing", home / "data", home / "tmp/T", {},
                  home / "var-missing"};

    // The mode is restored straight after the call and before the first ASSERT, so an early return
    // cannot leave Mail locked.
    const auto d = explain(home.path, places, never);
    ::chmod((home / "Library/Mail").c_str(), 0755);

    // Detects the privilege by its effect: mode 0 stops an ordinary user from listing Mail, while
    // root gets a size for it.
    const bool root = find(d, "mail") && find(d, "mail")->bytes;  // a root that may list any folder reads Mail
    // Measured parts are expected first and those without a size after them, so mail moves behind
    // temp when it cannot be read.
    EXPECT_EQ(ids(d), root ? (std::vector<std::string>{"caches", "support", "mail", "temp"})
                           : (std::vector<std::string>{"caches", "support", "temp", "mail"}));
    const Part* support = find(d, "support");
    ASSERT_TRUE(support);
    // Exact equality proves the exclusion: the 50000 bytes under MobileSync would show at once,
    // while the folder that differs only in case must still be in the sum.
    EXPECT_EQ(*support->bytes, allocated(home / "data/app/db") + allocated(home / "data/mobilesync/small"));
    EXPECT_EQ(support->remedy, Remedy::review);
    const Part* temp = find(d, "temp");
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->path, home / "tmp");  // the per-user layout's parent
    if (!root) {
        EXPECT_FALSE(find(d, "mail")->bytes);
        // Only the locked Mail folder counts as unreadable; the places that do not exist add
        // nothing to this number.
        EXPECT_EQ(d.unreadable, 1u);
    }
    // A part without a size adds 0, so the total covers just what could be read.
    std::uint64_t sum = 0;
    for (const auto& p : d.parts) sum += p.bytes.value_or(0);
    EXPECT_EQ(d.measured, sum);
    EXPECT_TRUE(d.snapshots.empty());

    // Checks the field order and the literal ends of the JSON. timeMachine is expected false here
    // because tmutil was pointed at a file that does not exist.
    const auto text = json::encode(d);
    EXPECT_TRUE(text.starts_with("{\"parts\":[{\"id\":\"caches\",\"label\":\"App caches\",\"path\":")) << text;
    EXPECT_NE(text.find("\"remedy\":\"cleanup\"}"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\"snapshots\":[],\"timeMachine\":false}")) << text;
}

TEST(SystemData, TemporaryFolderAndSwapFiles) {
    struct Case {
        std::string_view tmpdir;
        std::optional<std::string> folder;
    };
    // A trailing T is the per-user layout, whose parent is wanted: /var/folders/xy/abc/T/ gives
    // /var/folders/xy/abc. By the same step /T would give the root folder, so it yields nothing,
    // as do an empty and a relative value. A trailing slash makes no difference.
    for (const auto& c : std::initializer_list<Case>{{"", std::nullopt},
                                                     {"relative/T", std::nullopt},
                                                     {"/", std::nullopt},
                                                     {"/T", std::nullopt},
                                                     {"/tmp", "/tmp"},
                                                     {"/tmp/", "/tmp"},
                                                     {"/var/folders/xy/abc/T/", "/var/folders/xy/abc"}})
        EXPECT_EQ(temp_folder(c.tmpdir), c.folder) << c.tmpdir;

    // The table has the form of /proc/swaps: the heading is passed over, partitions are dropped
    // because they are not files, and the octal escape \040 in a path becomes a space again,
    // giving "/my swap".
    EXPECT_EQ(parse_swaps("Filename\tType\tSize\tUsed\tPriority\n/swapfile  file  1024 0 -2\n/dev/sda2 partition 9 0 -3\n"
                          "/my\\040swap file 5 0 -4\n"),
              (std::vector<std::string>{"/swapfile", "/my swap"}));

    TempDir home;
    write_file(home / "swap1", std::string(8192, 's'));
    Places places;
    places.var = home / "var-missing";
    // The missing swap file is ignored, so the vm part takes its path and its size from swap1
    // alone.
    places.swap_files = {home / "swap1", home / "missing"};
    const auto d = explain(home.path, places, never);
    ASSERT_EQ(ids(d), std::vector<std::string>{"vm"});
    EXPECT_EQ(d.parts[0].path, home / "swap1");
    EXPECT_EQ(*d.parts[0].bytes, allocated(home / "swap1"));
}

// TMPDIR is added only when it is not already covered, since a folder inside another measured one
// would be counted twice.
TEST(SystemData, TheSystemsTemporaryFoldersWithTmpdirAddedOnce) {
    TempDir home;
    std::filesystem::create_directories(home / "tmp");
    const std::string tmp = home / "tmp";
    struct Case {
        std::string tmp, tmpdir;
        std::vector<std::string> folders;
    };
    // Containment goes by whole path components: tmp/user/1000 lies in tmp and adds nothing, while
    // a sibling such as "tmpfiles" merely shares the leading characters and is a folder of its
    // own. The system's folder must exist to be returned; the TMPDIR rows expect their folder
    // whether or not this machine has it.
    for (const auto& c : std::vector<Case>{{tmp, "", {tmp}},
                                           {tmp, tmp, {tmp}},
                                           {tmp, tmp + "/user/1000", {tmp}},
                                           {tmp, tmp + "/T", {tmp}},
                                           {tmp, "/var/tmp", {tmp}},  // /var/tmp is a part of its own
                                           {tmp, tmp + "files", {tmp, tmp + "files"}},
                                           {tmp, "/home/me/tmp", {tmp, "/home/me/tmp"}},
                                           {home / "no-tmp", "", {}},  // a system without the folder
                                           {"", "/home/me/tmp", {"/home/me/tmp"}},
                                           {"", "", {}}}) {
        Places places;
        places.tmp = c.tmp;
        places.tmpdir = c.tmpdir;
        EXPECT_EQ(temp_folders(places), c.folders) << c.tmp << " " << c.tmpdir;
    }

    // Without TMPDIR the system's folder is measured all the same, and TMPDIR elsewhere adds its own files.
    write_file(home / "tmp/build.o", std::string(30000, 't'));
    write_file(home / "mine/scratch", std::string(20000, 'm'));
    Places places;
    // A var folder that does not exist contributes no parts, so the exact list of ids depends only
    // on what the test wrote.
    places.var = home / "var-missing";
    places.tmp = home / "tmp";
    auto d = explain(home.path, places, never);
    ASSERT_EQ(ids(d), std::vector<std::string>{"temp"});
    EXPECT_EQ(d.parts[0].path, home / "tmp");
    EXPECT_EQ(*d.parts[0].bytes, allocated(home / "tmp/build.o"));
    // A TMPDIR elsewhere does not make a second part: the id list stays the same and its bytes
    // join the existing temp part.
    places.tmpdir = home / "mine";
    d = explain(home.path, places, never);
    ASSERT_EQ(ids(d), std::vector<std::string>{"temp"});
    EXPECT_EQ(*d.parts[0].bytes, allocated(home / "tmp/build.o") + allocated(home / "mine/scratch"));
}

// The same id gets a different label depending on where its folder came from: a containers place
// set in Places is Flatpak data, and without one the Library folder under home is used.
TEST(SystemData, LinuxPlacesAreNamedForWhatTheyAre) {
    TempDir home;
    write_file(home / "var-app/org.gimp.GIMP/data/x", std::string(9000, 'x'));
    write_file(home / "data/app/db", std::string(9000, 'x'));
    write_file(home / "Library/Containers/com.x/data", std::string(9000, 'x'));
    Places places;
    places.var = home / "var-missing";
    places.containers = home / "var-app";
    places.support = home / "data";
    const auto d = explain(home.path, places, never);
    ASSERT_TRUE(find(d, "containers") && find(d, "support"));
    EXPECT_EQ(find(d, "containers")->label, "Flatpak app data");
    EXPECT_EQ(find(d, "containers")->path, home / "var-app");
    EXPECT_EQ(find(d, "support")->label, "App data");
    // Where no Linux place stands in, the folder is the Library's and keeps its name.
    const auto library = explain(home.path, Places{.var = home / "var-missing"}, never);
    ASSERT_TRUE(find(library, "containers"));
    EXPECT_EQ(find(library, "containers")->label, "App containers");
}

TEST(SystemData, TheSystemsOwnPlacesBesideTheUsers) {
    TempDir home;
    ToolReset reset;
    platform::set_tool_path("tmutil", home / "no-such-tool");
    struct Place {
        std::string_view id, file;
        std::size_t bytes;
    };
    // The sizes fall from row to row, with support's 2000 bytes smallest, so the order expected
    // below is also largest first.
    const Place places_of_linux[] = {{"journal", "var/log/journal/abc/system.journal", 64000},
                                     {"apt", "var/cache/apt/archives/x.deb", 56000},
                                     {"flatpak", "var/lib/flatpak/runtime/r/files", 48000},
                                     {"flatpakUser", "data/flatpak/app/a/files", 40000},
                                     {"snap", "var/lib/snapd/snaps/core.snap", 32000},
                                     {"vartmp", "var/tmp/kept", 24000},
                                     {"crash", "var/crash/app.crash", 16000},
                                     {"coredump", "var/lib/systemd/coredump/core.x.zst", 12000}};
    for (const auto& p : places_of_linux) write_file(home / std::string(p.file), std::string(p.bytes, 'x'));
    write_file(home / "data/app/db", std::string(2000, 'x'));
    std::filesystem::create_directories(home / "var/log/journal/locked");
    Places places;
    places.support = home / "data";
    places.var = home / "var";
    const auto d = explain(home.path, places, never);
    EXPECT_EQ(ids(d), (std::vector<std::string>{"journal", "apt", "flatpak", "flatpakUser", "snap", "vartmp", "crash",
                                               "coredump", "support"}));
    for (const auto& p : places_of_linux) {
        const Part* part = find(d, p.id);
        ASSERT_TRUE(part) << p.id;
        // Parts are sized by allocated blocks, which round up, hence at least the written length
        // and not exactly it.
        EXPECT_GE(*part->bytes, p.bytes) << p.id;
        EXPECT_FALSE(part->what.empty());
    }
    EXPECT_EQ(find(d, "journal")->path, home / "var/log/journal");
    EXPECT_EQ(find(d, "journal")->remedy, Remedy::managed);
    // The user's Flatpak apps are counted once, as their own part.
    EXPECT_LT(*find(d, "support")->bytes, 40000u);

    // A place this user may not list is shown without a size (root may list anything).
    ::chmod((home / "var/crash").c_str(), 0);
    // This run differs from the first only in the locked folder: the part must stay in the list
    // with an empty size instead of disappearing.
    const auto closed = explain(home.path, places, never);
    ::chmod((home / "var/crash").c_str(), 0755);
    if (::geteuid() != 0) {
        EXPECT_EQ(find(closed, "crash")->bytes, std::nullopt);
        EXPECT_EQ(closed.unreadable, 1u);
    }
}

TEST(Snapshots, NamesDatesAndStamps) {
    // Stamps are read as UTC: midnight of 2024-05-01 is 1714521600, and 13:45:02 adds 49502
    // seconds, which gives 1714571102.
    EXPECT_EQ(date_of("com.apple.TimeMachine.2024-05-01-134502.local"), 1714571102);
    // Zero is a real date, distinct from the empty optional that stands for no date.
    EXPECT_EQ(date_of("com.apple.TimeMachine.1970-01-01-000000.local"), 0);
    EXPECT_FALSE(date_of("com.apple.TimeMachine.1969-12-31-235959.local"));  // before 1970
    // The time needs exactly six digits, so both five and seven are refused, and so is a name
    // without its .local ending.
    EXPECT_FALSE(date_of("com.apple.TimeMachine.2024-05-01-13450.local"));
    EXPECT_FALSE(date_of("com.apple.TimeMachine.2024-05-01-1345020.local"));
    EXPECT_FALSE(date_of("com.apple.TimeMachine.2024-05-01-134502"));
    EXPECT_FALSE(date_of("com.apple.TimeMachine.9223372036854775807-05-01-134502.local"));  // overflow: no date
    // Reading a date is lenient, since it is only for display and sorting: a plus sign and extra
    // text before .local are accepted.
    EXPECT_EQ(date_of("com.apple.TimeMachine.+2024-05-01-134502-extra.local"), 1714571102);

    EXPECT_EQ(stamp_of("com.apple.TimeMachine.2024-05-01-134502.local"), "2024-05-01-134502");
    // stamp_of is strict where date_of is not, because the stamp becomes text in a script run as
    // administrator. A wrong prefix, digit count, ending or trailing text must give no stamp at
    // all.
    for (const auto* bad : {"com.apple.TimeMachine.2024-05-01-13450x.local", "com.apple.TimeMachine.2024-05-01-134502.locak",
                            "com.apple.TimeMachine.2024-05-01-1345022.local", "xom.apple.TimeMachine.2024-05-01-134502.local",
                            "com.apple.TimeMachine.2024-05-01-134502.local; rm -rf /"})
        EXPECT_FALSE(stamp_of(bad)) << bad;

    // Spaces and the carriage return around a name are trimmed, and the heading, the blank line
    // and "other" are dropped. The result is newest first, with undated names kept at the end.
    const auto list = parse_listing("Snapshots for disk /:\n\n  com.apple.TimeMachine.2024-05-01-134502.local  \r\n"
                                    "com.apple.TimeMachine.nodate\ncom.apple.TimeMachine.2024-06-01-000000.local\nother\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "com.apple.TimeMachine.2024-06-01-000000.local");
    EXPECT_EQ(list[1].name, "com.apple.TimeMachine.2024-05-01-134502.local");
    EXPECT_EQ(list[2].name, "com.apple.TimeMachine.nodate");
    EXPECT_FALSE(list[2].date);
    EXPECT_EQ(json::encode(list[2]), R"({"name":"com.apple.TimeMachine.nodate","date":null})");
}

TEST(Snapshots, DeletingRunsOneAdministratorScript) {
    TempDir dir;
    ToolReset reset;
    const std::string a = "com.apple.TimeMachine.2024-05-01-134502.local";
    const std::string b = "com.apple.TimeMachine.2024-05-02-134502.local";
    fake_tmutil(dir, b + "\n");
    // pkexec stand-in: records the script and runs it when it exits 0, or answers `status`.
    const auto fake_pkexec = [&](int status) {
        write_file(dir / "pkexec",
                   "#!/bin/sh\nprintf '%s\\n' \"$3\" > '" + dir.path + "/script'\n" +
                       (status == 0 ? std::string("exec \"$@\"\n") : "exit " + std::to_string(status) + "\n"),
                   0755);
        platform::set_tool_path("pkexec", dir / "pkexec");
    };

    fake_pkexec(0);
    // Success is judged by listing again afterwards, not by exit codes. Here a is absent from the
    // listing and counts as deleted, once for each time it was passed; b is still listed and
    // fails; "bogus" has no stamp, so it is left out of the script and fails as well.
    auto r = delete_snapshots({a, b, "bogus", a});
    EXPECT_EQ(vusk_test::read(dir / "script"),
              dir / "tmutil" + " deletelocalsnapshots 2024-05-01-134502 >/dev/null 2>&1; " + dir / "tmutil" +
                  " deletelocalsnapshots 2024-05-02-134502 >/dev/null 2>&1; " + dir / "tmutil" +
                  " deletelocalsnapshots 2024-05-01-134502 >/dev/null 2>&1\n");
    EXPECT_EQ(r.deleted, (std::vector<std::string>{a, a}));  // a was never listed: gone
    EXPECT_EQ(r.failed, (std::vector<std::string>{b, "bogus"}));
    EXPECT_FALSE(r.message);
    ASSERT_EQ(r.remaining.size(), 1u);

    // Exit status 126 is what pkexec gives when the user dismisses the prompt, so it has a message
    // of its own; another failure, such as 1 below, is reported as a refusal.
    fake_pkexec(126);
    r = delete_snapshots({b});
    EXPECT_EQ(r.message, "Cancelled. Deleting snapshots needs an administrator's approval.");
    EXPECT_EQ(r.failed, std::vector<std::string>{b});

    fake_pkexec(1);
    r = delete_snapshots({b});
    EXPECT_EQ(r.message, "The system did not allow the snapshots to be deleted.");

    // The fake pkexec writes this file whenever it runs, so removing it first makes its absence
    // afterwards proof that no prompt was made.
    std::filesystem::remove(dir / "script");
    r = delete_snapshots({"bogus"});  // nothing valid: no prompt at all
    EXPECT_FALSE(r.message);
    EXPECT_FALSE(vusk_test::exists(dir / "script"));
    EXPECT_EQ(r.failed, std::vector<std::string>{"bogus"});

    // A pkexec that cannot be started is told apart from one that refuses.
    platform::set_tool_path("pkexec", dir / "no-pkexec");
    r = delete_snapshots({b});
    EXPECT_TRUE(r.message->starts_with("The request could not be made: ")) << *r.message;

    // No snapshot tool at all: nothing is asked, and nothing is reported deleted.
    fake_pkexec(0);
    std::filesystem::remove(dir / "script");
    platform::set_tool_path("tmutil", dir / "absent-tmutil");
    // The file system type is given, so the outcome does not depend on how this machine is
    // formatted.
    const SnapperPlace ext4{"/", dir / "etc", "ext4"};
    r = delete_snapshots({a, "snapper-3"}, ext4);
    EXPECT_EQ(r.message, "The request could not be made: No local snapshots are kept on this computer: the file system "
                         "at \"/\" is ext4, not btrfs.");
    // Although a is not in any listing, it must not pass as deleted: without a snapshot tool,
    // absence proves nothing, so all the names come back as failed.
    EXPECT_EQ(r.failed, (std::vector<std::string>{a, "snapper-3"}));
    EXPECT_TRUE(r.deleted.empty());
    EXPECT_FALSE(vusk_test::exists(dir / "script"));
    EXPECT_TRUE(json::encode(r).starts_with(std::string(R"({"deleted":[],"failed":[")") + a +
                                            R"(","snapper-3"],"message":"The request could not be made: No local)"));
}

// The parallel walk counts what the one-worker measure counts: hard links once per link, links' own blocks.
TEST(SystemData, MeasuresFoldersAsTheSerialWalkDoes) {
    TempDir dir;
    // 200 files in 200 folders give the parallel walk real work to share, with lengths from 1 byte
    // (a=0, b=0) to 58884 (1 + 39 * 997 + 4 * 5000), so a lost or repeated folder would change the
    // total.
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 5; ++b)
            write_file(dir / ("tree/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f"),
                       std::string(static_cast<std::size_t>(1 + a * 997 + b * 5000), 'x'));
    ASSERT_EQ(::link((dir / "tree/a0/b0/f").c_str(), (dir / "tree/a1/hard").c_str()), 0);
    // A target too long to sit in the inode, so the link has a block of its own.
    ASSERT_EQ(::symlink(("/" + std::string(200, 'l')).c_str(), (dir / "tree/a2/link").c_str()), 0);
    // Guards the fixture: if the link took no blocks, the comparison below could not show whether
    // links are counted.
    ASSERT_GT(allocated(dir / "tree/a2/link"), 0u);
    write_file(dir / "single", std::string(70000, 'y'));
    const auto sizes = measure_paths({dir / "tree", dir / "single", dir / "missing", dir / "tree/a2/link"}, never);
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], platform::measure_path(dir / "tree"));
    // A floor of 819200 bytes, so that two equal but empty results could not pass the comparison
    // above.
    EXPECT_GT(sizes[0].value_or(0), 40u * 5 * 4096);
    EXPECT_EQ(sizes[1], allocated(dir / "single"));
    // Results keep the order of the requested paths, with an empty one for the missing path. A
    // link passed as a path itself also has no size, although the same link inside the tree is
    // counted.
    EXPECT_FALSE(sizes[2]);
    EXPECT_FALSE(sizes[3]);
}

TEST(Snapshots, SnapperListsAndDeletesTheSnapshotsOfABtrfsMount) {
    // Only the named configuration is read, so "home" is ignored. Number 0, which is the running
    // system, and the negative number are dropped, while the entry with a bad date stays without
    // one and sorts last.
    EXPECT_EQ(parse_snapper(R"({"root":[{"number":0,"date":"","description":"current"},)"
                            R"({"number":4,"date":"2024-05-01 13:45:02"},{"number":7,"date":"2024-05-02 13:45:02"},)"
                            R"({"number":9,"date":"bad"},{"number":-1}],"home":[{"number":2,"date":""}]})",
                            "root"),
              (std::vector<LocalSnapshot>{{"snapper-7", 1714657502}, {"snapper-4", 1714571102}, {"snapper-9", std::nullopt}}));
    // The number must be plain digits: no leading zero, no further text, not empty and not as long
    // as eleven digits. Anything else could not be matched to one snapshot or passed on as a
    // single argument.
    for (const auto* bad : {"snapper-", "snapper-01", "snapper-1 2", "snapper-1;x", "7", "snapper-12345678901"})
        EXPECT_EQ(snapper_number(bad), std::nullopt) << bad;
    EXPECT_EQ(snapper_number("snapper-42"), "42");

    // The parsing checks above have already run by now; only the part that needs a real mount is
    // skipped.
    if (::geteuid() != 0 || ::access("/usr/sbin/mkfs.btrfs", X_OK) != 0)
        GTEST_SKIP() << "needs root and btrfs-progs to make and mount a btrfs image";
    TempDir dir;
    ToolReset reset;
    platform::set_tool_path("tmutil", dir / "no-tmutil");
    const std::string image = dir / "fs.img", mnt = dir / "mnt";
    std::filesystem::create_directories(mnt);
    const std::string make = "truncate -s 160M '" + image + "' && /usr/sbin/mkfs.btrfs -q '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mnt + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "a btrfs image could not be made or loop-mounted here";
    // Declared after dir and so destroyed before it, while the folder holding the mount point
    // still exists.
    vusk_test::Unmount unmount{mnt};
    const SnapperPlace place{mnt, dir / "etc", ""};  // the type is read from the mount table

    EXPECT_EQ(snapshots_absent(place), "No local snapshots are kept on this computer: snapper is not installed.");
    // snapper as a fake: lists the numbers file, and deleting drops numbers from it.
    write_file(dir / "numbers", "3 2024-05-01 13:45:02\n5 2024-05-03 08:00:00\n");
    // The real argument order matters to this fake: for "-c root delete 3 8", shift 3 leaves 3 and
    // 8, and each is filtered out of the numbers file. The space after the number in the grep
    // pattern keeps 3 from also matching 30.
    write_file(dir / "snapper",
               "#!/bin/sh\necho \"$@\" >> '" + dir.path + "/log'\nN='" + dir.path + "/numbers'\n"
               "case \"$*\" in *' list') printf '{\"root\":[{\"number\":0,\"date\":\"\"}'\n"
               "  while read n d t; do printf ',{\"number\":%s,\"date\":\"%s %s\"}' \"$n\" \"$d\" \"$t\"; done < \"$N\"\n"
               "  echo ']}';;\n"
               "*delete*) shift 3; for n; do grep -v \"^$n \" \"$N\" > \"$N.new\"; mv \"$N.new\" \"$N\"; done;;\nesac\n",
               0755);
    platform::set_tool_path("snapper", dir / "snapper");
    EXPECT_EQ(snapshots_absent(place), "No local snapshots are kept on this computer: snapper has no configuration for \"" +
                                           mnt + "\".");
    // A configuration is matched to the mount by its SUBVOLUME line, and its file name, root, is
    // what the later commands pass after -c.
    write_file(dir / "etc/snapper/configs/root", "SUBVOLUME=\"" + mnt + "\"\nFSTYPE=\"btrfs\"\n");
    EXPECT_EQ(snapshots_absent(place), std::nullopt);
    EXPECT_EQ(local_snapshots(place),
              (std::vector<LocalSnapshot>{{"snapper-5", 1714723200}, {"snapper-3", 1714571102}}));

    write_file(dir / "pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.path + "/argv'\nexec \"$@\"\n", 0755);
    platform::set_tool_path("pkexec", dir / "pkexec");
    // 3 is really removed and 8 was not there to begin with; both are missing from the new
    // listing, so both count as deleted. "snapper-3;reboot" is not a valid name and does not reach
    // the command.
    auto r = delete_snapshots({"snapper-3", "snapper-8", "snapper-3;reboot"}, place);
    EXPECT_EQ(r.message, std::nullopt);
    EXPECT_EQ(r.deleted, (std::vector<std::string>{"snapper-3", "snapper-8"}));
    EXPECT_EQ(r.failed, (std::vector<std::string>{"snapper-3;reboot"}));
    EXPECT_EQ(r.remaining, (std::vector<LocalSnapshot>{{"snapper-5", 1714723200}}));
    EXPECT_NE(vusk_test::read(dir / "log").find("-c root delete 3 8"), std::string::npos) << vusk_test::read(dir / "log");
    EXPECT_NE(vusk_test::read(dir / "log").find("--utc --jsonout -c root list"), std::string::npos);
    // The numbers are the script's arguments, never its text.
    const auto argv = vusk_test::read(dir / "argv");
    // After sh -c and the script, "sh" fills $0 and "root" is $1, so the numbers begin at $2.
    EXPECT_TRUE(argv.ends_with("\nsh\nroot\n3\n8\n")) << argv;

    // This pkexec exits without running anything, so snapshot 5 stays listed and is reported as
    // failed.
    write_file(dir / "pkexec", "#!/bin/sh\nexit 126\n", 0755);
    r = delete_snapshots({"snapper-5"}, place);
    EXPECT_EQ(r.message, "Cancelled. Deleting snapshots needs an administrator's approval.");
    EXPECT_EQ(r.failed, std::vector<std::string>{"snapper-5"});
    // ToolReset restores only tmutil and pkexec, so the snapper path is put back here.
    platform::set_tool_path("snapper", "/usr/bin/snapper");
}
