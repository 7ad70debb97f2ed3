/*
 * Checks the Debian version order and the reading of apt's lists. Version pairs run through a
 * table, while stanzas are given both as inline text and as list files in the test data folder.
 * The inline cases pin down single rules of the parser, and the folder cases cover unpacking and
 * the choice of files.
 */
#include <vusk_core/apps/apt.hpp>

#include <gtest/gtest.h>

namespace apt = vusk_core::apps::apt;

TEST(DebianVersions, CompareAsDpkgDoes) {
    // The order is that of a against b.
    struct Case {
        std::string_view a, b;
        std::strong_ordering order;
    };
    using O = std::strong_ordering;
    for (const auto& c : std::initializer_list<Case>{
             {"1.0", "1.1", O::less},
             {"1.10", "1.9", O::greater},
             {"1.0", "1.0-0", O::equal},
             {"0:1.0", "1.0", O::equal},
             {"1.0-1", "1.0-01", O::equal},
             {"1:0.1", "9.9", O::greater},            // the epoch first
             {"1.0~rc1", "1.0", O::less},             // a tilde sorts before the end
             {"1.0~~", "1.0~", O::less},
             {"1.0", "1.0a", O::less},
             {"1.0a", "1.0+b1", O::less},             // letters before other characters
             {"1.0", "1.0.0", O::less},
             {"1.0-1", "1.0-1.1", O::less},
             {"2.30-1", "2.4-1", O::greater},
             {"1.0-2", "1.0-10", O::less},            // the revision compares by number too
             {"1.2-3-4", "1.2-3-5", O::less},         // the revision follows the last hyphen
             {"156.0.8078.149-1~deb12u1", "156.0.8078.149-1", O::less},
             {"156.0.8078.149-1~deb12u1", "157.0.1-1~deb12u1", O::less},
             {"2:9.0.1378-2", "2:9.0.1378-2+deb12u2", O::less},
             {"1.0", "1.0", O::equal}}) {
        EXPECT_EQ(apt::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Each pair is also compared the other way round, where less and greater swap and equal
        // stays.
        const auto back = c.order == O::less ? O::greater : c.order == O::greater ? O::less : O::equal;
        EXPECT_EQ(apt::compare_versions(c.b, c.a), back) << c.b << " vs " << c.a;
    }
}

TEST(AptLists, FindTheNewestVersionOfEachInstalledPackageForItsArchitecture) {
    // Asks for more than the texts below contain; a package that isn't found must be left out of
    // the result, not given an empty version.
    const apt::Wanted wanted{{"chromium", "amd64"}, {"vim", "amd64"}, {"xterm", "amd64"}, {"tzdata", "all"},
                             {"absent", "amd64"}};
    std::map<std::string, std::string> newest;
    // The arm64 stanza must not win with its 999-1, as amd64 is wanted. The indented "continued
    // Version: 9" belongs to the description and is no field. Between 2-1 and 10-1 the number
    // decides, where plain text order would pick 2-1. In two stanzas the version comes before the
    // architecture, so neither can be judged before its end.
    apt::read_packages("Package: tzdata\nVersion: 2024a-0+deb12u1\nArchitecture: all\n\n"
                       "Package: chromium\nArchitecture: arm64\nVersion: 999-1\n\n"
                       "Package: chromium\nVersion: 2-1\nDescription: first line\n continued Version: 9\nArchitecture: amd64\n\n"
                       "Package: chromium\nVersion: 10-1\nArchitecture: amd64",  // the last stanza has no blank line after it
                       wanted, newest);
    EXPECT_EQ(newest, (std::map<std::string, std::string>{{"chromium", "10-1"}, {"tzdata", "2024a-0+deb12u1"}}));

    // Plain, gzip and lz4 lists alike; InRelease and other files are not lists.
    const auto found = apt::newest_versions(std::string(TESTDATA_DIR) + "/apt_lists", wanted);
    EXPECT_EQ(found, (std::map<std::string, std::string>{
                         {"chromium", "157.0.1-1~deb12u1"}, {"vim", "2:9.0.1378-2+deb12u2"}, {"xterm", "379-1"}}));
    // A folder that doesn't exist gives an empty result, not an error.
    EXPECT_TRUE(apt::newest_versions(std::string(TESTDATA_DIR) + "/no such folder", wanted).empty());
}

TEST(AptLists, TellTheSectionOfEachNamedPackage) {
    std::map<std::string, std::string> found;
    apt::read_sections("Package: gimp\nVersion: 2.10\nSection: graphics\n\n"
                       "Package: gimp\nSection: oldlibs\n\n"  // the first stanza decides
                       "Package: rar\nSection: non-free/utils\n\nPackage: other\nSection: web\n\n"
                       "Package: bare\nVersion: 1\n",
                       {"gimp", "rar", "bare", "absent"}, found);
    // "rar" keeps only the part after the slash, "bare" has no section and gets an empty one,
    // "other" wasn't asked for and "absent" isn't in the text.
    EXPECT_EQ(found, (std::map<std::string, std::string>{{"gimp", "graphics"}, {"rar", "utils"}, {"bare", ""}}));
    EXPECT_EQ(apt::sections(std::string(TESTDATA_DIR) + "/apt_lists", {"chromium", "absent"}).count("chromium"), 1u);
}
