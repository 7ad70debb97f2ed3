/*
 * Checks the popover's arithmetic and decisions with made-up rects, monitors, clicks and times, so
 * no window or display is needed. Monitors come in through the MonitorAt callback and the time as
 * an argument, which keeps every result fixed. The expected pixels follow from the width, margin
 * and gap constants in the header, so changing one of those means working the placement cases out
 * again.
 */
#include "popover.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vusk_desktop_lib::tray {
namespace {

namespace gtk = quindle_fw::gtk;

// Holds its own copy of the rect and ignores the point asked for, so every lookup lands on this
// monitor.
MonitorAt one_monitor(gtk::MonitorRect monitor) {
    return [monitor](double, double) { return std::optional(monitor); };
}

TEST(PopoverPlacement, CentresUnderTheItemWithinTheMonitorMargins) {
    struct Case {
        const char* what;
        gtk::ItemRect item;
        double scale;
        MonitorAt monitor;
        Placement at;
    };
    const MonitorAt none = [](double, double) { return std::optional<gtk::MonitorRect>{}; };
    // First row: the item's centre is 2000 + 30 pixels, less half of 760, giving x = 1650, and y =
    // 48 + 12 = 60. Right edge: centring gives 1500 + 12 - 190 = 1322, clamped to 1512 - 8 - 380 =
    // 1124. On the second monitor the limits include its origin, 1520 to 3044, so 1822 stands.
    for (const auto& c : std::initializer_list<Case>{
             {"2x display, logical rect", {1000, 0, 30, 24, false}, 2, one_monitor({0, 0, 3024, 1964}), {1650, 60}},
             {"physical rect taken as it is", {2000, 0, 60, 48, true}, 2, one_monitor({0, 0, 3024, 1964}), {1650, 60}},
             {"right edge: 8 points from the edge", {1500, 0, 24, 24, false}, 1, one_monitor({0, 0, 1512, 982}),
              {1124, 30}},
             {"left edge", {0, 0, 24, 24, false}, 1, one_monitor({0, 0, 1512, 982}), {8, 30}},
             {"narrower than the popover: the left margin", {100, 0, 24, 24, false}, 1, one_monitor({0, 0, 300, 600}),
              {8, 30}},
             {"second monitor", {2000, 0, 24, 24, false}, 1, one_monitor({1512, 0, 1920, 1080}), {1822, 30}},
             {"no monitor: centred, unclamped", {0, 0, 24, 24, false}, 1, none, {-178, 30}},
         }) {
        const auto at = place_popover(c.item, c.scale, c.monitor);
        EXPECT_EQ(at.x, c.at.x) << c.what;
        EXPECT_EQ(at.y, c.at.y) << c.what;
    }
}

TEST(PopoverPlacement, AsksForTheMonitorAtTheItemsLogicalCorner) {
    // Starts at -1 so that a callback that is never called fails the checks below.
    double asked_x = -1, asked_y = -1;
    (void)place_popover({2000, 40, 60, 48, true}, 2, [&](double x, double y) {
        asked_x = x;
        asked_y = y;
        return std::optional<gtk::MonitorRect>{};
    });
    // The physical corner 2000, 40 is divided by the scale of 2 before the lookup.
    EXPECT_EQ(asked_x, 1000);
    EXPECT_EQ(asked_y, 20);
}

TEST(PopoverPlacement, PixelsRoundHalfAwayFromZeroAndSaturate) {
    struct Case {
        double value;
        std::int32_t pixel;
    };
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    // 1e12 is far beyond the 32-bit range of about 2.1e9, so it stops at the limit instead of
    // wrapping.
    for (const auto& c : std::initializer_list<Case>{{2.5, 3},
                                                     {-2.5, -3},
                                                     {2.49, 2},
                                                     {1e12, max},
                                                     {-1e12, min},
                                                     {std::numeric_limits<double>::infinity(), max},
                                                     {std::numeric_limits<double>::quiet_NaN(), 0}})
        EXPECT_EQ(to_pixel(c.value), c.pixel) << c.value;
}

TEST(PopoverClicks, OnlyALeftReleaseToggles) {
    struct Case {
        gtk::ClickKind kind;
        gtk::MouseButton button;
        gtk::ButtonState state;
        bool toggles;
    };
    using K = gtk::ClickKind;
    using B = gtk::MouseButton;
    using S = gtk::ButtonState;
    // Each row after the first changes one field of the accepted click, so a failure points to the
    // condition that broke. The rect is left at its default because the decision does not use it.
    for (const auto& c : std::initializer_list<Case>{{K::click, B::left, S::up, true},
                                                     {K::click, B::right, S::up, false},
                                                     {K::click, B::middle, S::up, false},
                                                     {K::click, B::left, S::down, false},
                                                     {K::double_click, B::left, S::up, false},
                                                     {K::enter, B::left, S::up, false}})
        EXPECT_EQ(toggles_popover({c.kind, c.button, c.state, {}}), c.toggles);
}

TEST(PopoverGuard, AClickWithin250msOfAHideDoesNotReopen) {
    using namespace std::chrono_literals;
    // One captured time serves every check, so the test needs no sleeping and cannot drift.
    const auto now = std::chrono::steady_clock::now();
    EXPECT_FALSE(hidden_just_now(std::nullopt, now));
    EXPECT_TRUE(hidden_just_now(now - 100ms, now));
    EXPECT_TRUE(hidden_just_now(now - 249ms, now));
    // The comparison is strict: 249 ms still blocks, exactly 250 ms does not.
    EXPECT_FALSE(hidden_just_now(now - 250ms, now));
    EXPECT_FALSE(hidden_just_now(now - 300ms, now));
}

}  // namespace
}  // namespace vusk_desktop_lib::tray
