/*
 * Tables of cases pin down how paths are matched: by whole components for plain prefixes, and by
 * pattern, against the full path or its last component, for exclusions with a wildcard.
 */
#include <vusk_core/scan/skip.hpp>
#include <vusk_base/path.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skip = vusk_core::scan::skip;

TEST(IsUnder, ComparesWholeComponents) {
    struct Case {
        std::string_view path, prefix;
        bool under;
    };
    // An empty prefix, or one of slashes alone, covers every path. Case matters, and "~" is an
    // ordinary component that is not expanded.
    for (const auto& c : std::initializer_list<Case>{
             {"/Users/me/Movies", "/Users/me/Movies/", true},
             {"/Users/me/Movies/a/b", "/Users/me/Movies", true},
             {"/Users/me/MoviesOld", "/Users/me/Movies/", false},
             {"/Users/me", "/Users/me/Movies", false},
             {"/anything", "", true},
             {"/anything", "///", true},
             {"/Users/Me", "/Users/me", false},
             {"~/x", "~", true},
         })
        EXPECT_EQ(vusk_base::path::is_under(c.path, c.prefix), c.under) << c.path << " under " << c.prefix;
}

TEST(ShouldSkip, SystemPathsOnlyForWholeVolumeAndExclusionsByPathOrName) {
    const std::vector<std::string> none;
    EXPECT_TRUE(skip::should_skip("/System/Volumes/Data", true, none));
    EXPECT_FALSE(skip::should_skip("/System/VolumesX", true, none));
    // With the switch off the system list is not consulted at all.
    EXPECT_FALSE(skip::should_skip("/Volumes", false, none));
    EXPECT_FALSE(skip::should_skip("/home", true, none));  // the users' folders on this system
    EXPECT_TRUE(skip::should_skip("/dev/pts", true, none));

    struct Case {
        std::vector<std::string> exclusions;
        std::string_view path;
        bool skipped;
    };
    for (const auto& c : std::vector<Case>{
             {{"/Users/me/Movies/"}, "/Users/me/Movies", true},
             {{"/Users/me/Movies/"}, "/Users/me/Movies/2020", true},
             {{"/Users/me/Movies/"}, "/Users/me/MoviesOld", false},
             {{"node_modules"}, "/src/app/node_modules", false},  // no wildcard: a path, relative here
             {{"node_module?"}, "/src/app/node_modules", true},
             {{"*/node_modules"}, "/src/app/node_modules", true},
             {{"*.app"}, "/Applications/Tool.app", true},
             {{"*.app"}, "Tool.app", true},
             {{"*.app"}, "/Applications/Tool.apps", false},
             {{""}, "/x", true},
             {{"/"}, "/x", true},
             {{"/a", "*.tmp"}, "/b/c.tmp", true},
         })
        EXPECT_EQ(skip::should_skip(c.path, false, c.exclusions), c.skipped) << c.path;
}
