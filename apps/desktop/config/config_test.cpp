#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "app_config.hpp"
#include "assets_table.hpp"
#include "capability.hpp"

using namespace vusk_desktop_lib::config;

TEST(AppConfig, IdentityAndMainWindow) {
    const auto c = app_config();
    EXPECT_EQ(c.product_name, "Quindle");
    EXPECT_EQ(c.version, QUINDLE_VERSION);  // the project's one version: the updater compares against it
    EXPECT_EQ(c.identifier, "com.quenmarrow.quindle");
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1440, 900, 1180, 760));
    EXPECT_FALSE(w.visible);
    EXPECT_EQ(std::make_tuple(w.background.r, w.background.g, w.background.b, w.background.a),
              std::make_tuple(14, 10, 54, 255));
}

TEST(AppConfig, PolicyDirectivesInOrder) {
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
