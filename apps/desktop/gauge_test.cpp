#include "gauge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vusk_desktop_lib::tray {
namespace {

std::uint8_t alpha(const GaugeImage& image, int row, int column) {
    return image[static_cast<std::size_t>((row * GAUGE_SIZE + column) * 4 + 3)];
}

TEST(GaugeIcon, DrawsTheRingAlwaysAndThePieClockwiseFromTwelve) {
    const auto empty = gauge_icon(0);
    EXPECT_EQ(alpha(empty, 2, 18), 255);  // the top of the ring
    EXPECT_EQ(alpha(empty, 18, 18), 0);   // the centre, no pie
    const auto half = gauge_icon(0.5);
    for (int column : {20, 24, 28}) {
        EXPECT_EQ(alpha(half, 18, column), 255) << column;           // right half of the inner disc
        EXPECT_EQ(alpha(half, 18, 35 - column), 0) << 35 - column;  // left half
    }
    const auto quarter = gauge_icon(0.25);
    EXPECT_EQ(alpha(quarter, 12, 24), 255);  // between twelve and three
    EXPECT_EQ(alpha(quarter, 24, 24), 0);    // between three and six
    // Only alpha carries the drawing.
    for (std::size_t i = 0; i < half.size(); ++i)
        if (i % 4 != 3) {
            ASSERT_EQ(half[i], 0) << i;
        }
}

TEST(GaugeIcon, ClampsItsFraction) {
    const auto full = gauge_icon(1);
    EXPECT_EQ(alpha(full, 18, 11), 255);
    EXPECT_EQ(alpha(full, 24, 18), 255);
    EXPECT_EQ(gauge_icon(7.5), full);
    EXPECT_EQ(gauge_icon(-0.3), gauge_icon(0));
    EXPECT_EQ(gauge_icon(std::numeric_limits<double>::quiet_NaN()), gauge_icon(0));
    // The ring's edge is anti-aliased: partial coverage gives a partial alpha.
    bool partial = false;
    for (int column = 0; column < GAUGE_SIZE; ++column)
        partial |= alpha(full, 18, column) > 0 && alpha(full, 18, column) < 255;
    EXPECT_TRUE(partial);
}

TEST(TrayFace, TitlesTheFreeBytesAndDrawsTheExactFraction) {
    struct Case {
        std::uint64_t free;
        std::string title;
    };
    // The size text itself is the free-space monitor's; these are the title's own examples.
    for (const auto& c : std::initializer_list<Case>{{999, "999 bytes"}, {9950, "10 KB"}, {999'500, "1.0 MB"}}) {
        vusk_core::tree::VolumeInfo volume;
        volume.total = 10'000'000'000'000'000;
        volume.used = 5;
        volume.free = c.free;
        EXPECT_EQ(face_of(volume).title, c.title) << c.free;
    }
    // 0.5 % used: the face draws that sliver exactly, the refresher a whole 1 %.
    vusk_core::tree::VolumeInfo sliver;
    sliver.total = 1000;
    sliver.used = 5;
    sliver.free = 995;
    EXPECT_EQ(face_of(sliver).image, gauge_icon(0.005));
    EXPECT_NE(face_of(sliver).image, gauge_icon(0.01));
    EXPECT_EQ(used_percent(sliver.used, sliver.total), 1);
}

TEST(TrayFace, AnUnreadableOrEmptyVolumeGivesTheRingAlone) {
    vusk_core::tree::VolumeInfo zero;
    zero.free = 10;
    for (const auto& volume : {std::optional<vusk_core::tree::VolumeInfo>{}, std::optional{zero}}) {
        const auto face = face_of(volume);
        EXPECT_EQ(face.title, "");
        EXPECT_EQ(face.image, gauge_icon(0));
    }
}

TEST(UsedPercent, RoundsHalfAwayFromZeroAndClamps) {
    struct Case {
        std::uint64_t used, total;
        int percent;
    };
    for (const auto& c : std::initializer_list<Case>{{0, 100, 0},
                                                     {4, 1000, 0},
                                                     {5, 1000, 1},
                                                     {994, 1000, 99},
                                                     {995, 1000, 100},
                                                     {1, 0, 100},   // a total of 0 is taken as 1
                                                     {3, 0, 255}}) // clamped
        EXPECT_EQ(used_percent(c.used, c.total), c.percent) << c.used << "/" << c.total;
}

}  // namespace
}  // namespace vusk_desktop_lib::tray
