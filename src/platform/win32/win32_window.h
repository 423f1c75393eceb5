#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "core/app_context.h"
#include "platform/win32/unique_handle.h"
#include "shell/window.h"
#include "shell/window_frame.h"

namespace velkor::win32 {

// The page's own background (page/styles/app.css): the window shows it where the page is not
// yet painted or does not reach.
inline constexpr COLORREF page_background = RGB(0x10, 0x17, 0x2F);

// A top-level window without the system's frame that the system still treats as a framed one:
// it keeps the caption and sizing styles, so the taskbar, Alt-Tab, Aero snap and the system's
// move and resize loops work, while WM_NCCALCSIZE gives the whole window to the page and
// WM_NCHITTEST answers for its edges. Sizes of the description are CSS pixels, scaled by the
// window's DPI.
class Win32ShellWindow final : public shell::Window {
  public:
    // `on_destroyed` runs once the window is gone (closed by the page, the user or the system).
    Win32ShellWindow(const WindowDescription& description, const WindowIcon& icon,
                     std::function<void()> on_destroyed);
    ~Win32ShellWindow() override;
    Win32ShellWindow(const Win32ShellWindow&) = delete;
    Win32ShellWindow& operator=(const Win32ShellWindow&) = delete;

    void show();
    // Destroys the window now (at the end of the program) without reporting it.
    void destroy_quietly();
    // Restores a minimised window and brings it to the front.
    void bring_forward();
    [[nodiscard]] HWND handle() const { return window_.get(); }

    // What the window tells the view inside it.
    struct PageHost {
        // The page's area changed (a resize, a DPI change, minimised: nothing, restored).
        std::function<void(std::optional<shell::Rect>)> placed;
        std::function<void()> moved;
        std::function<void()> focused;
    };
    void host_page(PageHost host);
    // Where the page goes: the client area, less the band along the edges that resizes the
    // window while it can be resized. The view is a window of its own over the client area,
    // and would take the presses that WM_NCHITTEST turns into a resize.
    [[nodiscard]] std::optional<shell::Rect> page_area() const;

    [[nodiscard]] std::string_view label() const override { return label_; }
    void minimize() override;
    void toggle_maximize() override;
    void close() override;
    bool start_dragging() override;
    [[nodiscard]] shell::WindowState state() const override;

  private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void place(const WindowDescription& description);
    void apply_icon(const WindowIcon& icon);
    [[nodiscard]] double scale() const;
    [[nodiscard]] LRESULT hit_test(LPARAM screen_point) const;
    void limit_size(MINMAXINFO& limits) const;
    static void fit_maximised(RECT& client);
    void on_destroy();

    std::string label_;
    bool resizable_;
    bool start_maximised_;
    shell::Size min_size_;  // CSS pixels
    std::function<void()> on_destroyed_;
    PageHost page_host_;
    IconHandle big_icon_;
    IconHandle small_icon_;
    WindowHandle window_;
};

}  // namespace velkor::win32
