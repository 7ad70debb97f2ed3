#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sstream>
#include <utility>

#include "app_config.hpp"
#include "assets_table.hpp"
#include "capability.hpp"

using namespace vusk_desktop_lib::config;

TEST(AppConfig, TheDesktopPairsTheWindowWithItsEntryAndTheUpdaterKnowsTheVersion) {
    const auto c = app_config();
    EXPECT_EQ(c.product_name, "Quindle");
    EXPECT_EQ(c.version, QUINDLE_VERSION);  // the project's one version: the updater compares against it
    // The window's class is the identifier: the installed desktop entry and icon carry the same name.
    EXPECT_TRUE(std::filesystem::exists(std::string(PACKAGING_DIR) + "/" + c.identifier + ".desktop.in")) << c.identifier;
    EXPECT_TRUE(std::filesystem::exists(std::string(PACKAGING_DIR) + "/" + c.identifier + ".svg")) << c.identifier;
}

TEST(AppConfig, TheMainWindowFitsASmallScreenAndAppearsOnlyOncePainted) {
    const auto c = app_config();
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");  // the name every command and the window state address it by
    EXPECT_GE(w.width, w.min_width);
    EXPECT_GE(w.height, w.min_height);
    EXPECT_LE(w.min_width, 1280);  // it can be made small enough for a 1280 x 800 screen
    EXPECT_LE(w.min_height, 800);
    EXPECT_FALSE(w.visible);  // shown by the start-up once the page is there, never as a white frame
    EXPECT_EQ(w.background.a, 255);  // an opaque frame behind the page while it loads
}

// The page may run only its own scripts, load nothing into frames or objects, post no forms, and speak only to
// the program and the update site.
TEST(AppConfig, ThePolicyKeepsThePageToItsOwnCodeAndTheProgram) {
    std::map<std::string, std::string> directives;
    std::stringstream policy(app_config().csp);
    for (std::string part; std::getline(policy, part, ';');) {
        part.erase(0, part.find_first_not_of(' '));
        const auto space = part.find(' ');
        directives[part.substr(0, space)] = space == std::string::npos ? "" : part.substr(space + 1);
    }
    EXPECT_EQ(directives["default-src"], "'self'");
    EXPECT_EQ(directives["script-src"], "'self'");
    EXPECT_EQ(directives["object-src"], "'none'");
    EXPECT_EQ(directives["base-uri"], "'none'");
    EXPECT_EQ(directives["form-action"], "'none'");
    EXPECT_EQ(directives["connect-src"], "ipc: http://ipc.localhost https://quenmarrow.co.uk");
    EXPECT_EQ(directives["img-src"].find("http:"), directives["img-src"].find("http://asset.localhost"));
    EXPECT_EQ(app_config().csp,
              "default-src 'self'; img-src 'self' asset: data: http://asset.localhost; style-src 'self' "
              "'unsafe-inline'; font-src 'self' data:; script-src 'self'; connect-src ipc: http://ipc.localhost "
              "https://quenmarrow.co.uk; object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(Capability, GrantsAndScope) {
    const auto cap = main_capability();
    quindle_fw::Authority a(cap);
    // Each row grants its call once, to the three windows' own pages and to nothing else.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const auto& g : cap.grants) {
        EXPECT_TRUE(seen.emplace(g.service, g.op).second) << g.service << "." << g.op << " is granted twice";
        if (g.service == "opener" && g.op == "open_url") continue;  // scoped: checked below
        for (const char* window : {"main", "menubar", "settings"})
            EXPECT_TRUE(a.allows(window, true, g.service, g.op)) << window << " " << g.service << "." << g.op;
        EXPECT_FALSE(a.allows("main", false, g.service, g.op)) << g.service << "." << g.op;
        EXPECT_FALSE(a.allows("popup", true, g.service, g.op)) << g.service << "." << g.op;
    }
    EXPECT_TRUE(a.allows("settings", true, "store", "set"));
    EXPECT_TRUE(a.allows("menubar", true, "notification", "notify"));
    EXPECT_FALSE(a.allows("main", true, "window", "close"));
    EXPECT_FALSE(a.allows("main", true, "autostart", "enable"));
    // The page builds its Help addresses from the same maker file as these constants.
    const std::string site(MAKER_SITE), mail(SUPPORT_MAIL);
    EXPECT_TRUE(a.allows("main", true, "opener", "open_url", site + "/products/quindle/privacy/"));
    EXPECT_TRUE(a.allows("main", true, "opener", "open_url", mail + "?subject=Quindle"));
    EXPECT_TRUE(a.allows("main", true, "opener", "open_url", "x-apple.systempreferences:com.apple.preference.security"));
    for (const std::string& refused : {std::string("https://example.com/"), site + "/about/", site + "/products/other/",
                                      std::string("mailto:someone@example.com?subject=Quindle")})
        EXPECT_FALSE(a.allows("main", true, "opener", "open_url", refused)) << refused;
}

TEST(EmbeddedAssets, HoldsThePage) {
    quindle_fw::Assets assets(embedded_assets());
    auto page = assets.page("index.html", app_config().csp);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->served.content_type, "text/html");
    EXPECT_NE(page->csp.find("'nonce-"), std::string::npos);
}
