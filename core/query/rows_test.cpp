/*
 * Checks the queries that describe single nodes: rows, inspector details, labels, ancestor chains
 * and the translation between ids and paths. The trees come from the shared fixture, and the
 * expected numbers are worked out by hand from the sizes given there. Where whole JSON text is
 * compared, a renamed, added or reordered key fails just as a wrong value does. Ids that name no
 * node are tried as well: they give no details, an UnknownNode error or, in a list, no row.
 */
#include <vusk_core/query/rows.hpp>

#include <string>

#include <gtest/gtest.h>

#include <vusk_base/json/codec.hpp>

#include "tree_fixture.hpp"

namespace vusk_core::query {
namespace {

using namespace fixture;
namespace json = vusk_base::json;

// Ids follow the fixture's breadth-first push: 0 root, 1 docs, 2 pic.jpg, 3 link, 4 empty, 5
// x.pdf, 6 y.jpg. The sizes add up to 600 + 200 + 200 = 1000, so docs with 800 has a share of 0.8.
// Tests below spell out these ids and ratios, so adding or moving an entry changes what they must
// expect.
tree::Tree sample() {
    return build("/Users/a/",
                 {dir("docs", {file("x.pdf", 600, 50, Category::Document), file("y.jpg", 200, 60, Category::Image)}),
                  file("pic.jpg", 200, 70, Category::Image), node("link", NodeKind::Symlink, 0, 80), dir("empty", {})});
}

TEST(NodeRow, WritesEveryKeyInOrder) {
    const auto t = sample();
    // topCats runs from the category with the most bytes down: 4 (Document) holds 600, 1 (Image)
    // holds 200, and 8 (Other) fills the slot left over.
    EXPECT_EQ(json::encode(node_row(t, id(t, "/Users/a/docs"))),
              R"({"id":1,"name":"docs","path":"/Users/a/docs","kind":1,"category":4,"alloc":800,"files":2,"dirs":0,)"
              R"("mtime":0,"flags":0,"share":0.8,"topCats":[4,1,8],"hasChildren":true})");
    const auto root = node_row(t, t.root());
    EXPECT_EQ(root.share, 1.0);
    EXPECT_EQ(root.path, "/Users/a");
}

// A floating-point 0 / 0 would be NaN, which never equals 0.0, so a scan without bytes needs its
// own answer.
TEST(NodeRow, ShareIsZeroWhenTheScanHoldsNoBytes) {
    const auto t = build("/r", {file("a", 0)});
    EXPECT_EQ(node_row(t, t.root()).share, 0.0);
    EXPECT_EQ(node_row(t, id(t, "/r/a")).share, 0.0);
}

TEST(NodeDetails, WritesTheInspectorRecord) {
    const auto t = sample();
    const auto d = node_details(t, id(t, "/Users/a/docs/y.jpg"));
    ASSERT_TRUE(d);
    // The two ratios have different bases: share is 200 / 1000 of the scan, ofParent is 200 / 800
    // of docs.
    EXPECT_EQ(json::encode(*d),
              R"({"row":{"id":6,"name":"y.jpg","path":"/Users/a/docs/y.jpg","kind":0,"category":1,"alloc":200,)"
              R"("files":0,"dirs":0,"mtime":60,"flags":0,"share":0.2,"topCats":[8,8,8],"hasChildren":false},)"
              R"("logical":200,"compressed":0,"ofParent":0.25,"ctime":60,"parent":1,"largest":[],)"
              R"("kindLabel":"Images","unreadable":false})");
}

TEST(NodeDetails, TopNodeAndFolderFacts) {
    const auto t = sample();
    const auto root = node_details(t, t.root());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->of_parent, 1.0);
    EXPECT_FALSE(root->parent);
    EXPECT_EQ(root->kind_label, "Folder");
    ASSERT_EQ(root->largest.size(), 4u);  // largest first, the lower id among equals
    EXPECT_EQ(root->largest[0].name, "docs");
    EXPECT_EQ(root->largest[1].name, "pic.jpg");
    EXPECT_NE(json::encode(*root).find(R"("parent":null)"), std::string::npos);

    // node_count() is one past the last id, the smallest id that names no node.
    EXPECT_FALSE(node_details(t, t.node_count()));

    const auto zero = build("/r", {dir("z", {file("a", 0)})});
    EXPECT_EQ(node_details(zero, id(zero, "/r/z/a"))->of_parent, 0.0);
}

TEST(NodeDetails, LargestHoldsAtMostEightChildren) {
    std::vector<Node> kids;
    // Sizes run from 10 (f0) to 21 (f11), so the eight largest end at f4 with 14.
    for (int i = 0; i < 12; ++i) kids.push_back(file("f" + std::to_string(i), 10 + i));
    const auto t = build("/r", kids);
    const auto d = node_details(t, t.root());
    ASSERT_EQ(d->largest.size(), 8u);
    EXPECT_EQ(d->largest[0].name, "f11");
    EXPECT_EQ(d->largest[7].name, "f4");
}

TEST(NodeDetails, RemovedItemsAreNoLongerDescribed) {
    auto t = sample();
    // The ids are taken before the removal because the fixture's id() fails the test for a path it
    // cannot find.
    const auto docs = id(t, "/Users/a/docs");
    const auto inside = id(t, "/Users/a/docs/x.pdf");
    const auto pic = id(t, "/Users/a/pic.jpg");
    ASSERT_GT(t.remove_subtree(docs), 0u);
    ASSERT_GT(t.remove_subtree(pic), 0u);
    EXPECT_FALSE(node_details(t, docs));
    EXPECT_FALSE(node_details(t, inside));  // gone with its folder
    EXPECT_FALSE(node_details(t, pic));
    const auto root = node_details(t, t.root());
    ASSERT_TRUE(root);
    for (const auto& row : root->largest) EXPECT_TRUE(row.name != "docs" && row.name != "pic.jpg") << row.name;
}

// The category matters for files alone: a Dir marked Video is still "Folder". The cast 9 matches
// none of the kinds listed here and must still get a label.
TEST(KindLabel, ByKindAndForFilesByCategory) {
    struct Case {
        NodeKind kind;
        Category category;
        std::string_view label;
    };
    for (const auto& c : std::initializer_list<Case>{{NodeKind::File, Category::Image, "Images"},
                                                     {NodeKind::File, Category::Other, "Other"},
                                                     {NodeKind::File, Category::Archive, "Archives"},
                                                     {NodeKind::Dir, Category::Video, "Folder"},
                                                     {NodeKind::Package, Category::Apps, "Package"},
                                                     {NodeKind::Symlink, Category::Other, "Alias"},
                                                     {NodeKind::Synthetic, Category::System, "Summary"},
                                                     {static_cast<NodeKind>(9), Category::Other, "Summary"}})
        EXPECT_EQ(kind_label(c.kind, c.category), c.label) << static_cast<int>(c.kind);
}

TEST(Ancestors, RunFromTheTopNodeDownToTheNode) {
    const auto t = build("/r", {dir("a", {dir("b", {file("c", 1)})})});
    const auto rows = ancestors(t, id(t, "/r/a/b/c"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0].id, t.root());
    EXPECT_EQ((*rows)[3].name, "c");
    EXPECT_EQ(ancestors(t, t.root())->size(), 1u);
    ASSERT_FALSE(ancestors(t, t.node_count()));
    EXPECT_EQ(ancestors(t, t.node_count()).error().kind(), error::Kind::UnknownNode);

    // 99 names no node and is skipped without an error; the others keep the caller's order, 3
    // before 0.
    const std::uint32_t ids[] = {3, 99, 0};
    const auto some = ancestors_rows(t, ids);
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0].id, 3u);
    EXPECT_EQ(some[1].id, 0u);
}

TEST(Paths, BothWaysAndNullOutsideTheScan) {
    const auto t = sample();
    EXPECT_EQ(path_of(t, id(t, "/Users/a/pic.jpg")).value(), "/Users/a/pic.jpg");
    EXPECT_EQ(path_of(t, t.node_count()).error().kind(), error::Kind::UnknownNode);
    EXPECT_EQ(id_of_path(t, "/Users/a/docs/"), id(t, "/Users/a/docs"));
    EXPECT_EQ(id_of_path(t, "/Users/b"), std::nullopt);
    EXPECT_EQ(json::encode(id_of_path(t, "/elsewhere")), "null");
}

TEST(NodeRow, NameThatIsNotUtf8ReadsAsAQuestionMark) {
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The whole name turns
    // into one "?", although 0x28 alone would be a valid "(".
    const auto t = build("/r", {file(std::string("\xC3\x28"), 5)});
    const auto row = node_row(t, 1);
    EXPECT_EQ(row.name, "?");
    EXPECT_EQ(row.path, "/r/?");
}

}  // namespace
}  // namespace vusk_core::query
