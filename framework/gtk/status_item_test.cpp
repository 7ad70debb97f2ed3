#include <quindle_fw/gtk/status_item.hpp>

#include <gtest/gtest.h>

namespace quindle_fw::gtk {
namespace {

TEST(StatusPixmap, IsArgbInNetworkOrderAndInksATemplate) {
    const ItemIcon icon{2, 1, {10, 20, 30, 0, 40, 50, 60, 200}};
    EXPECT_EQ(to_pixmap(icon, false), (std::vector<std::uint8_t>{0, 10, 20, 30, 200, 40, 50, 60}));
    // A template keeps only its alpha; the colour is the panel's ink.
    EXPECT_EQ(to_pixmap(icon, true), (std::vector<std::uint8_t>{0, 0xFF, 0xFF, 0xFF, 200, 0xFF, 0xFF, 0xFF}));
    // Bytes that do not match the size give no pixmap rather than a torn one.
    EXPECT_TRUE(to_pixmap(ItemIcon{2, 2, {1, 2, 3, 4}}, false).empty());
}

TEST(StatusClickBox, CentresTwentyFourLogicalPointsOnTheClick) {
    struct Case {
        int x, y;
        double scale;
        ItemRect box;
    };
    for (const auto& c : std::initializer_list<Case>{{100, 10, 1.0, {88, -2, 24, 24, true}},
                                                     {2000, 24, 2.0, {1976, 0, 48, 48, true}}}) {
        const auto box = click_box(c.x, c.y, c.scale);
        EXPECT_EQ(box.x, c.box.x);
        EXPECT_EQ(box.y, c.box.y);
        EXPECT_EQ(box.width, c.box.width);
        EXPECT_EQ(box.height, c.box.height);
        EXPECT_TRUE(box.physical);
    }
}

}  // namespace
}  // namespace quindle_fw::gtk
