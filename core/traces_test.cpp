/*
 * Builds a made-up home folder, system root and process table on disk, then checks which browser,
 * recent-file and shell traces the search reports for them. Each test first points the places
 * override and the platform roots at temporary folders, then writes the files, and only then asks
 * for the running programs and the traces, because the search reads what is on disk at that
 * moment. The first test pins ids, order, sizes and flags for a mixed home. The second walks the
 * Chromium browser table and checks that the trace search and the extension listing cover the same
 * browsers. Both put the system and proc roots back at the end, as the next test in the process
 * would otherwise start from them.
 */
#include <vusk_core/traces.hpp>

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <vusk_core/browsers.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/security/extensions.hpp>

#include "engine/test_support.hpp"

namespace traces = vusk_core::traces;
using vusk_test::TempDir;
using vusk_test::write_file;

namespace {

// Returns a pointer into `list`, so the vector must outlive it; null means no trace has that id,
// which is why results are asserted before several fields are read.
const traces::Trace* by_id(const std::vector<traces::Trace>& list, std::string_view id) {
    for (const auto& t : list)
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace

TEST(PrivacyTraces, FindsBrowsersRecentItemsAndShellHistoryInOrder) {
    TempDir home, system, proc;
    const vusk_core::platform::places::Override env({.home = home.path});
    vusk_core::platform::set_root("system", system.path);
    vusk_core::platform::set_root("proc", proc.path);
    std::filesystem::create_directories(system / "opt/google/chrome");
    std::filesystem::create_directories(proc / "proc/412");
    // The link target need not exist on the machine: the running program is known by the text of
    // the link, and the expected value below is that same path without the temporary root in
    // front.
    std::filesystem::create_symlink("/opt/google/chrome/chrome", proc / "proc/412/exe");

    const std::string chrome = home / ".config/google-chrome";
    write_file(chrome + "/Default/Preferences", "{}");
    write_file(chrome + "/Default/History", std::string(100, 'h'));
    write_file(chrome + "/Default/Cookies", std::string(10, 'c'));
    write_file(chrome + "/Profile 2/Preferences", "{}");
    write_file(chrome + "/Profile 2/History", std::string(5, 'h'));
    // This folder has no Preferences, so its single byte must not show up; the history total below
    // would be 106 instead of 105.
    write_file(chrome + "/NotAProfile/History", "x");
    // Preferences is a folder here, not a file, so this one must not pass as a profile either.
    std::filesystem::create_directories(chrome + "/Folder/Preferences");
    write_file(chrome + "/Folder/History", "x");
    ::symlink((chrome + "/Default/History").c_str(), (chrome + "/Default/Top Sites").c_str());
    write_file(home / ".cache/google-chrome/Default/Cache/data_1", std::string(1000, 'd'));
    // A folder's measure takes the files in its subfolders, never what a link inside points to.
    write_file(home / ".cache/google-chrome/Default/Cache/index/data_2", std::string(24, 'd'));
    ::symlink((chrome + "/Default/History").c_str(), (home / ".cache/google-chrome/Default/Cache/linked").c_str());
    // Brave: no profile, but a cache folder.
    std::filesystem::create_directories(home / ".config/BraveSoftware/Brave-Browser/Empty");
    // An empty cache folder is still listed, with 0 bytes; being present is what counts, not
    // having a size.
    std::filesystem::create_directories(home / ".cache/BraveSoftware/Brave-Browser");
    write_file(home / ".mozilla/firefox/x.default/cookies.sqlite", "cccc");
    write_file(home / ".local/share/recently-used.xbel", "<xbel/>");
    write_file(home / ".bash_history", "ls\n");

    const auto context = vusk_core::protect::Context::for_current_user();
    const auto running = traces::running_programs();
    // Asserted before the search because `running` is handed to it, and the running flags checked
    // further down depend on this list.
    ASSERT_EQ(running, std::vector<std::string>{"/opt/google/chrome/chrome"});
    const auto list = traces::find(context, running);

    std::vector<std::string> ids;
    for (const auto& t : list) ids.push_back(t.id);
    // Compares the whole list at once, so a missing trace, an extra one and a changed order all
    // fail. Firefox gives only cookies here because no other file was written to its profile.
    EXPECT_EQ(ids, (std::vector<std::string>{"chrome:history", "chrome:cookies", "chrome:cache", "brave:cache",
                                             "firefox:cookies", "macos:recentItems", "shell:shellHistory"}));
    const auto* history = by_id(list, "chrome:history");
    ASSERT_TRUE(history);
    ASSERT_EQ(history->parts.size(), 2u);  // the link is neither listed nor measured
    EXPECT_EQ(history->parts[0].path, chrome + "/Default/History");
    EXPECT_EQ(history->parts[1].path, chrome + "/Profile 2/History");
    // 100 bytes from Default and 5 from Profile 2; one trace gathers its parts over the profiles.
    EXPECT_EQ(history->bytes, 105u);
    for (const auto& t : list)
        for (const auto& part : t.parts) {
            EXPECT_TRUE(part.identity) << part.path;
            // The token stored with a part has to equal one taken afresh from the same path, so a
            // part can later be matched to the file that was found.
            EXPECT_EQ(part.identity, vusk_core::platform::identity_token_of(part.path)) << part.path;
        }
    EXPECT_TRUE(history->running);
    EXPECT_EQ(history->app_path, "/opt/google/chrome");
    EXPECT_TRUE(history->default_on);
    EXPECT_EQ(history->label, "Browsing history");
    // 1000 bytes in data_1 and 24 in the subfolder; following the link to the 100-byte history
    // would make it 1124.
    EXPECT_EQ(by_id(list, "chrome:cache")->bytes, 1024u);
    const auto* brave = by_id(list, "brave:cache");
    ASSERT_TRUE(brave);
    EXPECT_EQ(brave->bytes, 0u);
    EXPECT_EQ(brave->app_path, std::nullopt);
    EXPECT_FALSE(brave->running);
    EXPECT_FALSE(by_id(list, "shell:shellHistory")->running);
    EXPECT_FALSE(by_id(list, "chrome:cookies")->default_on);

    vusk_core::platform::set_root("system", "");
    vusk_core::platform::set_root("proc", "");
}

TEST(PrivacyTraces, EveryChromiumFamilyBrowserTheExtensionsCheckReads) {
    TempDir home, system, proc;
    const vusk_core::platform::places::Override env({.home = home.path});
    vusk_core::platform::set_root("system", system.path);
    vusk_core::platform::set_root("proc", proc.path);
    // Points the tool at a path that does not exist, so the expectations rest on the manifests
    // written below and not on a pluginkit of the machine.
    vusk_core::platform::set_tool_path("pluginkit", "/nonexistent/pluginkit");
    // Debian's own Chromium, installed and running, with the profile it makes on first start.
    std::filesystem::create_directories(system / "usr/lib/chromium");
    std::filesystem::create_directories(proc / "proc/77");
    std::filesystem::create_symlink("/usr/lib/chromium/chromium", proc / "proc/77/exe");
    for (const auto& b : vusk_core::browsers::CHROMIUM_FAMILY) {
        const std::string profile = home / (".config/" + std::string(b.folder) + "/Default");
        write_file(profile + "/Preferences", "{}");
        write_file(profile + "/History", "hhhh");
        // The layout is the one Chromium uses: a 32-letter extension id, then a version folder,
        // then the manifest.
        write_file(profile + "/Extensions/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/1_0/manifest.json",
                   R"({"name":"Helper of )" + std::string(b.name) + R"("})");
    }
    const std::string chromium = home / ".config/chromium/Default";
    write_file(chromium + "/Cookies", "cc");
    write_file(chromium + "/Web Data", "ww");

    const auto list = traces::find(vusk_core::protect::Context::for_current_user(), traces::running_programs());
    const auto extensions = vusk_core::security::extensions::list();
    for (const auto& b : vusk_core::browsers::CHROMIUM_FAMILY) {
        const auto* history = by_id(list, std::string(b.prefix) + ":history");
        ASSERT_TRUE(history) << b.name;
        EXPECT_EQ(history->owner, b.owner);
        // Ties the two features together: a browser in the table that only one of them reads fails
        // here, with its name in the message.
        EXPECT_TRUE(std::any_of(extensions.begin(), extensions.end(),
                                [&](const auto& e) { return e.browser == b.name; })) << b.name;
    }
    for (const auto* id : {"chromium:history", "chromium:cookies", "chromium:autofill"}) {
        const auto* t = by_id(list, id);
        ASSERT_TRUE(t) << id;
        EXPECT_EQ(t->owner, "Chromium");
        // The folder of the program without the temporary root, not the path of the executable.
        EXPECT_EQ(t->app_path, "/usr/lib/chromium");
        EXPECT_TRUE(t->running) << id;
    }
    // Chrome has a profile too, but the only process links to Chromium, so one family member
    // running must not mark another.
    EXPECT_FALSE(by_id(list, "chrome:history")->running);

    vusk_core::platform::set_root("system", "");
    vusk_core::platform::set_root("proc", "");
}
