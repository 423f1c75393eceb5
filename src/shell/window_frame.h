#pragma once

#include "shell/window.h"

// The geometry of a window without the system's frame, in physical pixels, for a back end that
// draws no frame and answers the system's questions about it itself (Win32's WM_NCHITTEST,
// WM_GETMINMAXINFO).
namespace velkor::shell {

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    [[nodiscard]] int width() const { return right - left; }
    [[nodiscard]] int height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Where a press in the window lands: on the page, or on an edge or corner that resizes.
enum class FrameZone {
    page,
    left,
    right,
    top,
    bottom,
    top_left,
    top_right,
    bottom_left,
    bottom_right
};

// How far in from an edge a press resizes, and how far along an edge from a corner it resizes
// diagonally, in CSS pixels.
inline constexpr int resize_band = 5;
inline constexpr int corner_reach = 16;

// A length in CSS pixels at `scale` (the display's pixels per CSS pixel), rounded.
int physical_length(int css_pixels, double scale);
Size physical_size(Size css_size, double scale);

// The zone under `point`, given relative to the window's top left corner. A window that cannot
// be resized now (a fixed or a maximised one) is all page.
FrameZone frame_zone(Size window, Position point, double scale, bool resizable);

// The part of a client area of `client` size the page covers: all of it, or, while the window
// can be resized, all but the resize band along each edge, which is left to the window itself.
Rect page_area(Size client, double scale, bool resizable);

// A window of `size` centred in `area` (the monitor's work area), made smaller where it is
// larger than the area: all of it stays on the screen, clear of the taskbar.
Rect centred(Rect area, Size size);

// The edges of a monitor where a taskbar hides itself until the pointer reaches that edge.
struct ScreenEdges {
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
};

// How much of an auto-hidden taskbar's edge a maximised window leaves free, in physical pixels:
// the pointer there reaches the taskbar's window, not ours, and brings it up.
inline constexpr int auto_hide_strip = 2;

// Where a maximised window's page goes: the system's proposed rectangle (which reaches past the
// monitor by the frame it would have had) within the work area of the monitor it is on, less the
// strip along each auto-hidden taskbar's edge.
Rect maximised_area(Rect proposed, Rect work, ScreenEdges auto_hidden);

}  // namespace velkor::shell
