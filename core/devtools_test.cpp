/*
 * Checks the tool tables, the readable names, the path lookup and the scan. The table, name and
 * lookup tests work on text alone, while the scan tests build real files in a temporary home, so
 * sizes, links and identities come from the file system. File sizes are chosen far apart where the
 * order of the result is checked. The XDG test swaps the environment that places are resolved
 * against, and the last test steers the protection rules through its context and through file
 * names.
 */
#include <vusk_core/devtools.hpp>

#include <gtest/gtest.h>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/places.hpp>

#include <set>
#include <string_view>

#include "engine/test_support.hpp"

namespace devtools = vusk_core::devtools;
using vusk_core::knowledge::Safety;
using vusk_test::TempDir;
using vusk_test::context_for;

// What a user would see go wrong: a place counted twice (its bytes shown twice), a row for a tool with no place
// (always empty), a place outside the home folder, or one whose note would be blank.
TEST(DevTools, EveryPlaceIsOneToolsOwnAndCountedOnce) {
    std::set<std::string_view> ids, with_places, paths;
    for (const auto& tool : devtools::tools()) {
        EXPECT_TRUE(ids.insert(tool.id).second) << tool.id;
        EXPECT_FALSE(tool.name.empty()) << tool.id;
    }
    for (const auto& spot : devtools::spots()) {
        // A row whose tool id is misspelled would be skipped by scan without any error, because no
        // entry in TOOLS would ever ask for it.
        EXPECT_TRUE(ids.contains(spot.tool)) << spot.path;
        with_places.insert(spot.tool);
        EXPECT_TRUE(paths.insert(spot.path).second) << "listed twice: " << spot.path;
        // Paths are joined to home as text, so a leading slash or ".." would give a wrong place or
        // one outside it.
        EXPECT_FALSE(spot.path.empty() || spot.path.starts_with('/') || spot.path.find("..") != std::string_view::npos)
            << spot.path;
        EXPECT_FALSE(spot.note.empty()) << spot.path;
        EXPECT_FALSE(spot.label.empty()) << spot.path;
    }
    // Compares the sets both ways: together with the check in the loop, this shows that no tool
    // lacks a row and no row lacks a tool.
    EXPECT_EQ(with_places, ids) << "a tool without a place";
}

TEST(DevTools, ReadableNames) {
    // Twenty-six letters plus "ab" make 28, the exact length readable expects after the last dash.
    // The cases below break it in one way at a time: 27 letters, a capital at the end, and the
    // right suffix under another tool.
    const std::string letters28 = "abcdefghijklmnopqrstuvwxyzab";
    struct Case {
        std::string name;
        std::string_view tool;
        std::string_view shown;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"Proj-" + letters28, "xcode", "Proj"},
             {"Proj-" + letters28.substr(1), "xcode", ""},
             {"Proj-abcdefghijklmnopqrstuvwxyzaB", "xcode", ""},
             {"Proj-" + letters28, "cargo", ""},
             {"models--bert-base-uncased", "ai", "bert-base-uncased"},
             {"models--openai--whisper-large", "ai", "openai/whisper-large"},
             {"datasets--squad", "ai", "squad"},
             {"other--name", "ai", ""},
         }) {
        // An empty shown column means the name must come back unchanged.
        const auto expected = c.shown.empty() ? c.name : std::string(c.shown);
        EXPECT_EQ(devtools::readable(c.name, c.tool), expected) << c.name << " / " << c.tool;
    }
}

TEST(DevTools, RuleForTheMostSpecificPlace) {
    const std::string h = "/Users/ann";
    // Repeats the full text of note 1, so this also catches table numbers that have shifted
    // against the notes.
    const auto note1 = "Xcode rebuilds it on the next build, which takes longer once.";
    struct Case {
        std::string path;
        std::optional<Safety> safety;
        std::string_view starts;
    };
    // The two CoreSimulator rows differ in how the text goes on after "Devices and Simulators": ",
    // or run" belongs to the Devices row and the full stop to the umbrella, which shows which rule
    // won. The Homebrew path with "//" and ".." must be normalized before it matches. The last
    // four lie in no known place, home itself among them, or are not absolute.
    for (const auto& c : std::initializer_list<Case>{
             {h + "/Library/Developer/Xcode/DerivedData/App-x", Safety::safe, note1},
             {h + "/.cache/huggingface/xet", Safety::review, "Models and datasets downloaded"},
             {h + "/Library/Developer/CoreSimulator/Devices/X", Safety::protected_, "Every simulator and the apps installed in it. Remove simulators in Xcode \u203a Window \u203a Devices and Simulators, or run"},
             {h + "/Library/Developer/CoreSimulator/Profiles", Safety::protected_, "Every simulator and the apps installed in it. Remove simulators in Xcode \u203a Window \u203a Devices and Simulators."},
             {h + "/Library/Caches/Homebrew", Safety::safe, "Installers for what is already installed."},
             {h + "//Library/Caches/Homebrew/downloads/../x", Safety::safe, "Installers for what is already installed."},
             {h + "/.cache/Homebrew/x", Safety::safe, "Installers for what is already installed."},
             {h + "/.config/Code/GPUCache", Safety::safe, "The editor rebuilds it"},
             {h + "/Documents", std::nullopt, ""},
             {h, std::nullopt, ""},
             {"/Library/Caches/Homebrew", std::nullopt, ""},
             {"relative/path", std::nullopt, ""},
         }) {
        // Home is passed with a closing slash on purpose; without trimming, the places would hold
        // a double slash and match nothing.
        const auto rule = devtools::rule_for(c.path, h + "/");
        // An assertion and not an expectation, because the lines below read both optionals.
        ASSERT_EQ(rule.has_value(), c.safety.has_value()) << c.path;
        if (!rule) continue;
        EXPECT_EQ(rule->first, *c.safety) << c.path;
        EXPECT_TRUE(rule->second.starts_with(c.starts)) << c.path << ": " << rule->second;
    }
}

namespace {
// Gives the space a file takes on disk, in units of 512 bytes, and not its length, because that is
// what the scan reports. The struct starts zeroed, so a failed lstat yields 0.
std::uint64_t blocks(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}
}  // namespace

// Sizes of about 90000, 70000, 60000 and 3000 bytes put Xcode, Docker, Homebrew and Android in
// that order, which differs from the order in the tool table. Rounding to disk blocks is too small
// to change it.
TEST(DevTools, ScanListsMeasuresAndOrdersTools) {
    TempDir t;
    auto ctx = context_for(t.path);
    // Homebrew on both systems' places, a split DerivedData with a hidden entry, a linked Gradle cache, a plain
    // file where a split place expects a folder, and the Docker disk image.
    vusk_test::write_file(t / "Library/Caches/Homebrew/bottle.tar.gz", std::string(40000, 'x'));
    vusk_test::write_file(t / ".cache/Homebrew/more.tar.gz", std::string(20000, 'x'));
    const std::string hash = "MyApp-abcdefghijklmnopqrstuvwxyzab";
    vusk_test::write_file(t / ("Library/Developer/Xcode/DerivedData/" + hash + "/Build/x"), std::string(90000, 'x'));
    // As large as the visible project, so counting it would show up as a second Xcode item.
    vusk_test::write_file(t / "Library/Developer/Xcode/DerivedData/.hidden/x", std::string(90000, 'x'));
    vusk_test::write_file(t / "elsewhere/caches/x", std::string(50000, 'x'));
    std::filesystem::create_directories(t / ".gradle");
    // The target holds 50000 bytes. If links were followed, Gradle would appear both in the
    // progress calls and in the result.
    std::filesystem::create_directory_symlink(t / "elsewhere/caches", t / ".gradle/caches");
    vusk_test::write_file(t / ".android/avd", std::string(3000, 'x'));
    vusk_test::write_file(t / ".docker/desktop/vms/0/data/Docker.raw", std::string(70000, 'x'));
    std::vector<std::pair<std::string, std::size_t>> started;
    const std::atomic<bool> never{false};
    const auto found = devtools::scan(t.path, ctx, never, [&](std::string_view name, std::size_t position) {
        started.emplace_back(std::string(name), position);
    });
    // Progress follows the tool table and carries the index there, so the numbers have gaps where
    // tools have no data. The result checked below is ordered by size instead.
    const std::vector<std::pair<std::string, std::size_t>> expected{
        {"Xcode", 0}, {"Homebrew", 5}, {"Android Studio", 15}, {"Docker", 19}};
    EXPECT_EQ(started, expected) << "tools without data send no progress; links are never followed";
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].id, "xcode");
    ASSERT_EQ(found[0].items.size(), 1u) << "hidden entries of a split place are left out";
    EXPECT_EQ(found[0].items[0].name, "MyApp");
    EXPECT_EQ(found[0].items[0].what, "Build files");
    EXPECT_EQ(found[1].id, "docker");
    EXPECT_EQ(found[1].items[0].safety, Safety::protected_);
    // A protected item counts in bytes but adds nothing to safe_bytes.
    EXPECT_EQ(found[1].safe_bytes, 0u);
    EXPECT_EQ(found[1].bytes, blocks(t / ".docker/desktop/vms/0/data/Docker.raw"));
    EXPECT_EQ(found[2].id, "homebrew");
    EXPECT_EQ(found[2].items.size(), 2u);
    EXPECT_EQ(found[2].safe_bytes, found[2].bytes);
    EXPECT_EQ(found[3].id, "android");
    EXPECT_EQ(found[3].items[0].name, "Emulators") << "a file where a folder was expected is one item";
    for (const auto& tool : found)
        for (const auto& item : tool.items) {
            ASSERT_TRUE(item.identity) << item.path;
            // The token from measuring must equal one taken later from the path alone, or a caller
            // comparing the two would take an untouched item for a changed one.
            EXPECT_EQ(item.identity, vusk_core::platform::identity_token_of(item.path)) << item.path;
        }
    // With the flag set from the start, the loop ends before the first tool, so there are no
    // results and no progress calls.
    const std::atomic<bool> cancelled{true};
    started.clear();
    EXPECT_TRUE(devtools::scan(t.path, ctx, cancelled, [&](std::string_view, std::size_t) { started.push_back({}); }).empty());
    EXPECT_TRUE(started.empty());
}

TEST(DevTools, EditorCachesOnLinuxAreFound) {
    namespace places = vusk_core::platform::places;
    TempDir t;
    // Names a home and no XDG folders, so .config and .cache resolve inside the temporary folder
    // whatever the machine running the test has set. It is held in an optional so that it can be
    // ended halfway through.
    std::optional<places::Override> plain(places::Environment{.home = t.path});
    auto ctx = context_for(t.path);
    vusk_test::write_file(t / ".config/Code/CachedData/0123abcd/chrome/js/a.code", std::string(40000, 'x'));
    vusk_test::write_file(t / ".config/Cursor/Cache/Cache_Data/data_1", std::string(30000, 'x'));
    const std::atomic<bool> never{false};
    const auto found = devtools::scan(t.path, ctx, never, {});
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& tool : found)
        for (const auto& item : tool.items) items.emplace_back(tool.id, item.what);
    // The scan orders by size, and sorting by name frees the comparison from that.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"cursor", "Web cache"}, {"vscode", "Compiled code cache"}}));
    for (const auto& tool : found) EXPECT_EQ(tool.safe_bytes, tool.bytes) << tool.id;

    // With XDG_CONFIG_HOME and XDG_CACHE_HOME elsewhere, the editors and the caches keep their data there.
    plain.reset();
    // Created after the first override is gone, so the two never overlap. The files written under
    // .config remain on disk, and the next scan must not report them, since the config folder is
    // now elsewhere.
    const places::Override env(places::Environment{.home = t.path, .cache_home = t / "xdg-cache", .config_home = t / "xdg"});
    vusk_test::write_file(t / "xdg/Code/CachedData/0123abcd/b.code", std::string(20000, 'x'));
    vusk_test::write_file(t / "xdg-cache/go-build/00/a", std::string(20000, 'x'));
    std::vector<std::string> paths;
    for (const auto& tool : devtools::scan(t.path, ctx, never, {}))
        for (const auto& item : tool.items) paths.push_back(item.path);
    std::sort(paths.begin(), paths.end());
    // The cache path sorts first because "-" comes before "/" in ASCII.
    EXPECT_EQ(paths, (std::vector<std::string>{t / "xdg-cache/go-build", t / "xdg/Code/CachedData"}));
    // The lookup must follow the moved folders just as the scan does; otherwise a path the scan
    // has listed would have no rule.
    const auto rule = devtools::rule_for(t / "xdg/Code/CachedData/0123abcd", t.path);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->first, Safety::safe);
}

// Covers the three outcomes of the protection check: a blocked place vanishes, a warned safe place
// becomes review with the reason for the warning, and a warned review place stays as it was.
TEST(DevTools, BlockedPlacesDropAndWarnedSafeOnesBecomeReview) {
    TempDir t;
    auto ctx = context_for(t.path);
    // Marks the npm cache as the program's own data, which the check blocks. The npx folder beside
    // it stays, so npm is still in the result with one item.
    ctx.own_data = {t / ".npm/_cacache"};
    vusk_test::write_file(t / ".npm/_cacache/index", std::string(5000, 'x'));
    vusk_test::write_file(t / ".npm/_npx/pkg", std::string(5000, 'x'));
    // An entry of a split place that the protection rules warn about (a photo library by its extension).
    vusk_test::write_file(t / "Library/Developer/Xcode/DerivedData/Trip.photoslibrary/db", std::string(5000, 'x'));
    vusk_test::write_file(t / ".rustup/toolchains/Old.photoslibrary/x", std::string(5000, 'x'));
    const std::atomic<bool> never{false};
    const auto found = devtools::scan(t.path, ctx, never, {});
    ASSERT_EQ(found.size(), 3u);
    // Tools are told apart by id, since the three hold the same amount of data and their order is
    // not the point here.
    for (const auto& tool : found) {
        ASSERT_EQ(tool.items.size(), 1u) << tool.id;
        const auto& item = tool.items[0];
        if (tool.id == "npm") {
            EXPECT_EQ(item.name, "npx downloads") << "a blocked place is left out";
        }
        if (tool.id == "xcode") {
            EXPECT_EQ(item.safety, Safety::review);
            EXPECT_EQ(item.why, "This is a photo library. Check it is backed up first.");
        }
        if (tool.id == "cargo") {
            EXPECT_EQ(item.safety, Safety::review) << "a review place keeps its own note when warned";
            EXPECT_TRUE(item.why.starts_with("An installed Rust toolchain."));
        }
    }
}
