/*
 * Pins down the path helpers with tables of inputs and expected results, concentrating on the edge
 * cases: empty paths, the root, and repeated or trailing slashes. The expectations also show how
 * the helpers depend on one another, since trimming the root leaves an empty string that the
 * others must handle.
 */
#include <vusk_base/path.hpp>

#include <gtest/gtest.h>

namespace path = vusk_base::path;

namespace {

TEST(Path, ParentAndLastComponentOfEveryShape) {
    struct Case {
        std::string_view in, parent, last;
    };
    // Slashes are dropped around the split but kept elsewhere: "//a//b" splits at the last slash,
    // and the folder "//a/" is trimmed to "//a".
    for (const auto& c : std::initializer_list<Case>{{"/", "", ""},
                                                     {"", "", ""},
                                                     {"a", "", "a"},
                                                     {"/a", "/", "a"},
                                                     {"/a/", "/", "a"},
                                                     {"a/b/", "a", "b"},
                                                     {"//a//b", "//a", "b"},
                                                     {"//a", "/", "a"},
                                                     {"/a/b/c", "/a/b", "c"},
                                                     {"a//b", "a", "b"}}) {
        // The rows share one source line, so the input is streamed to tell which of them failed;
        // EXPECT lets the remaining rows run.
        EXPECT_EQ(path::parent_of(c.in), c.parent) << c.in;
        EXPECT_EQ(path::last_component(c.in), c.last) << c.in;
    }
}

TEST(Path, WalkingUpEndsAtTheRootAndThenNothing) {
    std::vector<std::string_view> seen;
    // The loop relies on parent_of("/") being empty; if the root were its own parent, it would
    // never end. The collected views all point into the literal, so they stay valid as p changes.
    for (std::string_view p = "/a/b"; !p.empty(); p = path::parent_of(p)) seen.push_back(p);
    EXPECT_EQ(seen, (std::vector<std::string_view>{"/a/b", "/a", "/"}));
}

TEST(Path, JoinPutsOneSlashBetween) {
    struct Case {
        std::string_view base, rest, out;
    };
    // Slashes are stripped only from the front of rest, and a separator is added only when base
    // does not end in one. An empty rest therefore still leaves "a/".
    for (const auto& c : std::initializer_list<Case>{{"/home/ann", ".config", "/home/ann/.config"},
                                                     {"/home/ann/", ".config", "/home/ann/.config"},
                                                     {"/home/ann", "//Library", "/home/ann/Library"},
                                                     {"/", "x", "/x"},
                                                     {"", "x", "/x"},
                                                     {"a", "", "a/"}})
        EXPECT_EQ(path::join(c.base, c.rest), c.out) << c.base << " + " << c.rest;
}

TEST(Path, IsUnderComparesWholeComponents) {
    struct Case {
        std::string_view path, folder;
        bool under;
    };
    // A bare prefix test would wrongly accept "/ab" under "/a". A folder counts as under itself,
    // and one that trims to nothing contains every path, even a relative one.
    for (const auto& c : std::initializer_list<Case>{{"/a/b", "/a", true},
                                                     {"/a", "/a", true},
                                                     {"/a", "/a/", true},
                                                     {"/ab", "/a", false},
                                                     {"/a", "/a/b", false},
                                                     {"/anything", "/", true},
                                                     {"relative", "", true}})
        EXPECT_EQ(path::is_under(c.path, c.folder), c.under) << c.path << " in " << c.folder;
    EXPECT_EQ(path::trim_slashes("/a//"), "/a");
    // The root is not spared by trimming, which is why parent_of has to put its slash back.
    EXPECT_EQ(path::trim_slashes("/"), "");
}

}  // namespace
