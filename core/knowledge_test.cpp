/*
 * Checks the judgements, the name lookup and the cache search against small folder trees in a
 * temporary folder. An open application is imitated in two ways: by an entry in RunningApps, or by
 * a SingletonLock link that names a process. Paths known from the table need no files at all,
 * because a row is matched by the text of the path, while browser caches are recognised by files
 * that the tests have to create first.
 */
#include <vusk_core/knowledge.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace knowledge = vusk_core::knowledge;

namespace {

// Creates its folder on construction and removes it on destruction, so a test that a failed ASSERT
// leaves early still cleans up.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/quindle_knowledge_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the content can be read as
    // soon as the caller goes on.
    std::ofstream(p) << content;
}

// The line break and the spaces after the first key make the plist reader cope with white space
// between elements.
std::string plist(const std::string& id, const std::string& name) {
    return "<plist><dict><key>CFBundleIdentifier</key>\n  <string>" + id + "</string><key>CFBundleName</key><string>" +
           name + "</string></dict></plist>";
}

}  // namespace

TEST(Judge, NamesTheOpenOwnerAndProtectsItsData) {
    TempDir t;
    const auto home = (t.path / "home").string();
    write(t.path / "Apps/Slack.app/Contents/Info.plist", plist("com.tinyspeck.slackmacgap", "Slack"));
    write(t.path / "Apps/Other.app/Contents/Info.plist", plist("com.example.other", "Other"));
    const auto none = knowledge::RunningApps::from_bundles({});
    const auto running = knowledge::RunningApps::from_bundles(
        {(t.path / "Apps/Slack.app").string(), (t.path / "Apps/Other.app").string()});
    EXPECT_EQ(running.open("com.example.other"), "Other");
    EXPECT_EQ(running.open("slack"), "Slack");  // names case-insensitively
    EXPECT_FALSE(running.open("com.example.nothing"));

    // This file is never created. The row for the folder covers what lies inside it, since a slash
    // follows the row's path.
    const auto slack_cache = home + "/Library/Caches/com.tinyspeck.slackmacgap/Cache.db";
    auto closed = knowledge::judge(slack_cache, home, none);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->safety, knowledge::Safety::safe);
    EXPECT_FALSE(closed->open);
    auto open = knowledge::judge(slack_cache, home, running);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->safety, knowledge::Safety::protected_);
    EXPECT_EQ(open->why, "Slack is open. Quit it, then clean this.");
    EXPECT_EQ(open->open, "Slack");

    // A cache named by bundle identifier, of an application that is open, though no rule knows it.
    auto by_id = knowledge::judge(home + "/Library/Caches/com.example.other", home, running);
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id->open, "Other");
    EXPECT_FALSE(knowledge::judge(home + "/Library/Caches/com.example.other", home, none));
    // Always protected, whatever runs; outside the home folder nothing is known.
    auto update = knowledge::judge(home + "/Library/Caches/com.apple.SoftwareUpdate", home, none);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->safety, knowledge::Safety::protected_);
    EXPECT_FALSE(knowledge::judge("/elsewhere/Library/Caches/com.apple.SoftwareUpdate", home, none));
    // The most specific rule wins.
    EXPECT_EQ(knowledge::rule_for(home + "/Library/Caches/com.apple.Safari.SafeBrowsing/x", home)->label,
              "Safe Browsing list");
}

// The list of running applications is empty throughout, so only the lock can turn the result to
// protected. The owner is "Vendor/Browser", two folders deep, and its second part gives the label
// "Browser's cache".
TEST(Judge, BrowserCacheFoldersAreOpenWhileTheirLockNamesALiveProcess) {
    TempDir t;
    const auto home = (t.path / "home").string();
    const auto profile = fs::path(home) / "Library/Application Support/Vendor/Browser";
    write(profile / "Local State", "{}");
    write(profile / "Default/Preferences", "{}");
    fs::create_directories(profile / "Default/Code Cache");
    const auto cache = (profile / "Default/Code Cache").string();
    const auto none = knowledge::RunningApps::from_bundles({});
    auto closed = knowledge::judge(cache, home, none);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->safety, knowledge::Safety::safe);
    EXPECT_EQ(closed->label, "Browser's cache");

    // The link's target does not exist as a file and need not: only its text is read. The process
    // of the test itself is sure to be alive.
    fs::create_symlink("host-" + std::to_string(::getpid()), profile / "SingletonLock");
    auto open = knowledge::judge(cache, home, none);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->safety, knowledge::Safety::protected_);
    EXPECT_EQ(open->open, "Browser");

    fs::remove(profile / "SingletonLock");
    // The number is below 2147483647, the largest 32-bit value, so it parses and kill is asked. A
    // number too large to parse would count as running.
    fs::create_symlink("host-999999999", profile / "SingletonLock");  // no such process
    EXPECT_EQ(knowledge::judge(cache, home, none)->safety, knowledge::Safety::safe);
}

TEST(RunningApps, NamesAreLowerCasedWithFullUnicodeMapping) {
    knowledge::RunningApps apps;
    // The literal is split after \x89 because a hex escape takes in every hex digit that follows,
    // and the C of "CRAN" is one. The absent name and the empty one must both be skipped, which
    // the last expectation shows.
    apps.add(std::nullopt, {std::string("\xc3\x89" "CRAN"), std::string("STRASSE"), std::nullopt, std::string()}, "Écran");
    EXPECT_EQ(apps.open("\xc3\xa9" "cran"), "Écran");  // "écran"
    EXPECT_EQ(apps.open("\xc3\x89" "cRaN"), "Écran");
    EXPECT_EQ(apps.open("strasse"), "Écran");
    EXPECT_FALSE(apps.open(""));
}

TEST(AppCaches, FindsBrowserEngineCachesOnceInPathOrderWithoutFollowingLinks) {
    TempDir t;
    const auto home = (t.path / "home").string();
    // Pins the configuration folder while `env` lives, so that the environment of whoever runs the
    // test has no effect on the list.
    const vusk_core::platform::places::Override env({.home = home, .config_home = (t.path / "home/.config").string()});
    const fs::path support = fs::path(home) / "Library/Application Support";
    // An owner at the first level, one at the second (Google/Chrome), one in the configuration folder.
    write(support / "Slack/Local State", "{}");
    fs::create_directories(support / "Slack/Cache");
    fs::create_directories(support / "Slack/Service Worker/CacheStorage");
    write(support / "Google/Chrome/Local State", "{}");
    write(support / "Google/Chrome/Default/Preferences", "{}");
    fs::create_directories(support / "Google/Chrome/Default/Code Cache");
    fs::create_directories(support / "Google/Chrome/Default/GPUCache");
    write(fs::path(home) / ".config/google-chrome/Local State", "{}");
    write(fs::path(home) / ".config/google-chrome/Profile 1/Preferences", "{}");
    fs::create_directories(fs::path(home) / ".config/google-chrome/Profile 1/Cache");
    // A linked owner and a linked cache are not entered.
    fs::create_directory_symlink(support / "Slack", support / "SlackLink");
    fs::create_directories(t.path / "real-cache");
    fs::create_directory_symlink(t.path / "real-cache", support / "Google/Chrome/Default/Cache");
    // Not browser data: Preferences without any of the four folders.
    write(support / "Plain/Preferences", "{}");
    // This folder does not help: "Cache" is not among the names that make a Preferences file
    // count.
    fs::create_directories(support / "Plain/Cache");
    // The order is by path component: ".config" comes before "Library", as a dot sorts below
    // letters, and "Google" before "Slack".
    const std::vector<std::string> expected{
        home + "/.config/google-chrome/Profile 1/Cache",
        (support / "Google/Chrome/Default/Code Cache").string(),
        (support / "Google/Chrome/Default/GPUCache").string(),
        (support / "Slack/Cache").string(),
        (support / "Slack/Service Worker/CacheStorage").string(),
    };
    EXPECT_EQ(knowledge::app_caches(home), expected);
}

TEST(Judge, ConfigurationFolderCachesAreJudgedLikeApplicationSupport) {
    TempDir t;
    const auto home = (t.path / "home").string();
    const auto chrome = fs::path(home) / ".config/google-chrome";
    write(chrome / "Local State", "{}");
    write(chrome / "Default/Preferences", "{}");
    fs::create_directories(chrome / "Default/Code Cache");
    const auto none = knowledge::RunningApps::from_bundles({});
    auto judged = knowledge::judge((chrome / "Default/Code Cache").string(), home, none);
    ASSERT_TRUE(judged);
    // A name of one part keeps its hyphen; hyphens become spaces only in the second of two parts.
    EXPECT_EQ(judged->label, "google-chrome's cache");
    EXPECT_EQ(judged->why, "Compiled scripts the app rebuilds.");
    EXPECT_EQ(judged->safety, knowledge::Safety::safe);
    // judge reads the disk anew on each call, so adding the link changes the result for the same
    // path.
    fs::create_symlink("host-+" + std::to_string(::getpid()), chrome / "SingletonLock");
    judged = knowledge::judge((chrome / "Default/Code Cache").string(), home, none);
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->why, "google-chrome is open. Quit it, then clean this.");
    EXPECT_EQ(judged->safety, knowledge::Safety::protected_);
    // The Linux rows carry the macOS rows' texts.
    EXPECT_EQ(knowledge::rule_for(home + "/.cache/google-chrome/Default/Cache", home)->label, "Chrome's cache");
    EXPECT_EQ(knowledge::rule_for(home + "/.cache/spotify", home)->safety, knowledge::Safety::review);
}

TEST(Judge, AnXdgCacheFolderNamedAfterARunningAppIsHeldBack) {
    TempDir t;
    const auto home = (t.path / "home").string();
    const vusk_core::platform::places::Override env({.home = home, .cache_home = home + "/.cache"});
    knowledge::RunningApps running;
    running.add("chromium", {std::string("chromium"), std::string("Chromium Web Browser")}, "Chromium Web Browser");
    const auto none = knowledge::RunningApps::from_bundles({});
    // The first path matches by identifier, the second only after folding, as its folder is
    // "Chromium". In both, the first folder below the cache folder is what counts, not the "Cache"
    // at the end.
    for (const auto& path : {home + "/.cache/chromium", home + "/.cache/Chromium/Default/Cache"}) {
        const auto open = knowledge::judge(path, home, running);
        ASSERT_TRUE(open) << path;
        EXPECT_EQ(open->safety, knowledge::Safety::protected_);
        EXPECT_EQ(open->open, "Chromium Web Browser");
        EXPECT_EQ(open->why, "Chromium Web Browser is open. Quit it, then clean this.");
        EXPECT_FALSE(knowledge::judge(path, home, none)) << path;
    }
    EXPECT_FALSE(knowledge::judge(home + "/.cache/fontconfig", home, running));
    // The cache folder itself has no part below it, so it belongs to no application.
    EXPECT_FALSE(knowledge::judge(home + "/.cache", home, running));
    // A known cache of the same place is named by its rule and held back while its browser runs.
    running.add("com.google.Chrome", {std::string("Google Chrome")}, "Google Chrome");
    const auto chrome = knowledge::judge(home + "/.cache/google-chrome", home, running);
    ASSERT_TRUE(chrome);
    EXPECT_EQ(chrome->label, "Chrome's cache");
    EXPECT_EQ(chrome->open, "Google Chrome");
}
