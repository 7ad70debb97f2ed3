#include <vusk_core/apps/updates.hpp>
#include <vusk_core/apps/http.hpp>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace updates = vusk_core::apps::updates;
using namespace vusk_core::apps::test;
using std::strong_ordering;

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
        const auto bundle = t / ("A" + std::to_string(i++) + ".app");
        make_bundle(bundle, {{"CFBundleIdentifier", "x"}, {"SUFeedURL", c.value}});
        EXPECT_EQ(updates::feed_url(bundle), c.url) << c.value;
    }
    EXPECT_EQ(updates::feed_url(t / "missing.app"), std::nullopt);
}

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

TEST(Http, LookupAddressesAreEncodedAndPlainHttpIsRefused) {
    EXPECT_EQ(vusk_core::apps::http::lookup_url("https://store.example/", "com.a b,com.c&d=e"),
              "https://store.example/lookup?entity=macSoftware&bundleId=com.a+b%2ccom.c%26d%3de");
    const auto plain = vusk_core::apps::http::get("http://127.0.0.1:9/feed", {});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().failure, vusk_core::apps::http::Failure::send);
}
