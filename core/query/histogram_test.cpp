/*
 * Checks the size histogram on small trees: where the bin edges lie, which bin a size falls into,
 * which nodes are counted, and where the medians land. Each case builds its own tree and reads the
 * result through value(), so no state passes between tests.
 */
#include <vusk_core/query/histogram.hpp>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vusk_base/json/codec.hpp>

#include "tree_fixture.hpp"

namespace vusk_core::query {
namespace {

using namespace fixture;
namespace json = vusk_base::json;

TEST(SizeHistogram, BinsRunOnOneTwoFiveFromAThousandToATrillion) {
    const auto t = build("/r", {});
    const auto h = size_histogram(t, t.root()).value();
    // Nine decades of three edges each, plus the closing trillion.
    ASSERT_EQ(h.bins.size(), 28u);
    EXPECT_EQ(h.bins[0].lo, 0u);
    EXPECT_EQ(h.bins[0].hi, 1000u);
    EXPECT_EQ(h.bins[1].lo, 1000u);
    EXPECT_EQ(h.bins[1].hi, 2000u);
    EXPECT_EQ(h.bins[3].lo, 5000u);
    EXPECT_EQ(h.bins[3].hi, 10'000u);
    EXPECT_EQ(h.bins[27].lo, 500'000'000'000u);
    EXPECT_EQ(h.bins[27].hi, 1'000'000'000'000u);
    EXPECT_EQ(h.files, 0u);
    EXPECT_EQ(h.median_file, 0u);
    EXPECT_EQ(h.median_byte, 0u);
    // Comparing the encoded text pins the field names, their order and the nine category slots.
    EXPECT_EQ(json::encode(h.bins[0]), R"({"lo":0,"hi":1000,"files":0,"bytes":0,"byCategory":[0,0,0,0,0,0,0,0,0]})");
    // Ids run from 0, so the node count is the first id outside the tree.
    EXPECT_EQ(size_histogram(t, t.node_count()).error().kind(), error::Kind::UnknownNode);
}

TEST(SizeHistogram, PlacesFilesByTheEdgesBelowOrAtTheirSize) {
    struct Case {
        std::uint64_t size;
        std::size_t bin;
    };
    // The sizes come in pairs around the edges: 999 and 1,000 must part, as must 1,999 and 2,000.
    // The last two sit on and beyond the final edge and must still land in bin 27.
    for (const auto& c : std::initializer_list<Case>{{0, 0},
                                                     {999, 0},
                                                     {1000, 1},
                                                     {1999, 1},
                                                     {2000, 2},
                                                     {999'999'999'999, 27},
                                                     {1'000'000'000'000, 27},
                                                     {2'000'000'000'000, 27}}) {
        const auto t = build("/r", {file("f", c.size, 0, Category::Audio)});
        const auto h = size_histogram(t, t.root()).value();
        EXPECT_EQ(h.bins[c.bin].files, 1u) << c.size;
        EXPECT_EQ(h.bins[c.bin].bytes, c.size) << c.size;
        EXPECT_EQ(h.bins[c.bin].by_category[3], c.size) << c.size;
    }
}

// Only "a" and "zero" count. The package itself is skipped while the file inside it is not, and an
// empty file still adds to the file count.
TEST(SizeHistogram, CountsOnlyFilesOnceEach) {
    constexpr auto dup = static_cast<std::uint8_t>(tree::NodeFlag::HardlinkDup);
    const auto t = build(
        "/r", {dir("d", {file("a", 1500)}, NodeKind::Package), node("link", NodeKind::Symlink, 5000),
               node("syn", NodeKind::Synthetic, 5000), file("dup", 1500, 0, Category::Other, dup), file("zero", 0)});
    const auto h = size_histogram(t, t.root()).value();
    EXPECT_EQ(h.files, 2u);
    EXPECT_EQ(h.bytes, 1500u);
    EXPECT_EQ(h.bins[0].files, 1u);
    // "dup" has the same size as "a", so counting it would make this 2.
    EXPECT_EQ(h.bins[1].files, 1u);
    EXPECT_EQ(h.bins[1].by_category[8], 1500u);
}

TEST(SizeHistogram, MediansSitGeometricallyInTheirBin) {
    // One file of 1,500 bytes: both medians are 1,000 x sqrt(2).
    const auto one = build("/r", {file("f", 1500)});
    const auto h = size_histogram(one, one.root()).value();
    // With a single file, half of the total is halfway through its bin whether files or bytes are
    // measured, and 1,414.2 rounds down.
    EXPECT_EQ(h.median_file, 1414u);
    EXPECT_EQ(h.median_byte, 1414u);

    // Three files of 10, 10 and 3,000 bytes: the median file is in bin 0 (lo taken as 1), at 0.75 of it:
    // 1000^0.75 = 177.8; the median byte (half of 3,020) is in bin 2 (2,000 to 5,000): before 20,
    // (1510 - 20) / 3000 of the way.
    const auto three = build("/r", {file("a", 10), file("b", 10), file("c", 3000)});
    const auto m = size_histogram(three, three.root()).value();
    // Half of three files is 1.5, and bin 0 holds two, hence 1.5 / 2 = 0.75. The answer is far
    // from the real 10 bytes because the bin keeps no sizes.
    EXPECT_EQ(m.median_file, 178u);
    // The base 2.5 is the bin's upper edge over its lower one, 5,000 / 2,000. llround rounds as
    // the histogram does, giving about 3,150.
    EXPECT_EQ(m.median_byte, static_cast<std::uint64_t>(std::llround(2000 * std::pow(2.5, 1490.0 / 3000))));
}

}  // namespace
}  // namespace vusk_core::query
