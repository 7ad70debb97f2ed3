/*
 * Checks child listings and the largest-items queries against small trees built from literals.
 * Size order is the base: the other sorts rank by their own key and leave equal keys in size
 * order, and pages are slices of that one result. The top queries use the same page for a folder's
 * direct children but walk the whole subtree for files or folders. The JSON words for sorts and
 * modes are read and written here too.
 */
#include <vusk_core/query/children.hpp>

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vusk_base/json/codec.hpp>

#include "tree_fixture.hpp"

namespace vusk_core::query {
namespace {

using namespace fixture;
namespace json = vusk_base::json;

TEST(Children, OrdersStablyOverTheSizeOrder) {
    struct Case {
        std::vector<Node> kids;
        ChildSort sort;
        std::vector<std::string> expected;
    };
    // In the first case size order is b, a, C, A; `a` and `A` fold to the same key, so the 3-byte
    // `a` stays ahead of the 1-byte `A`. The same rule puts `big` before `small` at equal times.
    // In the files case `s` is the largest yet comes last, as a file ranks below a folder holding
    // one file.
    const std::vector<Case> cases{
        {{file("b", 5), file("A", 1), file("a", 3), file("C", 2)}, ChildSort::name, {"a", "A", "b", "C"}},
        {{file("file9", 1), file("file10", 1)}, ChildSort::name, {"file10", "file9"}},
        {{file("Zebra", 1), file("apple", 1)}, ChildSort::name, {"apple", "Zebra"}},
        // Full lower-case mapping: "ÉTÉ" folds to "été", which sorts after "eu" by code point.
        {{file("\xC3\x89T\xC3\x89", 1), file("eu", 1)}, ChildSort::name, {"eu", "\xC3\x89T\xC3\x89"}},
        {{file("ab", 1), file("a", 1)}, ChildSort::name, {"a", "ab"}},
        // A capital sigma ending a word folds to the final sigma (U+03C2), which sorts before U+03C3.
        {{file("a\xCF\x83", 2), file("A\xCE\xA3", 1)}, ChildSort::name, {"A\xCE\xA3", "a\xCF\x83"}},
        {{file("old", 9, 100), file("small", 1, 300), file("big", 5, 300)},
         ChildSort::modified,
         {"big", "small", "old"}},
        {{file("s", 3), dir("one", {file("x", 1)}), dir("two", {file("x", 1), file("y", 1)})},
         ChildSort::files,
         {"two", "one", "s"}},
        {{file("m", 2), file("l", 3), file("s", 1)}, ChildSort::size, {"l", "m", "s"}},
    };
    for (const auto& c : cases) {
        const auto t = build("/r", c.kids);
        EXPECT_EQ(names(children(t, t.root(), 0, DEFAULT_CHILDREN_LIMIT, c.sort)), c.expected)
            << json::encode(c.sort) << " " << c.expected.front();
    }
}

TEST(Children, WhatACleanRemovedIsNotListed) {
    auto t = build("/r", {file("kept", 1), file("gone", 5), dir("folder", {file("x", 1)})});
    // The rows are copies taken before the loop starts, so removing nodes inside it does not
    // disturb the iteration.
    for (const auto& row : children(t, t.root(), 0, DEFAULT_CHILDREN_LIMIT, ChildSort::size))
        if (row.name == "gone" || row.name == "folder") (void)t.remove_subtree(row.id);
    for (const auto sort : {ChildSort::size, ChildSort::name})
        EXPECT_EQ(names(children(t, t.root(), 0, DEFAULT_CHILDREN_LIMIT, sort)), std::vector<std::string>{"kept"});
    // Offsets count what is left after the removed children are dropped, so 1 is already past the
    // end.
    EXPECT_TRUE(children(t, t.root(), 1, DEFAULT_CHILDREN_LIMIT, ChildSort::size).empty());
}

TEST(Children, PagesJoinIntoTheFullOrder) {
    // Many ties in every key: a page must be the slice of the full stable order, however it was sorted.
    std::vector<Node> kids;
    for (int i = 0; i < 300; ++i) {
        Node f = file(std::string(i % 3 ? "Same" : "same") + std::to_string(i % 7), 1 + i % 5, i % 4);
        // Every tenth child becomes a folder with one file, which gives the file-count sort two
        // different keys to separate.
        if (i % 10 == 0) f = dir(f.name, {file("x", 1 + i % 5)});
        kids.push_back(f);
    }
    const auto t = build("/r", kids);
    for (const auto sort : {ChildSort::size, ChildSort::name, ChildSort::modified, ChildSort::files}) {
        // The limit exceeds the 300 children, so this takes the full sort, while pages that end
        // earlier take the partial one; size order needs neither.
        const auto full = children(t, t.root(), 0, 1000, sort);
        ASSERT_EQ(full.size(), 300u);
        std::vector<std::uint32_t> joined;
        for (std::uint64_t offset = 0; offset < 300; offset += 7)
            for (const auto& row : children(t, t.root(), offset, 7, sort)) joined.push_back(row.id);
        // Ids are compared because names repeat and could hide a swap of equal entries.
        std::vector<std::uint32_t> expected;
        for (const auto& row : full) expected.push_back(row.id);
        EXPECT_EQ(joined, expected) << json::encode(sort);
    }
}

TEST(Children, PagesAndEmptyAnswers) {
    const auto t = build("/r", {file("a", 3), file("b", 2), file("c", 1), dir("empty", {})});
    const auto root = t.root();
    // An empty folder has no bytes and so sorts last; the limit of 500 is cut to the two rows
    // left.
    EXPECT_EQ(names(children(t, root, 2, 500, ChildSort::size)), (std::vector<std::string>{"c", "empty"}));
    EXPECT_EQ(names(children(t, root, 1, 1, ChildSort::size)), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(children(t, root, 4, 500, ChildSort::size).empty());
    EXPECT_TRUE(children(t, root, 99, 500, ChildSort::size).empty());
    EXPECT_TRUE(children(t, root, 0, 0, ChildSort::size).empty());
    EXPECT_TRUE(children(t, id(t, "/r/a"), 0, 500, ChildSort::size).empty());
    EXPECT_TRUE(children(t, id(t, "/r/empty"), 0, 500, ChildSort::name).empty());
    EXPECT_TRUE(children(t, t.node_count(), 0, 500, ChildSort::size).empty());
}

TEST(Children, SortWordsReadInBothForms) {
    struct Case {
        std::string_view text;
        bool ok;
        ChildSort sort;
    };
    // A word may be a plain string or an object with that word as its one key and null as its
    // value; another value, a second key or no key is refused.
    for (const auto& c : std::initializer_list<Case>{{R"("name")", true, ChildSort::name},
                                                     {R"({"name":null})", true, ChildSort::name},
                                                     {R"("modified")", true, ChildSort::modified},
                                                     {R"({"name":1})", false, {}},
                                                     {R"({"name":null,"size":null})", false, {}},
                                                     {R"("byName")", false, {}},
                                                     {R"({})", false, {}},
                                                     {"3", false, {}}}) {
        const auto got = json::decode_text<ChildSort>(c.text);
        EXPECT_EQ(got.has_value(), c.ok) << c.text;
        if (got && c.ok) {
            EXPECT_EQ(*got, c.sort) << c.text;
        }
    }
    EXPECT_EQ(json::encode(TopMode::in_folder), R"("inFolder")");
    EXPECT_EQ(json::decode_text<TopMode>(R"({"folders":null})").value(), TopMode::folders);
}

tree::Tree top_sample() {
    constexpr auto dup = static_cast<std::uint8_t>(tree::NodeFlag::HardlinkDup);
    // Folder sizes add up from below: `b` has 900 bytes, `a` 950 and the package 70. The duplicate
    // link and the synthetic node are larger than any plain file here, so either would lead the
    // files list if it slipped through.
    return build("/r", {dir("a", {dir("b", {file("deep", 900)}), file("a1", 50)}),
                        dir("App.app", {file("bin", 70)}, NodeKind::Package), node("link", NodeKind::Symlink, 60),
                        file("second-link", 950, 0, Category::Other, dup),
                        node("System & unaccounted", NodeKind::Synthetic, 5000), file("tiny", 1)});
}

TEST(TopItems, ModesFindTheirKindsAnywhereBelow) {
    const auto t = top_sample();
    EXPECT_EQ(names(top_items(t, t.root(), TopMode::files, 10)),
              (std::vector<std::string>{"deep", "bin", "link", "a1", "tiny"}));
    // A package ranks among the folders, yet the walk still enters it: `bin` was found above.
    EXPECT_EQ(names(top_items(t, t.root(), TopMode::folders, 10)), (std::vector<std::string>{"a", "b", "App.app"}));
    // inFolder is the children page, synthetic nodes and further hard links included.
    EXPECT_EQ(json::encode(top_items(t, t.root(), TopMode::in_folder, 3)),
              json::encode(children(t, t.root(), 0, 3, ChildSort::size)));
    EXPECT_EQ(top_items(t, t.root(), TopMode::in_folder, 10).front().name, "System & unaccounted");
}

TEST(TopItems, KeepsTheLargestAtTheLimitAndEmptyAnswers) {
    const auto t = build("/r", {file("x", 5), file("y", 3), file("z", 5)});
    // `x` and `z` tie at 5 bytes and both push out `y`, although it comes before `z`.
    EXPECT_EQ(names(top_items(t, t.root(), TopMode::files, 2)), (std::vector<std::string>{"x", "z"}));
    for (const auto mode : {TopMode::in_folder, TopMode::files, TopMode::folders}) {
        EXPECT_TRUE(top_items(t, t.root(), mode, 0).empty());
        EXPECT_TRUE(top_items(t, id(t, "/r/x"), mode, 10).empty());
        EXPECT_TRUE(top_items(t, t.node_count(), mode, 10).empty());
    }
}

TEST(Children, NameOrderOfManyAsciiNamesMatchesThePlainFold) {
    // The cached fold must give the same order as folding each name on its own (ASCII names take the fast path).
    std::vector<Node> kids;
    // 7919 and 2000 share no factor, so the numbers are 0 to 1999 once each, in scrambled order,
    // and no two names fold alike.
    for (int i = 0; i < 2000; ++i) kids.push_back(file((i % 2 ? "File" : "file") + std::to_string(i * 7919 % 2000), 1));
    const auto t = build("/r", kids);
    const auto rows = children(t, t.root(), 0, 5000, ChildSort::name);
    ASSERT_EQ(rows.size(), 2000u);
    // Comparing neighbours is enough, since order between each adjacent pair implies it for the
    // whole list.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        std::string a = rows[i - 1].name, b = rows[i].name;
        for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_LE(a, b) << i;
    }
}

}  // namespace
}  // namespace vusk_core::query
