/*
 * Computes the geometry of a frameless window in physical pixels. Lengths given in CSS pixels are
 * scaled and rounded by physical_length. With those lengths, frame_zone sorts a point into the
 * page or a resize edge or corner, and page_area insets the client area by the same band. centred
 * fits a window inside a work area, and maximised_area clips the system's proposed maximised
 * rectangle to the work area.
 */
#include "shell/window_frame.h"

#include <algorithm>
#include <cmath>

namespace velkor::shell {

// std::lround rounds halves away from zero: at scale 1.5 the band of 5 becomes 8 and the corner
// reach of 16 becomes 24, and at 1.25 the band becomes 6.
int physical_length(int css_pixels, double scale) {
    return static_cast<int>(std::lround(css_pixels * scale));
}

Size physical_size(Size css_size, double scale) {
    return {physical_length(css_size.width, scale), physical_length(css_size.height, scale)};
}

FrameZone frame_zone(Size window, Position point, double scale, bool resizable) {
    // Points outside the window are treated as page, so only points inside a resizable window can
    // resize it.
    if (!resizable || point.x < 0 || point.y < 0 || point.x >= window.width ||
        point.y >= window.height) {
        return FrameZone::page;
    }
    const int band = physical_length(resize_band, scale);
    const int reach = physical_length(corner_reach, scale);
    const bool left = point.x < band;
    const bool right = point.x >= window.width - band;
    const bool top = point.y < band;
    const bool bottom = point.y >= window.height - band;
    // Near a corner, either edge's band resizes both ways.
    const bool near_left = point.x < reach;
    const bool near_right = point.x >= window.width - reach;
    const bool near_top = point.y < reach;
    const bool near_bottom = point.y >= window.height - reach;
    // Corners are tested before single edges, so a point in both a band and a corner's reach
    // resizes diagonally. At scale 1.5 in an 800x600 window, (3, 20) is in the left band and
    // within 24 of the top, so it is top_left, while (3, 30) is only left.
    if ((top && near_left) || (left && near_top)) {
        return FrameZone::top_left;
    }
    if ((top && near_right) || (right && near_top)) {
        return FrameZone::top_right;
    }
    if ((bottom && near_left) || (left && near_bottom)) {
        return FrameZone::bottom_left;
    }
    if ((bottom && near_right) || (right && near_bottom)) {
        return FrameZone::bottom_right;
    }
    if (left) {
        return FrameZone::left;
    }
    if (right) {
        return FrameZone::right;
    }
    if (top) {
        return FrameZone::top;
    }
    return bottom ? FrameZone::bottom : FrameZone::page;
}

// At scale 1 an 800x600 client gives {5, 5, 795, 595}. A 6x4 client caps the band at min(5, 2) = 2
// and gives {2, 2, 4, 2}, which has zero height.
Rect page_area(Size client, double scale, bool resizable) {
    if (!resizable) {
        return {0, 0, client.width, client.height};
    }
    // A client area too small for two bands still gets an empty page, never a negative one.
    const int band =
        std::min(physical_length(resize_band, scale), std::min(client.width, client.height) / 2);
    return {band, band, client.width - band, client.height - band};
}

// A size larger than the area is first cut to the area. An 800x600 window in {0, 0, 1920, 1040}
// lands at left 560, top 220.
Rect centred(Rect area, Size size) {
    const int width = std::min(size.width, area.width());
    const int height = std::min(size.height, area.height());
    const int left = area.left + (area.width() - width) / 2;
    const int top = area.top + (area.height() - height) / 2;
    return {left, top, left + width, top + height};
}

// Intersects the two rectangles. If the intersection is empty, the whole work area is used
// instead, and the strips are taken off only after that step.
Rect maximised_area(Rect proposed, Rect work, ScreenEdges auto_hidden) {
    Rect area{std::max(proposed.left, work.left), std::max(proposed.top, work.top),
              std::min(proposed.right, work.right), std::min(proposed.bottom, work.bottom)};
    if (area.width() <= 0 || area.height() <= 0) {
        area = work;
    }
    area.left += auto_hidden.left ? auto_hide_strip : 0;
    area.top += auto_hidden.top ? auto_hide_strip : 0;
    area.right -= auto_hidden.right ? auto_hide_strip : 0;
    area.bottom -= auto_hidden.bottom ? auto_hide_strip : 0;
    return area;
}

}  // namespace velkor::shell
