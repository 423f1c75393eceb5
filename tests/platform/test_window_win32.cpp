// The frameless Win32 window under a real (Wine's) window system: size, minimum size, the edges
// that resize, maximising into the work area, minimise, restore and close.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <vector>

#include "core/app_context.h"
#include "platform/win32/win32_window.h"
#include "platform/win32_test_window.h"
#include "shell/window_frame.h"

namespace velkor::win32 {
namespace {

using testing::pump_messages;
using testing::test_icon;
using testing::velkor_window;

RECT window_rect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

MONITORINFO monitor_of(HWND window) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info;
}

class Win32Window : public ::testing::Test {
  protected:
    Win32Window() {
        window_ =
            std::make_unique<Win32ShellWindow>(description_, test_icon(), [this] { ++closed_; });
        window_->show();
        pump_messages();
        scale_ = GetDpiForWindow(window_->handle()) / 96.0;
    }

    [[nodiscard]] HWND handle() const { return window_->handle(); }

    [[nodiscard]] LRESULT hit(int x, int y) const {
        const RECT rect = window_rect(handle());
        return SendMessageW(handle(), WM_NCHITTEST, 0, MAKELPARAM(rect.left + x, rect.top + y));
    }

    WindowDescription description_ = velkor_window();
    std::unique_ptr<Win32ShellWindow> window_;
    int closed_ = 0;
    double scale_ = 1.0;
};

TEST_F(Win32Window, OpensCentredAt1280By800WithoutAFrameAsAnApplicationWindow) {
    const shell::Size size = shell::physical_size({1280, 800}, scale_);
    const RECT outer = window_rect(handle());
    RECT inner{};
    GetClientRect(handle(), &inner);
    EXPECT_EQ(outer.right - outer.left, size.width);
    EXPECT_EQ(outer.bottom - outer.top, size.height);
    // No frame: the page gets the whole window.
    EXPECT_EQ(inner.right, size.width);
    EXPECT_EQ(inner.bottom, size.height);
    const shell::Rect work{monitor_of(handle()).rcWork.left, monitor_of(handle()).rcWork.top,
                           monitor_of(handle()).rcWork.right, monitor_of(handle()).rcWork.bottom};
    const shell::Rect expected = shell::centred(work, size);
    EXPECT_EQ(outer.left, expected.left);
    EXPECT_EQ(outer.top, expected.top);

    // The caption and sizing styles stay for the taskbar, Alt-Tab, Aero snap and the system's
    // move and resize loops; the taskbar and Alt-Tab show the title and the icon.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(handle(), GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(handle(), GWL_EXSTYLE));
    EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              static_cast<DWORD>(WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_NE(ex_style & WS_EX_APPWINDOW, 0U);
    EXPECT_EQ(ex_style & WS_EX_TOOLWINDOW, 0U);
    EXPECT_EQ(GetWindow(handle(), GW_OWNER), nullptr);
    EXPECT_NE(SendMessageW(handle(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(handle(), WM_GETICON, ICON_SMALL, 0), 0);

    const shell::WindowState state = window_->state();
    EXPECT_EQ(state.title, "Velkor");
    EXPECT_TRUE(state.visible);
    EXPECT_FALSE(state.decorated);
    EXPECT_TRUE(state.resizable);
    EXPECT_EQ(state.inner_size.width, size.width);
    EXPECT_EQ(state.outer_size.height, size.height);
    EXPECT_EQ(state.inner_position.x, state.outer_position.x);
    EXPECT_DOUBLE_EQ(state.scale_factor, scale_);
}

// Larger than its screen (1280x800 at 150 % on 1366x768, say): it is made to fit the work area,
// title bar and all, rather than running under the taskbar or off the screen.
TEST(Win32WindowOnASmallScreen, TheFirstWindowFitsTheWorkArea) {
    WindowDescription description = velkor_window();
    description.width = 4000;
    description.height = 3000;
    Win32ShellWindow window(description, test_icon(), [] {});
    window.show();
    pump_messages();
    const RECT outer = window_rect(window.handle());
    const RECT work = monitor_of(window.handle()).rcWork;
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    EXPECT_LE(outer.right, work.right);
    EXPECT_LE(outer.bottom, work.bottom);
    EXPECT_EQ(outer.bottom - outer.top, work.bottom - work.top);
}

// Where the page does not reach (the resize band, before its first paint), the window shows
// the page's own colour, not a black or white frame.
TEST_F(Win32Window, PaintsThePagesColourWhereThePageIsNot) {
    const auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(handle(), GCLP_HBRBACKGROUND));
    LOGBRUSH paint{};
    ASSERT_NE(GetObjectW(brush, sizeof(paint), &paint), 0);
    EXPECT_EQ(paint.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(paint.lbColor, RGB(0x10, 0x17, 0x2F));
}

TEST_F(Win32Window, CannotBeMadeSmallerThan980By650) {
    MINMAXINFO limits{};
    SendMessageW(handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    const shell::Size minimum = shell::physical_size({980, 650}, scale_);
    EXPECT_EQ(limits.ptMinTrackSize.x, minimum.width);
    EXPECT_EQ(limits.ptMinTrackSize.y, minimum.height);
}

TEST_F(Win32Window, EdgesAndCornersResizeAndTheRestIsThePage) {
    const RECT rect = window_rect(handle());
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int band = shell::physical_length(shell::resize_band, scale_);
    struct Press {
        int x;
        int y;
        LRESULT code;
    };
    const std::vector<Press> presses{
        {width / 2, height / 2, HTCLIENT},
        {width / 2, band, HTCLIENT},  // the page's own title bar, right under the band
        {0, height / 2, HTLEFT},
        {width - 1, height / 2, HTRIGHT},
        {width / 2, 0, HTTOP},
        {width / 2, height - 1, HTBOTTOM},
        {0, 0, HTTOPLEFT},
        {width - 1, 0, HTTOPRIGHT},
        {0, height - 1, HTBOTTOMLEFT},
        {width - 1, height - 1, HTBOTTOMRIGHT},
    };
    for (const auto& press : presses) {
        EXPECT_EQ(hit(press.x, press.y), press.code) << press.x << "," << press.y;
    }
}

TEST_F(Win32Window, MaximisesIntoTheWorkAreaAndRestoresToWhereItWas) {
    const RECT before = window_rect(handle());
    window_->toggle_maximize();
    pump_messages();
    ASSERT_TRUE(window_->state().maximized);
    const RECT work = monitor_of(handle()).rcWork;
    RECT inner{};
    GetClientRect(handle(), &inner);
    POINT origin{};
    ClientToScreen(handle(), &origin);
    // What the page gets is exactly the work area: nothing past the monitor, nothing under a
    // taskbar.
    EXPECT_EQ(origin.x, work.left);
    EXPECT_EQ(origin.y, work.top);
    EXPECT_EQ(inner.right, work.right - work.left);
    EXPECT_EQ(inner.bottom, work.bottom - work.top);
    // Maximised, no edge resizes.
    EXPECT_EQ(hit(0, 0), HTCLIENT);
    EXPECT_EQ(hit(inner.right - 1, inner.bottom - 1), HTCLIENT);

    window_->toggle_maximize();
    pump_messages();
    EXPECT_FALSE(window_->state().maximized);
    const RECT after = window_rect(handle());
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
}

// A taskbar at the bottom of the monitor, as the system reports it: the work area shrinks.
class ShrunkWorkArea {
  public:
    explicit ShrunkWorkArea(int taskbar_height) {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &saved_, 0);
        RECT smaller = saved_;
        smaller.bottom -= taskbar_height;
        applied_ = SystemParametersInfoW(SPI_SETWORKAREA, 0, &smaller, 0) != FALSE;
    }
    ~ShrunkWorkArea() { SystemParametersInfoW(SPI_SETWORKAREA, 0, &saved_, 0); }
    ShrunkWorkArea(const ShrunkWorkArea&) = delete;
    ShrunkWorkArea& operator=(const ShrunkWorkArea&) = delete;
    [[nodiscard]] bool applied() const { return applied_; }

  private:
    RECT saved_{};
    bool applied_ = false;
};

TEST_F(Win32Window, MaximisedItNeverGoesUnderTheTaskbar) {
    const ShrunkWorkArea taskbar(48);
    ASSERT_TRUE(taskbar.applied());
    const MONITORINFO monitor = monitor_of(handle());
    if (monitor.rcWork.bottom != monitor.rcMonitor.bottom - 48 && testing::under_wine()) {
        GTEST_SKIP() << "Wine keeps the monitor's work area as it was (SPI_SETWORKAREA is not "
                        "passed on to GetMonitorInfo)";
    }
    ASSERT_EQ(monitor.rcWork.bottom, monitor.rcMonitor.bottom - 48);
    window_->toggle_maximize();
    pump_messages();
    const RECT maximised = window_rect(handle());
    EXPECT_EQ(maximised.bottom, monitor.rcWork.bottom);
    EXPECT_EQ(maximised.top, monitor.rcWork.top);
    EXPECT_EQ(maximised.right - maximised.left, monitor.rcWork.right - monitor.rcWork.left);
}

TEST_F(Win32Window, MinimisesAndComesBackForward) {
    const RECT before = window_rect(handle());
    window_->minimize();
    pump_messages();
    EXPECT_TRUE(window_->state().minimized);
    window_->bring_forward();
    pump_messages();
    EXPECT_FALSE(window_->state().minimized);
    EXPECT_TRUE(window_->state().visible);
    const RECT after = window_rect(handle());
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.bottom, before.bottom);
}

TEST_F(Win32Window, ClosingReportsOnceAndQuietDestructionNever) {
    window_->close();
    EXPECT_EQ(closed_, 0) << "a close request is a message, handled by the loop";
    pump_messages();
    EXPECT_EQ(closed_, 1);
    EXPECT_EQ(window_->handle(), nullptr);
    EXPECT_FALSE(window_->state().visible);
    window_->close();
    window_.reset();
    EXPECT_EQ(closed_, 1);

    int quiet = 0;
    {
        Win32ShellWindow other(description_, test_icon(), [&quiet] { ++quiet; });
        other.show();
        pump_messages();
        other.destroy_quietly();
        pump_messages();
    }
    EXPECT_EQ(quiet, 0);
}

TEST_F(Win32Window, DraggingNeedsAPressedButton) {
    // No button is down in a test: a press already released cannot start a move.
    EXPECT_FALSE(window_->start_dragging());
}

}  // namespace
}  // namespace velkor::win32
