/*
 * Checks how the data folders of coding agents are found, split into places and summed, using real
 * files rather than mocks. Tests of find and measure that need files build a tree in a temporary
 * folder with chosen sizes and modification times, then compare totals, labels and order with
 * numbers worked out from that tree. The helpers look up a tool by id, lay out a throwaway home
 * and reduce a result to its labels. The first tests need no files: they check the tool list, the
 * name tables and the time conversion. The last one runs the same measurement with io_uring and
 * with its setup refused.
 */
#include <vusk_core/agents/catalogue.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <vusk_core/platform/statx_ring.hpp>
#include <vusk_test/support.hpp>

namespace agents = vusk_core::agents;
namespace fs = std::filesystem;
using vusk_test::sized_file;

namespace {

// A linear search by exact id. An unknown id throws, so a misspelt one fails its test with a
// message instead of yielding a reference to nothing.
const agents::Tool& tool(std::string_view id) {
    for (const auto& t : agents::catalogue())
        if (t.id == id) return t;
    throw std::logic_error("no such tool");
}

struct Home {
    vusk_test::TempDir dir;
    agents::Folders folders() const {
        // The home is a subfolder of the temporary folder, so the system-wide applications folder
        // can lie beside it. It is overridden because lookups must stay within the temporary tree,
        // whatever is installed on the machine.
        auto f = agents::Folders::of_home(dir.path + "/home");
        f.applications = dir.path + "/Applications";
        return f;
    }
    std::string operator/(std::string_view rel) const { return dir / ("home/" + std::string(rel)); }
};

// Keeps the order of the places, so comparing the result with a list checks the sorting as well as
// the labels.
std::vector<std::string> labels(const agents::Agent& a) {
    std::vector<std::string> out;
    for (const auto& p : a.places) out.push_back(p.label);
    return out;
}

}  // namespace

TEST(AgentCatalogue, NineToolsInScanOrder) {
    std::vector<std::string> ids;
    for (const auto& t : agents::catalogue()) ids.emplace_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "claude-desktop", "codex", "cursor", "gemini", "copilot",
                                             "opencode", "windsurf", "continue"}));
    EXPECT_EQ(tool("copilot").name, "GitHub Copilot");
}

TEST(AgentCatalogue, NamesAreSpareBulkyAndLabelledByTheirTables) {
    struct Case {
        std::string_view name;
        bool spare, bulky;
        std::string_view label;
    };
    // The rows pin down how names match. "caches2" is not spare although it begins like a cache,
    // and bulky names match in upper or mixed case, while "User" has a label of its own and "user"
    // keeps its name. The byte ff is not valid UTF-8 and turns into the three bytes of the
    // replacement character.
    for (const auto& c : std::initializer_list<Case>{{"Cache", true, false, "Cache"},
                                                     {"GPUCache", true, false, "GPUCache"},
                                                     {"Code Cache", true, false, "Code Cache"},
                                                     {"Service Worker", true, false, "Service Worker"},
                                                     {"CachedExtensionVSIXs", true, false, "CachedExtensionVSIXs"},
                                                     {"caches2", false, false, "caches2"},
                                                     {"VM_BUNDLES", false, true, "VM_BUNDLES"},
                                                     {"Local-Agent-Mode-Sessions", false, true, "Local-Agent-Mode-Sessions"},
                                                     {"User", false, false, "Settings and workspaces"},
                                                     {"user", false, false, "user"},
                                                     {"projects", false, false, "Sessions"},
                                                     {"file-history", false, false, "File history"},
                                                     {"Local Storage", false, false, "Stored data"},
                                                     {"bad\xff", false, false, "bad\xef\xbf\xbd"}}) {
        EXPECT_EQ(agents::is_spare(c.name), c.spare) << c.name;
        EXPECT_EQ(agents::is_bulky(c.name), c.bulky) << c.name;
        EXPECT_EQ(agents::label_of(c.name), c.label) << c.name;
    }
}

TEST(AgentCatalogue, TimesBeforeTheEpochOrTooLargeGiveNone) {
    EXPECT_EQ(agents::time_ms(0, 0), 0u);
    // One second gives 1000 and 5,999,999 ns gives 5, because the part below a millisecond is cut
    // off, not rounded up to 1006.
    EXPECT_EQ(agents::time_ms(1, 5'999'999), 1005u);
    // This is a single nanosecond before the epoch, since the nanoseconds count forward from
    // second -1.
    EXPECT_EQ(agents::time_ms(-1, 999'999'999), std::nullopt);
    // Seconds times 1000 would overflow here, and a wrapped value would pass for a real time.
    EXPECT_EQ(agents::time_ms(std::numeric_limits<std::int64_t>::max(), 0), std::nullopt);
}

TEST(AgentFind, SplitsADataFolderIntoSubfolderPlacesAndItsLooseFiles) {
    Home h;
    sized_file(h / ".claude/settings.json", 10, 1'700'000'000, 250'000'000);
    sized_file(h / ".claude/projects/-work-app/a.jsonl", 300, 1'600'000'000);
    sized_file(h / ".claude/projects/-work-app/deep/b.jsonl", 200, 1'750'000'000, 7'000'000);
    sized_file(h / ".claude/Cache/blob", 50, 1'000);
    // Nested folders without a file must add no place, so "empty" is absent from the labels below.
    fs::create_directories(h / ".claude/empty/inner");

    const auto a = agents::find(h.folders(), tool("claude-code"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, "claude-code");
    EXPECT_EQ(a->name, "Claude Code");
    // Places come largest first: 500, 50 and 10 bytes. The loose settings.json is gathered under
    // "Settings", whose path is the data folder itself.
    EXPECT_EQ(labels(*a), (std::vector<std::string>{"Sessions", "Cache", "Settings"}));
    EXPECT_EQ(a->places[0].path, h / ".claude/projects");
    EXPECT_EQ(a->places[0].bytes, 500u);
    EXPECT_EQ(a->places[0].files, 2u);
    EXPECT_TRUE(a->places[1].spare);
    EXPECT_EQ(a->places[2].path, h / ".claude");
    EXPECT_FALSE(a->places[2].spare);
    EXPECT_EQ(a->bytes, 560u);
    EXPECT_EQ(a->files, 4u);
    EXPECT_EQ(a->spare, 50u);
    // The newest file lies two levels down in projects: 1,750,000,000 s and 7,000,000 ns make
    // 1,750,000,000,007 ms.
    EXPECT_EQ(a->last_used, 1'750'000'000'007u);
    EXPECT_EQ(a->app_path, std::nullopt);
    EXPECT_EQ(a->usage.has_value(), false);
}

TEST(AgentFind, ToolsWithoutAnyFileAreNotReported) {
    Home h;
    // Only folders exist here, so the file count stays zero and the tool is left out.
    fs::create_directories(h / ".codex/a/b");
    fs::create_directories(h / ".codex/c");
    fs::create_directories(h.dir / "Applications/Cursor.app");  // installed, but no data
    sized_file(h / ".gemini", 100);                              // a data folder that is a regular file
    for (const auto id : {"codex", "cursor", "gemini", "opencode"})
        EXPECT_FALSE(agents::find(h.folders(), tool(id))) << id;
    EXPECT_FALSE(agents::find(h.folders(), agents::Tool{"Codex", "Codex"}));  // ids are exact
}

TEST(AgentFind, BulkyIsNotSpareAndLinksCountAsThemselves) {
    Home h;
    sized_file(h.dir / "big/huge", 100'000);
    sized_file(h / ".cursor/VM_BUNDLES/image", 4000);
    sized_file(h / ".cursor/GPUCache/data_0", 300);
    // A file of zero bytes still makes a place, unlike the tree of empty folders on the next line:
    // what counts is having a file, not having bytes.
    sized_file(h / ".cursor/only-empty/none", 0);
    fs::create_directories(h / ".cursor/holds-empty-folders/x/y");
    fs::create_directory_symlink(h.dir / "big", h / ".cursor/linked");
    // A second data folder of the same tool; its places are merged and sorted with those of
    // .cursor.
    sized_file(h / ".config/Cursor/User/settings.json", 200);

    const auto a = agents::find(h.folders(), tool("cursor"));
    ASSERT_TRUE(a);
    // Sizes run 4000, 300, 200, the link, 0. A link's size is the length of its target path, so
    // this order needs a temporary path shorter than 200 characters.
    EXPECT_EQ(labels(*a), (std::vector<std::string>{"VM_BUNDLES", "GPUCache", "Settings and workspaces", "Settings",
                                                    "only-empty"}));
    EXPECT_TRUE(a->places[0].bulky);
    EXPECT_FALSE(a->places[0].spare);
    // The 4000 bulky bytes stay out of the spare sum.
    EXPECT_EQ(a->spare, 300u);
    const auto& link = a->places[3];  // the loose "file" is the link, at its own size
    EXPECT_EQ(link.path, h / ".cursor");
    EXPECT_EQ(link.files, 1u);
    EXPECT_EQ(link.bytes, (h.dir / "big").size());
    EXPECT_EQ(a->places[4].bytes, 0u);
    EXPECT_EQ(a->places[4].files, 1u);
    EXPECT_EQ(a->places[2].path, h / ".config/Cursor/User");
}

TEST(AgentFind, EqualSizesKeepDiscoveryOrder) {
    Home h;
    // Each data folder gets just one subfolder, because the order in which a file system lists
    // siblings is not fixed and would make the expected order uncertain.
    sized_file(h / ".windsurf/a/f", 10);
    sized_file(h / ".windsurf/loose", 10);
    sized_file(h / ".config/Windsurf/b/f", 10);
    const auto a = agents::find(h.folders(), tool("windsurf"));
    ASSERT_TRUE(a);
    std::vector<std::string> paths;
    for (const auto& p : a->places) paths.push_back(p.path);
    // With all three at 10 bytes, a data folder's subfolders come first, then its loose files,
    // then the next data folder.
    EXPECT_EQ(paths, (std::vector<std::string>{h / ".windsurf/a", h / ".windsurf", h / ".config/Windsurf/b"}));
}

TEST(AgentFind, ApplicationsFolderIsPreferredAndOnlyFoldersCount) {
    Home h;
    // A tool without files is not reported at all, so each of the three needs one for its app_path
    // to be read below.
    sized_file(h / ".gemini/settings.json", 5);
    sized_file(h / ".continue/config.json", 5);
    sized_file(h / ".cursor/x", 5);
    fs::create_directories(h.dir / "Applications/Antigravity.app");
    // The same bundle in both places: the shared applications folder must win over the one in the
    // home.
    fs::create_directories(h / "Applications/Antigravity.app");
    fs::create_directories(h / "Applications/Continue.app");
    sized_file(h.dir / "Applications/Cursor.app", 5);  // a file named like the bundle
    EXPECT_EQ(agents::find(h.folders(), tool("gemini"))->app_path, h.dir / "Applications/Antigravity.app");
    EXPECT_EQ(agents::find(h.folders(), tool("continue"))->app_path, h / "Applications/Continue.app");
    EXPECT_EQ(agents::find(h.folders(), tool("cursor"))->app_path, std::nullopt);
}

TEST(AgentFind, FilesBefore1970CountButNeverSetLastUsed) {
    Home h;
    sized_file(h / ".opencode/old/a", 7, -315'619'200);  // 1960
    // One second before the epoch, the nearest whole second that must still give no time.
    sized_file(h / ".local/share/opencode/b", 3, -1);
    const auto a = agents::find(h.folders(), tool("opencode"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bytes, 10u);
    EXPECT_EQ(a->files, 2u);
    EXPECT_EQ(a->last_used, std::nullopt);
}

TEST(AgentFind, NamesThatAreNotUtf8BecomeLossyText) {
    Home h;
    sized_file(h / ".copilot/odd\xfe", 4);
    // Nine bytes against four put this folder ahead of the loose file, which fixes the indexes
    // used below.
    sized_file(h / ".copilot/dir\xff/f", 9);
    const auto a = agents::find(h.folders(), tool("copilot"));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->places.size(), 2u);
    EXPECT_EQ(a->places[0].label, "dir\xef\xbf\xbd");
    // The path is lossy too: it holds the replacement character, so it does not name the folder on
    // disk.
    EXPECT_EQ(a->places[0].path, h / ".copilot/dir\xef\xbf\xbd");
    EXPECT_EQ(a->places[1].path, h / ".copilot");
}

TEST(AgentFind, AnEmptyHomeLooksUpRelativePaths) {
    const auto f = agents::Folders::of_home("");
    // No slash may be added to an empty home, as "/.config" would point at the root of the file
    // system.
    EXPECT_EQ(f.config, ".config");
    EXPECT_FALSE(agents::find(f, tool("continue")));  // no ".continue" in the working folder of the tests
}

TEST(AgentMeasure, WalksDeepTreesCountsLinksAsThemselvesAndHardLinksEachTime) {
    vusk_test::TempDir d;
    std::string deep = d / "top";
    // Three hundred levels add 600 characters, deep enough to try the walk yet well below Linux's
    // limit of 4096 for a path.
    for (int i = 0; i < 300; ++i) deep += "/d";
    sized_file(deep + "/leaf", 11, 1'000, 999'999);
    sized_file(d / "top/a", 5, 2'000);
    fs::create_hard_link(d / "top/a", d / "top/a2");
    sized_file(d / "outside/big", 5000);
    fs::create_directory_symlink(d / "outside", d / "top/link");
    // The link was made just now and would otherwise be the newest entry. AT_SYMLINK_NOFOLLOW
    // changes the link and not the folder it points to.
    const struct timespec old[2] = {{3, 0}, {3, 0}};
    ::utimensat(AT_FDCWD, (d / "top/link").c_str(), old, AT_SYMLINK_NOFOLLOW);  // the link's own time counts

    const auto m = agents::measure(d / "top");
    ASSERT_TRUE(m);
    // The leaf, both names of the hard-linked file and the link itself; the 5000-byte file behind
    // the link is not among them.
    EXPECT_EQ(m->files, 4u);
    EXPECT_EQ(m->bytes, 11u + 5u + 5u + (d / "outside").size());
    // File "a" at 2000 s wins over the leaf at 1000 s. The folders were changed just now, so their
    // own times must not count.
    EXPECT_EQ(m->newest, 2'000'000u);
    // A missing folder gives no result, which differs from a sum of zero.
    EXPECT_FALSE(agents::measure(d / "missing"));
    const auto through = agents::measure(d / "top/link");  // the starting folder may be a link
    ASSERT_TRUE(through);
    EXPECT_EQ(through->bytes, 5000u);
}

// Each subfolder is measured while the data folder is still being listed: a listing must not reuse the buffer
// of the one it runs inside.
TEST(AgentFind, ManySubfoldersWithManyFilesAreEachOnePlace) {
    Home h;
    // Long names make each inner listing take over 3,600 bytes, enough to overwrite subfolder
    // names still waiting in a shared buffer.
    const std::string pad(120, 'p');
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 30; ++j)
            sized_file(h / (".cursor/sub" + std::to_string(i) + pad + "/file" + std::to_string(j) + pad), 3);
    sized_file(h / ".cursor/loose", 7);
    const auto a = agents::find(h.folders(), tool("cursor"));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->places.size(), 41u);
    // The subfolders all hold 90 bytes, so their order is left to the listing and only their sums
    // are checked. The 7 loose bytes sort last, at index 40.
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(a->places[i].files, 30u) << a->places[i].path;
        EXPECT_EQ(a->places[i].bytes, 90u);
    }
    EXPECT_EQ(a->places[40].label, "Settings");
    // 40 times 30 files and the loose one make 1201; 40 times 90 bytes and 7 make 3607.
    EXPECT_EQ(a->files, 1201u);
    EXPECT_EQ(a->bytes, 3607u);
}

// Folders large enough for the bulk statx road give the same sums with and without io_uring.
TEST(AgentMeasure, SameSumsWithAndWithoutTheRing) {
    vusk_test::TempDir d;
    std::uint64_t bytes = 0;
    for (int i = 0; i < 300; ++i) {
        // File i has i bytes and time 1000 + i seconds, spread over three folders of 100 files, so
        // a skipped or doubled file of nonzero size shifts the sum.
        sized_file(d / ("top/d" + std::to_string(i % 3) + "/f" + std::to_string(i)), static_cast<std::size_t>(i), 1'000 + i);
        bytes += static_cast<std::uint64_t>(i);
    }
    // The target does not exist, so the link can only be measured as itself: 7 bytes, the length
    // of "nowhere".
    fs::create_symlink("nowhere", d / "top/d0/link");
    const struct timespec old[2] = {{3, 0}, {3, 0}};
    ::utimensat(AT_FDCWD, (d / "top/d0/link").c_str(), old, AT_SYMLINK_NOFOLLOW);
    bytes += std::string("nowhere").size();
    const auto pace = vusk_core::platform::ring_pace_ns();
    vusk_core::platform::set_ring_pace_ns(0);  // every batch in flight, however warm
    const auto before = vusk_core::platform::ring_answers();
    const auto ringed = agents::measure(d / "top");
    ASSERT_TRUE(ringed);
    // Proves that the ring really answered; otherwise both runs could take the same road and agree
    // for no reason.
    EXPECT_GT(vusk_core::platform::ring_answers(), before);
    EXPECT_EQ(ringed->files, 301u);
    EXPECT_EQ(ringed->bytes, bytes);
    // The last file, i = 299, has time 1299 s.
    EXPECT_EQ(ringed->newest, 1'299'000u);

    std::optional<agents::Measured> looped;
    std::thread([&] {  // a fresh thread decides afresh, and is refused
        vusk_core::platform::set_ring_seam(vusk_core::platform::RingSeam::refuse_setup);
        looped = agents::measure(d / "top");
        vusk_core::platform::set_ring_seam(vusk_core::platform::RingSeam::normal);
    }).join();
    // Checked after the join, when the result is complete, and outside the lambda, where a failed
    // ASSERT would leave only the lambda and not the test.
    ASSERT_TRUE(looped);
    EXPECT_EQ(looped->files, ringed->files);
    EXPECT_EQ(looped->bytes, ringed->bytes);
    EXPECT_EQ(looped->newest, ringed->newest);
    vusk_core::platform::set_ring_pace_ns(pace);
}
