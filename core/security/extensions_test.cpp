/*
 * Checks the extension rules at three levels: the pure functions on literal input, the pluginkit
 * parser on a short listing, and list() on a made-up home folder with Chromium and Firefox
 * profiles. The last test writes its files first and then looks entries up by name, so most checks
 * do not depend on sort order.
 */
#include <vusk_core/security/extensions.hpp>

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>

#include "test_tools.hpp"

namespace ext = vusk_core::security::extensions;
using vusk_core::security::Level;
using vusk_test::TempDir;
using vusk_test::write_file;

namespace {

constexpr std::string_view ID_A = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view ID_B = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
// A bare JSON member without braces, to be spliced into a manifest; it contains one of the store
// addresses, so from_store becomes true.
constexpr std::string_view STORE = R"("update_url":"https://clients2.google.com/service/update2/crx")";

// Points into the given list, which must outlive the result; null when no entry has the name, so
// callers assert before using it.
const ext::Extension* by_name(const std::vector<ext::Extension>& list, std::string_view name) {
    for (const auto& e : list)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

TEST(Extensions, PowersSitesAndAdvice) {
    EXPECT_TRUE(ext::covers_every_site("<all_urls>"));
    EXPECT_TRUE(ext::covers_every_site("*://*/*"));
    EXPECT_TRUE(ext::covers_every_site("https://*"));
    EXPECT_FALSE(ext::covers_every_site("https://*.example.com/*"));
    EXPECT_FALSE(ext::covers_every_site("file:///*"));
    // "tabs" stands first here but comes out last, since the table sets the order, and
    // "webRequest" vanishes beside "webRequestBlocking".
    const std::vector<std::string> perms{"tabs", "webRequest", "webRequestBlocking", "cookies"};
    EXPECT_EQ(ext::powers_for(perms, true),
              (std::vector<std::string>{"Read and change every site you visit", "Read and change cookies",
                                        "Change web traffic", "See your open tabs"}));
    EXPECT_LT(ext::version_key("1.9.3_0"), ext::version_key("1.10.0_0"));
    EXPECT_LT(ext::version_key("2.0"), ext::version_key("2.0.0"));

    // One row for each combination of store and all-sites, with two rows split further: by a
    // sensitive permission when both hold, and by having any power at all for a store extension
    // without all sites.
    struct Case { bool store, all; std::vector<std::string> perms; Level level; std::string_view summary; };
    for (const auto& c : std::initializer_list<Case>{
             {true, true, {"cookies"}, Level::review, "Can read and change every site you visit, and more besides. Keep it only if you use it."},
             {true, true, {"tabs"}, Level::review, "Can read and change every site you visit. Fine for a tool you trust."},
             {true, false, {"tabs"}, Level::info, "See your open tabs."},
             {true, false, {}, Level::good, "Asks for little, and cannot read the sites you visit."},
             {false, true, {}, Level::risk, "Installed from outside a web store, and can read and change every site you visit."},
             {false, false, {"tabs"}, Level::review, "Installed from outside a web store."}}) {
        ext::Extension e;
        e.from_store = c.store;
        e.all_sites = c.all;
        // Powers are filled in before advise(), in the same order as the readers do it, because
        // the summary may come from them.
        e.powers = ext::powers_for(c.perms, c.all);
        ext::advise(e, c.perms);
        EXPECT_EQ(e.level, c.level) << c.summary;
        EXPECT_EQ(e.summary, c.summary);
    }
}

TEST(Extensions, ReadsPluginkitItems) {
    // The first line has no item to attach to and must be dropped; the last has empty brackets and
    // no display name, so its id serves as the name.
    const auto list = ext::read_pluginkit("Path = /ignored\n"
                                          "+    com.example.Blocker.Extension(1.2)\n"
                                          "            Path = /Applications/Blocker.app/Contents/PlugIns/B.appex\n"
                                          "    Display Name = Blocker\n"
                                          "!    com.example.Bare()\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Blocker");
    EXPECT_EQ(list[0].version, "1.2");
    EXPECT_EQ(list[0].path, "/Applications/Blocker.app/Contents/PlugIns/B.appex");
    EXPECT_EQ(list[1].name, "com.example.Bare");
    EXPECT_EQ(list[1].version, std::nullopt);
    EXPECT_EQ(list[1].summary, "Safari asks before it lets this read a site.");
}

TEST(Extensions, ListsChromeAndFirefoxProfilesOfTheUser) {
    TempDir home;
    const vusk_core::platform::places::Override env({.home = home.path});
    // The count of four below holds only if pluginkit adds no Safari entries.
    vusk_test::absent_tool("pluginkit");
    const std::string chrome = home / ".config/google-chrome";
    write_file(chrome + "/Local State", R"({"profile":{"info_cache":{"Default":{"name":"Personal"},"Profile 1":{"name":"Work"}}}})");
    write_file(chrome + "/Default/Extensions/" + std::string(ID_A) + "/1.9.3_0/manifest.json",
               R"({"name":"Old","version":"1.9.3"})");
    // Covers several steps in one manifest: the byte order mark, the name looked up in the "de"
    // locale, and the store address. The message key differs in case and its text has blanks
    // around it, yet the name must come out as "Tab Helper".
    write_file(chrome + "/Default/Extensions/" + std::string(ID_A) + "/1.10.0_0/manifest.json",
               "\xEF\xBB\xBF" R"({"name":"__MSG_appName__","default_locale":"de","version":"1.10.0","permissions":["tabs"],)" +
                   std::string(STORE) + "}");
    write_file(chrome + "/Default/Extensions/" + std::string(ID_A) + "/1.10.0_0/_locales/de/messages.json",
               R"({"APPNAME":{"message":"  Tab Helper  "}})");
    // The highest version number, but without a manifest.json, so it must not be chosen.
    write_file(chrome + "/Default/Extensions/" + std::string(ID_A) + "/9.9_0/other.json", "{}");
    write_file(chrome + "/Profile 1/Extensions/" + std::string(ID_A) + "/1.0_0/manifest.json", R"({"name":"Same id"})");
    // A blank name gives the placeholder, and the script pattern alone grants every site; with no
    // update_url the level is risk.
    write_file(chrome + "/Default/Extensions/" + std::string(ID_B) + "/1_0/manifest.json",
               R"({"name":"  ","content_scripts":[{"matches":["*://*/*"]}]})");
    // Neither of the next two may be listed: the first folder name has capitals, and the second
    // manifest has a "theme" member.
    write_file(chrome + "/Default/Extensions/THEMEAAAAAAAAAAAAAAAAAAAAAAAAAAA/1/manifest.json", R"({"name":"x"})");
    write_file(chrome + "/Default/Extensions/cccccccccccccccccccccccccccccccc/1/manifest.json", R"({"name":"Theme","theme":{}})");
    write_file(home / ".mozilla/firefox/abc.default-release/extensions.json",
               R"({"addons":[{"id":"fx@a","type":"extension","version":"2","signedState":2,"defaultLocale":{"name":"Fox"},)"
               R"("userPermissions":{"permissions":["history"],"origins":["<all_urls>"]}},)"
               R"({"id":"sys@a","type":"extension","location":"app-system-defaults"},)"
               R"({"id":"th@a","type":"theme"},{"id":"noname@a","type":"extension","signedState":1}]})");

    const auto list = ext::list();
    // The two ids in Chromium, with the shared one joined across profiles, plus "Fox" and
    // "noname@a". The system add-on and the theme in the Firefox file are left out.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].level, Level::risk);  // outside a store, every site
    EXPECT_EQ(list[0].name, "An unnamed extension");
    const auto* helper = by_name(list, "Tab Helper");
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->profiles, (std::vector<std::string>{"Personal", "Work"}));
    EXPECT_EQ(helper->version, "1.10.0");
    // Numeric comparison puts 1.10.0 above 1.9.3; comparing the folder names as text would pick
    // the older one.
    EXPECT_TRUE(helper->path.ends_with("/1.10.0_0"));
    EXPECT_TRUE(helper->from_store);
    EXPECT_EQ(helper->level, Level::info);
    const auto* fox = by_name(list, "Fox");
    ASSERT_TRUE(fox);
    EXPECT_EQ(fox->profiles, (std::vector<std::string>{"default-release"}));
    EXPECT_TRUE(fox->all_sites);
    // From the store but with access to every site, which advise() rates as review.
    EXPECT_EQ(fox->level, Level::review);
    // This add-on has no defaultLocale, so its id stands in as the name, and its signedState of 1
    // is below the limit of 2.
    const auto* bare = by_name(list, "noname@a");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->from_store);
}
