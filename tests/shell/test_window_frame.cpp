// The frameless window's geometry: which presses resize, and where the window opens.

#include <gtest/gtest.h>

#include <vector>

#include "shell/window_frame.h"

namespace velkor::shell {
namespace {

struct Press {
    Position point;
    FrameZone zone;
};

TEST(FrameZone, EdgesResizeCornersResizeBothWaysTheRestIsPage) {
    const Size window{1280, 800};
    const std::vector<Press> presses{
        {{640, 400}, FrameZone::page},
        {{0, 400}, FrameZone::left},
        {{4, 400}, FrameZone::left},
        {{5, 400}, FrameZone::page},
        {{1279, 400}, FrameZone::right},
        {{1275, 400}, FrameZone::right},
        {{1274, 400}, FrameZone::page},
        {{640, 0}, FrameZone::top},
        {{640, 4}, FrameZone::top},
        {{640, 5}, FrameZone::page},  // the page's title bar starts right under the band
        {{640, 799}, FrameZone::bottom},
        {{0, 0}, FrameZone::top_left},
        {{15, 0}, FrameZone::top_left},
        {{16, 0}, FrameZone::top},
        {{0, 15}, FrameZone::top_left},
        {{1279, 0}, FrameZone::top_right},
        {{1264, 2}, FrameZone::top_right},
        {{0, 799}, FrameZone::bottom_left},
        {{1279, 799}, FrameZone::bottom_right},
        {{1279, 790}, FrameZone::bottom_right},
        {{10, 10}, FrameZone::page},  // inside the corner's reach but off both bands
        {{-1, 400}, FrameZone::page},
        {{1280, 400}, FrameZone::page},
    };
    for (const auto& press : presses) {
        EXPECT_EQ(frame_zone(window, press.point, 1.0, true), press.zone)
            << press.point.x << "," << press.point.y;
    }
}

TEST(FrameZone, TheBandsGrowWithTheScale) {
    const Size window{2560, 1600};
    EXPECT_EQ(frame_zone(window, {9, 800}, 2.0, true), FrameZone::left);
    EXPECT_EQ(frame_zone(window, {10, 800}, 2.0, true), FrameZone::page);
    EXPECT_EQ(frame_zone(window, {31, 0}, 2.0, true), FrameZone::top_left);
    EXPECT_EQ(frame_zone(window, {32, 0}, 2.0, true), FrameZone::top);
    EXPECT_EQ(frame_zone({1600, 1000}, {5, 500}, 1.25, true), FrameZone::left);
    EXPECT_EQ(frame_zone({1600, 1000}, {6, 500}, 1.25, true), FrameZone::page);
}

TEST(FrameZone, AWindowThatCannotBeResizedNowIsAllPage) {
    for (const Position point : {Position{0, 0}, Position{0, 400}, Position{1279, 799}}) {
        EXPECT_EQ(frame_zone({1280, 800}, point, 1.0, false), FrameZone::page);
    }
}

// The page's view covers exactly what is page: a press the view would take never lands on a
// resize band, and no strip of page is left uncovered.
TEST(PageArea, CoversThePageAndLeavesTheResizeBandsToTheWindow) {
    struct Case {
        Size client;
        double scale;
    };
    for (const Case& c : {Case{{1280, 800}, 1.0}, Case{{2560, 1600}, 2.0}, Case{{1600, 1000}, 1.25},
                          Case{{1225, 813}, 1.5}}) {
        const Rect area = page_area(c.client, c.scale, true);
        const int middle_x = c.client.width / 2;
        const int middle_y = c.client.height / 2;
        EXPECT_EQ(frame_zone(c.client, {area.left, middle_y}, c.scale, true), FrameZone::page);
        EXPECT_EQ(frame_zone(c.client, {area.left - 1, middle_y}, c.scale, true), FrameZone::left);
        EXPECT_EQ(frame_zone(c.client, {area.right - 1, middle_y}, c.scale, true), FrameZone::page);
        EXPECT_EQ(frame_zone(c.client, {area.right, middle_y}, c.scale, true), FrameZone::right);
        EXPECT_EQ(frame_zone(c.client, {middle_x, area.top}, c.scale, true), FrameZone::page);
        EXPECT_EQ(frame_zone(c.client, {middle_x, area.top - 1}, c.scale, true), FrameZone::top);
        EXPECT_EQ(frame_zone(c.client, {middle_x, area.bottom - 1}, c.scale, true),
                  FrameZone::page);
        EXPECT_EQ(frame_zone(c.client, {middle_x, area.bottom}, c.scale, true), FrameZone::bottom);
    }
}

TEST(PageArea, AWindowThatCannotBeResizedNowIsAllPageAndATinyOneNeverNegative) {
    EXPECT_EQ(page_area({1280, 800}, 2.0, false), (Rect{0, 0, 1280, 800}));
    const Rect tiny = page_area({6, 3}, 2.0, true);
    EXPECT_GE(tiny.width(), 0);
    EXPECT_GE(tiny.height(), 0);
}

TEST(WindowPlacement, SizesScaleWithTheDisplayAndTheWindowOpensCentred) {
    EXPECT_EQ(physical_size({1280, 800}, 1.0).width, 1280);
    EXPECT_EQ(physical_size({1280, 800}, 1.5).width, 1920);
    EXPECT_EQ(physical_size({980, 650}, 1.25).height, 813);  // 812.5 rounds up
    EXPECT_EQ(physical_size({980, 650}, 1.75).width, 1715);

    // A work area that starts below a taskbar at the top, on a second monitor.
    EXPECT_EQ(centred({1920, 40, 3840, 1080}, {1280, 800}), (Rect{2240, 160, 3520, 960}));
    // Larger than the area (1366x768 less its taskbar; 150 % of 1280x800 on 1920x1080): made to
    // fit it, never under the taskbar.
    EXPECT_EQ(centred({0, 0, 1366, 728}, {1280, 800}), (Rect{43, 0, 1323, 728}));
    EXPECT_EQ(centred({0, 0, 1920, 1040}, {1920, 1200}), (Rect{0, 0, 1920, 1040}));
}

TEST(WindowFrame, AMaximisedPageFitsItsMonitorAndLeavesAutoHiddenTaskbarsReachable) {
    struct Case {
        const char* name;
        Rect proposed;
        Rect work;
        ScreenEdges auto_hidden;
        Rect expected;
    };
    // The system proposes the monitor's area plus the frame it would have drawn (8 pixels).
    const Case cases[] = {
        {"taskbar shown at the bottom",
         {-8, -8, 1928, 1088},
         {0, 0, 1920, 1040},
         {},
         {0, 0, 1920, 1040}},
        {"auto-hidden at the bottom",
         {-8, -8, 1928, 1088},
         {0, 0, 1920, 1080},
         {.bottom = true},
         {0, 0, 1920, 1078}},
        {"auto-hidden on the left",
         {-8, -8, 1928, 1088},
         {0, 0, 1920, 1080},
         {.left = true},
         {2, 0, 1920, 1080}},
        // Moved to the second monitor while maximised: its own work area, not the first one's.
        {"second monitor",
         {1912, 32, 3848, 1088},
         {1920, 40, 3840, 1080},
         {.top = true},
         {1920, 42, 3840, 1080}},
        {"proposal outside the work area",
         {5000, 0, 6000, 500},
         {0, 0, 1920, 1040},
         {},
         {0, 0, 1920, 1040}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maximised_area(c.proposed, c.work, c.auto_hidden), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velkor::shell
