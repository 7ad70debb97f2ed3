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

const std::atomic<bool> never{false};

std::vector<std::string> ids(const SystemData& d) {
    std::vector<std::string> out;
    for (const auto& p : d.parts) out.push_back(p.id);
    return out;
}

const Part* find(const SystemData& d, std::string_view id) {
    for (const auto& p : d.parts)
        if (p.id == id) return &p;
    return nullptr;
}

std::uint64_t allocated(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A fake snapshot tool that prints `listing` and records its arguments and every delete in `log`.
void fake_tmutil(const TempDir& dir, std::string_view listing) {
    write_file(dir / "listing", listing);
    write_file(dir / "tmutil",
               "#!/bin/sh\nif [ \"$1\" = listlocalsnapshots ]; then cat '" + dir.path + "/listing'; exit 0; fi\n"
               "echo \"$@\" >> '" + dir.path + "/log'\n",
               0755);
    platform::set_tool_path("tmutil", dir / "tmutil");
}

struct ToolReset {
    ~ToolReset() {
        platform::set_tool_path("tmutil", "/usr/bin/tmutil");
        platform::set_tool_path("pkexec", "/usr/bin/pkexec");
    }
};

}  // namespace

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
    Places places{home / "cache", home / "state-missing", home / "var-app-missing", home / "data", home / "tmp/T", {}};

    const auto d = explain(home.path, places, never);
    ::chmod((home / "Library/Mail").c_str(), 0755);

    const bool root = find(d, "mail") && find(d, "mail")->bytes;  // a root that may list any folder reads Mail
    EXPECT_EQ(ids(d), root ? (std::vector<std::string>{"caches", "support", "mail", "temp"})
                           : (std::vector<std::string>{"caches", "support", "temp", "mail"}));
    const Part* support = find(d, "support");
    ASSERT_TRUE(support);
    EXPECT_EQ(*support->bytes, allocated(home / "data/app/db") + allocated(home / "data/mobilesync/small"));
    EXPECT_EQ(support->remedy, Remedy::review);
    const Part* temp = find(d, "temp");
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->path, home / "tmp");  // the per-user layout's parent
    if (!root) {
        EXPECT_FALSE(find(d, "mail")->bytes);
        EXPECT_EQ(d.unreadable, 1u);
    }
    std::uint64_t sum = 0;
    for (const auto& p : d.parts) sum += p.bytes.value_or(0);
    EXPECT_EQ(d.measured, sum);
    EXPECT_TRUE(d.snapshots.empty());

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
    for (const auto& c : std::initializer_list<Case>{{"", std::nullopt},
                                                     {"relative/T", std::nullopt},
                                                     {"/", std::nullopt},
                                                     {"/T", std::nullopt},
                                                     {"/tmp", "/tmp"},
                                                     {"/tmp/", "/tmp"},
                                                     {"/var/folders/xy/abc/T/", "/var/folders/xy/abc"}})
        EXPECT_EQ(temp_folder(c.tmpdir), c.folder) << c.tmpdir;

    EXPECT_EQ(parse_swaps("Filename\tType\tSize\tUsed\tPriority\n/swapfile  file  1024 0 -2\n/dev/sda2 partition 9 0 -3\n"
                          "/my\\040swap file 5 0 -4\n"),
              (std::vector<std::string>{"/swapfile", "/my swap"}));

    TempDir home;
    write_file(home / "swap1", std::string(8192, 's'));
    Places places;
    places.swap_files = {home / "swap1", home / "missing"};
    const auto d = explain(home.path, places, never);
    ASSERT_EQ(ids(d), std::vector<std::string>{"vm"});
    EXPECT_EQ(d.parts[0].path, home / "swap1");
    EXPECT_EQ(*d.parts[0].bytes, allocated(home / "swap1"));
}

TEST(Snapshots, NamesDatesAndStamps) {
    EXPECT_EQ(date_of("com.apple.TimeMachine.2024-05-01-134502.local"), 1714571102);
    EXPECT_EQ(date_of("com.apple.TimeMachine.1970-01-01-000000.local"), 0);
    EXPECT_FALSE(date_of("com.apple.TimeMachine.1969-12-31-235959.local"));  // before 1970
    EXPECT_FALSE(date_of("com.apple.TimeMachine.2024-05-01-13450.local"));
    EXPECT_FALSE(date_of("com.apple.TimeMachine.2024-05-01-1345020.local"));
    EXPECT_FALSE(date_of("com.apple.TimeMachine.2024-05-01-134502"));
    EXPECT_FALSE(date_of("com.apple.TimeMachine.9223372036854775807-05-01-134502.local"));  // overflow: no date
    EXPECT_EQ(date_of("com.apple.TimeMachine.+2024-05-01-134502-extra.local"), 1714571102);

    EXPECT_EQ(stamp_of("com.apple.TimeMachine.2024-05-01-134502.local"), "2024-05-01-134502");
    for (const auto* bad : {"com.apple.TimeMachine.2024-05-01-13450x.local", "com.apple.TimeMachine.2024-05-01-134502.locak",
                            "com.apple.TimeMachine.2024-05-01-1345022.local", "xom.apple.TimeMachine.2024-05-01-134502.local",
                            "com.apple.TimeMachine.2024-05-01-134502.local; rm -rf /"})
        EXPECT_FALSE(stamp_of(bad)) << bad;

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
    auto r = delete_snapshots({a, b, "bogus", a});
    EXPECT_EQ(vusk_test::read(dir / "script"),
              dir / "tmutil" + " deletelocalsnapshots 2024-05-01-134502 >/dev/null 2>&1; " + dir / "tmutil" +
                  " deletelocalsnapshots 2024-05-02-134502 >/dev/null 2>&1; " + dir / "tmutil" +
                  " deletelocalsnapshots 2024-05-01-134502 >/dev/null 2>&1\n");
    EXPECT_EQ(r.deleted, (std::vector<std::string>{a, a}));  // a was never listed: gone
    EXPECT_EQ(r.failed, (std::vector<std::string>{b, "bogus"}));
    EXPECT_FALSE(r.message);
    ASSERT_EQ(r.remaining.size(), 1u);

    fake_pkexec(126);
    r = delete_snapshots({b});
    EXPECT_EQ(r.message, "Cancelled. Deleting snapshots needs an administrator's approval.");
    EXPECT_EQ(r.failed, std::vector<std::string>{b});

    fake_pkexec(1);
    r = delete_snapshots({b});
    EXPECT_EQ(r.message, "macOS did not allow the snapshots to be deleted.");

    std::filesystem::remove(dir / "script");
    r = delete_snapshots({"bogus"});  // nothing valid: no prompt at all
    EXPECT_FALSE(r.message);
    EXPECT_FALSE(vusk_test::exists(dir / "script"));
    EXPECT_EQ(r.failed, std::vector<std::string>{"bogus"});

    platform::set_tool_path("pkexec", dir / "no-pkexec");
    r = delete_snapshots({b});
    EXPECT_TRUE(r.message->starts_with("The request could not be made: ")) << *r.message;

    // No snapshot tool at all: nothing is asked, and nothing is reported deleted.
    fake_pkexec(0);
    std::filesystem::remove(dir / "script");
    platform::set_tool_path("tmutil", dir / "absent-tmutil");
    r = delete_snapshots({a});
    EXPECT_EQ(r.message, "The request could not be made: No such file or directory");
    EXPECT_EQ(r.failed, std::vector<std::string>{a});
    EXPECT_TRUE(r.deleted.empty());
    EXPECT_FALSE(vusk_test::exists(dir / "script"));
    EXPECT_TRUE(json::encode(r).starts_with(std::string(R"({"deleted":[],"failed":[")") + a +
                                            R"("],"message":"The request could not be made: No such file)"));
}

// The parallel walk counts what the one-worker measure counts: hard links once per link, links' own blocks.
TEST(SystemData, MeasuresFoldersAsTheSerialWalkDoes) {
    TempDir dir;
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 5; ++b)
            write_file(dir / ("tree/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f"),
                       std::string(static_cast<std::size_t>(1 + a * 997 + b * 5000), 'x'));
    ASSERT_EQ(::link((dir / "tree/a0/b0/f").c_str(), (dir / "tree/a1/hard").c_str()), 0);
    // A target too long to sit in the inode, so the link has a block of its own.
    ASSERT_EQ(::symlink(("/" + std::string(200, 'l')).c_str(), (dir / "tree/a2/link").c_str()), 0);
    ASSERT_GT(allocated(dir / "tree/a2/link"), 0u);
    write_file(dir / "single", std::string(70000, 'y'));
    const auto sizes = measure_paths({dir / "tree", dir / "single", dir / "missing", dir / "tree/a2/link"}, never);
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], platform::measure_path(dir / "tree"));
    EXPECT_GT(sizes[0].value_or(0), 40u * 5 * 4096);
    EXPECT_EQ(sizes[1], allocated(dir / "single"));
    EXPECT_FALSE(sizes[2]);
    EXPECT_FALSE(sizes[3]);
}
