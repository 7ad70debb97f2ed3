/*
 * Checks version ordering, feed reading, address rules, and the rows built from Homebrew, Flatpak
 * and apt data. Most cases pass literal text to a parser and compare the fields that come back,
 * while the feed address and discovery tests build files in a temporary folder. Discovery and the
 * installable rows also replace process-wide tool paths, and discovery a root as well, so these
 * tests must put the real values back before they end, or later tests in the same process would
 * see the fakes.
 */
#include <vusk_core/apps/updates.hpp>
#include <vusk_core/apps/http.hpp>

#include <gtest/gtest.h>

#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "test_support.hpp"

namespace updates = vusk_core::apps::updates;
using namespace vusk_core::apps::test;
using std::strong_ordering;

// Each row pins one rule of compare_versions. The long number overflows to 0, so it equals "0.1";
// "1.0 (123)" has a third part {0, "(123)"} that loses to a missing one; "1.0B" is below "1.0a"
// because bytes are compared and capitals come first; "v2.0" starts with number 0 and so loses to
// 1.
TEST(CompareVersions, OrdersNumbersThenTexts) {
    struct Case { std::string_view a, b; strong_ordering want; };
    for (const auto& c : std::initializer_list<Case>{{"1.10", "1.9", strong_ordering::greater},
                                                     {"1.0", "1.0.0", strong_ordering::equal},
                                                     {"1.0", "1..0", strong_ordering::equal},
                                                     {"2.0", "2.0b1", strong_ordering::greater},
                                                     {"2.0", "2.0-beta", strong_ordering::greater},
                                                     {"1.0 (123)", "1.0", strong_ordering::less},
                                                     {"1.0B", "1.0a", strong_ordering::less},
                                                     {"v2.0", "1.0", strong_ordering::less},
                                                     {"99999999999999999999999.1", "0.1", strong_ordering::equal},
                                                     {"1.0", "", strong_ordering::greater},
                                                     {"0.0", "", strong_ordering::equal}})
        EXPECT_EQ(updates::compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// Version 1.10 must beat 1.2 as a number, though it sorts lower as text. The winning item also
// carries sparkle:version 99 on its enclosure, which must not be used while a short version is
// there. The third item repeats 1.10 with an https address, so an empty url below also proves that
// an equal version does not replace the first.
TEST(NewestRelease, ComparesItemsByVersion) {
    const std::string feed = R"(<rss><channel><title>x</title>
      <item><title>old</title><sparkle:shortVersionString>1.2</sparkle:shortVersionString>
        <enclosure url="https://example.com/a-1.2.zip" sparkle:edSignature=" sig12 " length="1"/></item>
      <item><sparkle:shortVersionString><![CDATA[ 1.10 ]]></sparkle:shortVersionString>
        <sparkle:releaseNotesLink>https://example.com/notes</sparkle:releaseNotesLink>
        <enclosure url="http://example.com/plain.zip" sparkle:version="99"/></item>
      <item><enclosure url="https://example.com/same.zip" sparkle:shortVersionString="1.10"/></item>
      <item><title>no version</title></item>
    </channel></rss>)";
    const auto best = updates::newest_release(feed);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->version, "1.10");
    EXPECT_EQ(best->url, std::nullopt);  // plain http never counts
    EXPECT_EQ(best->notes, "https://example.com/notes");
    // With only sparkle:version present, that attribute serves as the version and the item still
    // counts.
    EXPECT_EQ(updates::newest_release("<item><enclosure sparkle:version=\"7\" url=\"https://x/y\" "
                                      "sparkle:edSignature=\"s\"/></item>")->signature, "s");
    EXPECT_FALSE(updates::newest_release("no items here"));
    EXPECT_FALSE(updates::newest_release("<item><title>x</title></item>"));
}

TEST(FeedUrl, TakesOnlyTrimmedHttpsAddresses) {
    TempDir t;
    struct Case { std::string value; std::optional<std::string> url; };
    int i = 0;
    for (const auto& c : std::vector<Case>{{"https://example.com/appcast.xml", "https://example.com/appcast.xml"},
                                           {"  https://example.com/a.xml\n", "https://example.com/a.xml"},
                                           {"http://example.com/a.xml", std::nullopt},
                                           {"HTTPS://example.com/a.xml", std::nullopt},
                                           {"   ", std::nullopt}}) {
        // A new folder per case keeps one property list from being read for another.
        const auto bundle = t / ("A" + std::to_string(i++) + ".app");
        make_bundle(bundle, {{"CFBundleIdentifier", "x"}, {"SUFeedURL", c.value}});
        EXPECT_EQ(updates::feed_url(bundle), c.url) << c.value;
    }
    // A bundle that does not exist gives no address rather than an error.
    EXPECT_EQ(updates::feed_url(t / "missing.app"), std::nullopt);
}

// The extension is judged without case and without query or fragment. "?x.pkg" has an empty path
// once the query is cut, so it is accepted like the empty address.
TEST(InstallableUrl, RefusesInstallerPackages) {
    struct Case { std::string_view url; bool ok; };
    for (const auto& c : std::initializer_list<Case>{{"https://x/App.PKG?sig=1", false},
                                                     {"https://x/App.mpkg#top", false},
                                                     {"https://x/App.zip", true},
                                                     {"https://x/App.dmg", true},
                                                     {"?x.pkg", true},
                                                     {"", true}})
        EXPECT_EQ(updates::installable_url(c.url), c.ok) << c.url;
}

// The base address ends in a slash that must not be doubled. A space becomes a plus sign, and the
// comma, ampersand and equals sign are escaped, so the id cannot add a parameter of its own.
TEST(Http, LookupAddressesAreEncodedAndPlainHttpIsRefused) {
    EXPECT_EQ(vusk_core::apps::http::lookup_url("https://store.example/", "com.a b,com.c&d=e"),
              "https://store.example/lookup?entity=macSoftware&bundleId=com.a+b%2ccom.c%26d%3de");
    // The loopback address keeps the request away from outside servers; the refusal must be
    // reported as a send failure.
    const auto plain = vusk_core::apps::http::get("http://127.0.0.1:9/feed", {});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().failure, vusk_core::apps::http::Failure::send);
}

// Of the six entries two survive: the others have shell characters, a capital letter, no version,
// or are not an object. The name is put into the brew command shown in the notes, which is why its
// characters matter.
TEST(HomebrewCasks, TakesWellFormedCasksWithSafeNames) {
    const auto casks = updates::parse_casks(R"({"casks":[
        {"name":"visual-studio-code","installed_versions":["1.89.0"],"current_version":"1.90.0"},
        {"name":"firefox@beta","installed_versions":[],"current_version":"127.0b1"},
        {"name":"evil; rm -rf ~","installed_versions":["1"],"current_version":"2"},
        {"name":"Upper","installed_versions":["1"],"current_version":"2"},
        {"name":"no-version"}, 5]})");
    ASSERT_EQ(casks.size(), 2u);
    EXPECT_EQ(casks[0].bundle_id, "homebrew:visual-studio-code");
    EXPECT_EQ(casks[0].current, "1.89.0");
    EXPECT_EQ(casks[0].notes, "brew upgrade --cask visual-studio-code");
    EXPECT_EQ(casks[0].url, std::nullopt);
    // An empty list of installed versions leaves the current version empty and still keeps the
    // cask.
    EXPECT_EQ(casks[1].current, "");
    // Text that is not JSON, and a casks value of the wrong type, both give an empty list.
    EXPECT_TRUE(updates::parse_casks("not json").empty());
    EXPECT_TRUE(updates::parse_casks(R"({"casks":{}})").empty());
}

namespace {
vusk_core::apps::AppInfo flatpak_notes() {
    vusk_core::apps::AppInfo notes;
    notes.bundle_id = "org.example.Notes";
    notes.name = "Notes";
    notes.version = "3.4";
    notes.path = "/var/lib/flatpak/app/org.example.Notes";
    notes.source = vusk_core::apps::AppSource::app_store;
    return notes;
}
}  // namespace

TEST(FlatpakUpdates, NamesInstalledAppsWithTheCommandToCopy) {
    // Each line holds an id, a tab and a version. Only the first line yields a row: the second app
    // is not installed, the third offers the version already there, and the last id starts with
    // dashes and matches no app.
    const auto found = updates::parse_flatpak_updates("org.example.Notes\t3.5\norg.example.Other\t1.0\n"
                                                      "org.example.Notes\t3.4\n--evil\t9\n", {flatpak_notes()});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].latest, "3.5");
    EXPECT_EQ(found[0].source, "flatpak");
    EXPECT_EQ(found[0].url, "appstream://org.example.Notes");
    EXPECT_EQ(found[0].notes, "flatpak update org.example.Notes");
    // The parser leaves this off; mark_installable is what turns it on for flatpak rows.
    EXPECT_FALSE(found[0].installable);
    // A remote that gives no version still has an update; an older one has none.
    EXPECT_EQ(updates::parse_flatpak_updates("org.example.Notes\n", {flatpak_notes()}).at(0).latest, "newer");
    EXPECT_TRUE(updates::parse_flatpak_updates("org.example.Notes\t3.3\n", {flatpak_notes()}).empty());
}

// Five packages are named or missing across six apps, and two rows must come out. An app without a
// package is passed over, and so is "bad;name", although a newer version is listed for it.
TEST(AptUpdates, OfferTheNewerVersionOfTheAppsPackageOncePerPackage) {
    using vusk_core::apps::AppInfo;
    // Builds an installed amd64 system app; the id doubles as name and desktop file name, which
    // lets a test choose whether the entry is named after its package.
    const auto app = [](std::string id, std::string package, std::string version) {
        AppInfo a;
        a.bundle_id = id;
        a.name = id;
        a.path = "/usr/share/applications/" + id + ".desktop";
        a.version = std::move(version);
        a.package = std::move(package);
        a.architecture = "amd64";
        a.system = true;
        a.source = vusk_core::apps::AppSource::system;
        return a;
    };
    const std::vector<AppInfo> apps{app("chromium", "chromium", "156.0.8078.149-1~deb12u1"),
                                    app("debian-uxterm", "xterm", "379-1"), app("debian-xterm", "xterm", "379-1"),
                                    app("vim", "vim", "2:9.0.1378-2+deb12u2"), app("loose", "", "1.0"),
                                    app("odd", "bad;name", "1")};
    const std::map<std::string, std::string> newest{{"chromium", "157.0.1-1~deb12u1"},
                                                    {"xterm", "380-1"},
                                                    {"vim", "2:9.0.1378-2"},  // older than installed: no update
                                                    {"bad;name", "2"}};
    const auto found = updates::apt_updates(apps, newest);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].bundle_id, "chromium");
    EXPECT_EQ(found[0].current, "156.0.8078.149-1~deb12u1");
    EXPECT_EQ(found[0].latest, "157.0.1-1~deb12u1");
    EXPECT_EQ(found[0].source, "apt");
    EXPECT_EQ(found[0].url, std::nullopt);
    EXPECT_FALSE(found[0].installable);
    EXPECT_EQ(found[0].notes, "sudo apt install --only-upgrade chromium");
    EXPECT_EQ(found[1].bundle_id, "debian-xterm");  // the entry named after the package shows it
    EXPECT_EQ(found[1].notes, "sudo apt install --only-upgrade xterm");
}

// Runs discovery from end to end against copied apt lists and a script that plays flatpak.
TEST(Discovery, ReadsAptsListsAndAFakeFlatpakAndSortsByName) {
    TempDir t;
    namespace platform = vusk_core::platform;
    // The copy creates the last folder itself but not its parents, so they have to exist first.
    fs::create_directories(t / "system/var/lib/apt");
    fs::copy(std::string(TESTDATA_DIR) + "/apt_lists", t / "system/var/lib/apt/lists");
    platform::set_root("system", t / "system");
    // The script fails for any other arguments, so the test also pins the exact command that
    // discovery runs.
    vusk_test::write_tool(t / "flatpak", "[ \"$1 $2 $3\" = \"remote-ls --updates --app\" ] || exit 1\n"
                                         "printf 'org.example.Notes\\t3.5\\n'");
    std::vector<std::pair<std::string, std::string>> real;
    for (const std::string_view tool : {"flatpak", "brew", "brew-usr-local", "linuxbrew"}) {
        // The real path is read before it is replaced. The brew names point to a file that does
        // not exist, so a Homebrew on the test machine adds no rows.
        real.emplace_back(tool, platform::tool_path(tool));
        platform::set_tool_path(tool, tool == "flatpak" ? t / "flatpak" : t / "no-brew");
    }
    vusk_core::apps::AppInfo chromium;
    chromium.bundle_id = "chromium";
    chromium.name = "Chromium Web Browser";
    chromium.path = "/usr/share/applications/chromium.desktop";
    chromium.version = "156.0.8078.149-1~deb12u1";
    chromium.system = true;
    chromium.source = vusk_core::apps::AppSource::system;
    chromium.package = "chromium";
    chromium.architecture = "amd64";
    auto notes = flatpak_notes();
    notes.path = t / "system/var/lib/flatpak/app/org.example.Notes";
    const auto found = updates::discover({notes, chromium});
    // Root and tool paths are restored before the first ASSERT, since a failing ASSERT leaves the
    // test at once and would skip the cleanup.
    platform::set_root("system", "");
    for (auto& [tool, path] : real) platform::set_tool_path(tool, path);
    ASSERT_EQ(found.size(), 2u);
    // The apps went in with Notes first, so this order shows the sorting by name.
    EXPECT_EQ(found[0].name, "Chromium Web Browser");
    EXPECT_EQ(found[0].latest, "157.0.1-1~deb12u1");
    EXPECT_EQ(found[1].name, "Notes");
    EXPECT_EQ(found[1].source, "flatpak");
    EXPECT_TRUE(updates::discover({}).empty());
}

// Runs the same three rows with and without a pkexec. Only the apt row may change; flatpak stays
// installable and homebrew does not become so.
TEST(InstallableRows, ThePackageManagersRowsInstallWhereTheRoadCan) {
    namespace platform = vusk_core::platform;
    TempDir t;
    const auto rows = [] {
        std::vector<updates::AppUpdate> out(3);
        out[0].source = "apt";
        out[1].source = "flatpak";
        out[2].source = "homebrew";
        return out;
    };
    const auto real = platform::tool_path("pkexec");
    for (const bool prompt : {true, false}) {
        if (prompt) vusk_test::write_tool(t / "pkexec", "exit 0\n");
        platform::set_tool_path("pkexec", prompt ? t / "pkexec" : t / "no-pkexec");
        auto found = rows();
        updates::mark_installable(found);
        EXPECT_EQ(found[0].installable, prompt);  // apt: behind the administrator's prompt only
        EXPECT_TRUE(found[1].installable);
        EXPECT_FALSE(found[2].installable);
    }
    // Reached even when a check in the loop fails, because EXPECT carries on where ASSERT would
    // return.
    platform::set_tool_path("pkexec", real);
}
