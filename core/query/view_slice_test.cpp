#include <vusk_core/query/view_slice.hpp>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree_fixture.hpp"

namespace vusk_core::query {
namespace {

using namespace fixture;

template <class T>
T read_at(const std::vector<std::uint8_t>& buf, std::size_t at) {
    T v{};
    std::memcpy(&v, buf.data() + at, sizeof(T));  // the test host is little-endian, like the format
    return v;
}

std::vector<std::string> names(const ViewSlice& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size(); ++i) out.emplace_back(s.name(i));
    return out;
}

TEST(ViewSlice, RootOutsideTheTreeEncodesAsTheBareHeader) {
    const auto t = build("/r", {file("a", 10)});
    const auto slice = view_slice(t, t.node_count(), 3);
    EXPECT_EQ(slice.size(), 0u);
    const auto buf = slice.encode();
    ASSERT_EQ(buf.size(), 32u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "VSK1");
    EXPECT_EQ(read_at<std::uint16_t>(buf, 4), 1);
    EXPECT_EQ(read_at<std::uint32_t>(buf, 8), 0u);   // count
    EXPECT_EQ(read_at<std::uint32_t>(buf, 12), 0u);  // nameBytes
    EXPECT_EQ(read_at<std::uint32_t>(buf, 16), 0u);  // rootIndex
    for (std::size_t i = 20; i < 32; ++i) EXPECT_EQ(buf[i], 0) << i;
}

TEST(ViewSlice, EncodesColumnsAtEightByteBoundariesWithTheirValues) {
    // Three rows, ten name bytes: "abcd" + "big" + "sml".
    const auto t = build("/t/abcd", {file("big", 700, 5, Category::Video, 1), dir("sml", {file("f", 300, 9)})});
    const auto slice = view_slice(t, t.root(), 1, 0.0);
    ASSERT_EQ(slice.size(), 3u);
    const auto buf = slice.encode();
    ASSERT_EQ(buf.size(), 186u);
    EXPECT_EQ(read_at<std::uint32_t>(buf, 8), 3u);
    EXPECT_EQ(read_at<std::uint32_t>(buf, 12), 10u);

    struct Column {
        std::size_t offset, width;
    };
    // ids, parents, alloc, files, mtime, kind, category, depth, flags, nameOffset, nameLength
    const Column cols[] = {{32, 4},  {48, 4},  {64, 8},  {88, 4},  {104, 4}, {120, 1},
                           {128, 1}, {136, 1}, {144, 1}, {152, 4}, {168, 2}};
    const std::uint32_t big = id(t, "/t/abcd/big"), sml = id(t, "/t/abcd/sml");
    EXPECT_EQ(read_at<std::uint32_t>(buf, cols[0].offset + 4), big);
    EXPECT_EQ(read_at<std::uint32_t>(buf, cols[0].offset + 8), sml);
    EXPECT_EQ(read_at<std::int32_t>(buf, cols[1].offset), -1);
    EXPECT_EQ(read_at<std::int32_t>(buf, cols[1].offset + 8), 0);
    EXPECT_EQ(read_at<double>(buf, cols[2].offset), 1000.0);
    EXPECT_EQ(read_at<double>(buf, cols[2].offset + 16), 300.0);
    EXPECT_EQ(read_at<std::uint32_t>(buf, cols[3].offset + 8), 1u);  // files below sml
    EXPECT_EQ(read_at<std::uint32_t>(buf, cols[4].offset + 4), 5u);
    EXPECT_EQ(buf[cols[5].offset + 2], 1);  // sml is a folder
    EXPECT_EQ(buf[cols[6].offset + 1], 0);  // big is video
    EXPECT_EQ(buf[cols[7].offset + 2], 1);
    EXPECT_EQ(buf[cols[8].offset + 1], 1);  // big is hidden-flagged
    EXPECT_EQ(read_at<std::uint32_t>(buf, cols[9].offset + 8), 7u);
    EXPECT_EQ(read_at<std::uint16_t>(buf, cols[10].offset + 4), 3u);
    EXPECT_EQ(std::string(buf.begin() + 176, buf.end()), "abcdbigsml");
    // Padding between columns is zero.
    for (std::size_t i = 44; i < 48; ++i) EXPECT_EQ(buf[i], 0) << i;
    for (std::size_t i = 174; i < 176; ++i) EXPECT_EQ(buf[i], 0) << i;
}

TEST(ViewSlice, DepthIsClampedToOneThroughTwelve) {
    const auto t = build("/r", {dir("a", {dir("b", {file("c", 10)})})});
    EXPECT_EQ(names(view_slice(t, t.root(), 0, 0.0)), (std::vector<std::string>{"r", "a"}));
    EXPECT_EQ(names(view_slice(t, t.root(), 2, 0.0)), (std::vector<std::string>{"r", "a", "b"}));
    // Thirteen levels deep: depth 200 stops at twelve.
    Node chain = file("leaf", 1);
    for (int i = 12; i >= 1; --i) chain = dir("d" + std::to_string(i), {chain});
    const auto deep = build("/r", {chain});
    const auto slice = view_slice(deep, deep.root(), 200, 0.0);
    EXPECT_EQ(slice.size(), 13u);
    EXPECT_EQ(slice.depth.back(), 12);
}

TEST(ViewSlice, AFileRootIsOneRowWithoutSmallerItems) {
    const auto t = build("/r", {file("a", 10)});
    const auto slice = view_slice(t, id(t, "/r/a"), 5, 0.0);
    ASSERT_EQ(slice.size(), 1u);
    EXPECT_EQ(slice.parents[0], -1);
    EXPECT_EQ(slice.root_index, 0u);
}

TEST(ViewSlice, ThresholdIsAFractionOfTheWholeScan) {
    // Total 1000, min fraction 0.1: 100 bytes is shown, 99 is cut.
    const auto t = build("/r", {file("big", 801), file("edge", 100), file("below", 99)});
    const auto slice = view_slice(t, t.root(), 1, 0.1);
    EXPECT_EQ(names(slice), (std::vector<std::string>{"r", "big", "edge", "1 smaller item"}));
    EXPECT_EQ(slice.alloc.back(), 99.0);

    // Zoomed into a small folder: its children are still measured against the whole scan.
    const auto z = build("/r", {file("huge", 1'000'000), dir("small", {file("x", 400), file("y", 300)})});
    const auto zoom = view_slice(z, id(z, "/r/small"), 3, DEFAULT_MIN_FRACTION);
    EXPECT_EQ(names(zoom), (std::vector<std::string>{"small", "2 smaller items"}));

    // A negative fraction cuts nothing by size.
    EXPECT_EQ(view_slice(t, t.root(), 1, -1.0).size(), 4u);
}

TEST(ViewSlice, BudgetBelowSixteenActsAsSixteenAndSmallerRowsFollowAllNodes) {
    std::vector<Node> kids;
    for (int i = 0; i < 20; ++i) kids.push_back(file("f" + std::to_string(i), 100 + i));
    const auto t = build("/r", kids);
    const auto slice = view_slice(t, t.root(), 1, 0.0, 1);
    ASSERT_EQ(slice.size(), 17u);  // the root, 15 children, one smaller-items row for 5
    const auto last = slice.size() - 1;
    EXPECT_EQ(slice.name(last), "5 smaller items");
    EXPECT_EQ(slice.ids[last], SMALLER_ITEMS);
    EXPECT_EQ(slice.files[last], 5u);
    EXPECT_EQ(slice.alloc[last], 100.0 + 101 + 102 + 103 + 104);
    EXPECT_EQ(slice.kind[last], 4);
    EXPECT_EQ(slice.category[last], 8);
    EXPECT_EQ(slice.depth[last], 1);
    EXPECT_EQ(slice.flags[last], 0);
    EXPECT_EQ(slice.mtime[last], t.scanned_at());
    EXPECT_EQ(slice.parents[last], 0);
}

TEST(ViewSlice, OpensTheLargestPendingFolderFirstAndTheHigherIdOnTies) {
    // a and b hold 50 each; b has the higher id, so its child is shown first.
    const auto t = build("/r", {dir("a", {file("a1", 50)}), dir("b", {file("b1", 50)})});
    const auto slice = view_slice(t, t.root(), 3, 0.0);
    const std::vector<std::string> expected{"r", "a", "b", "b1", "a1"};
    EXPECT_EQ(names(slice), expected);
    EXPECT_EQ(slice.parents[3], 2);
    EXPECT_EQ(slice.parents[4], 1);
}

TEST(ViewSlice, OverBudgetFoldersEachGetOneSmallerRowAndZeroByteCutsNone) {
    // Budget 16: the root's 15 largest children fill it; every folder opened after that is folded whole.
    std::vector<Node> kids;
    for (int i = 0; i < 15; ++i) kids.push_back(dir("d" + std::to_string(i), {file("x", 10), file("y", 10)}));
    kids.push_back(dir("zeros", {file("z1", 0), file("z2", 0)}));
    const auto t = build("/r", kids);
    const auto slice = view_slice(t, t.root(), 2, 0.0, 16);
    std::size_t smaller = 0;
    for (std::size_t i = 0; i < slice.size(); ++i)
        if (slice.ids[i] == SMALLER_ITEMS) {
            ++smaller;
            EXPECT_EQ(slice.name(i), "2 smaller items");
            EXPECT_EQ(slice.depth[i], 2);
        }
    EXPECT_EQ(smaller, 15u);                // one per opened folder with bytes
    EXPECT_EQ(slice.size(), 1u + 15 + 15);  // "zeros" was cut from the root with 0 bytes: no row either
}

TEST(ViewSlice, NamesThatAreNotUtf8ReadAsAQuestionMark) {
    const auto t = build("/r", {file(std::string("bad\xFF"), 10)});
    const auto slice = view_slice(t, t.root(), 1, 0.0);
    ASSERT_EQ(slice.size(), 2u);
    EXPECT_EQ(slice.name(1), "?");
    EXPECT_EQ(slice.name_length[1], 1);
}

}  // namespace
}  // namespace vusk_core::query
