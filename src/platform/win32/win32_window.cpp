#include "platform/win32/win32_window.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/utf16.h"
#include "shell/window_frame.h"

namespace velkor::win32 {

namespace {

// The installer finds a running Velkor by this class to ask it to close.
constexpr const wchar_t* window_class_name = VELKOR_WINDOW_CLASS;
constexpr double css_dpi = 96.0;
// The application icon of the executable's resources, when it has one.
constexpr WORD resource_icon_id = 1;

void register_window_class(WNDPROC procedure) {
    static const bool registered = [procedure] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(resource_icon_id));
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The page's own background, from the first frame on and in the resize band along the
        // edges, which the page does not cover. Held for the life of the process, as the class.
        window_class.hbrBackground = CreateSolidBrush(page_background);
        window_class.lpszClassName = window_class_name;
        return RegisterClassExW(&window_class) != 0;
    }();
    if (!registered) {
        throw std::runtime_error("cannot register the window class");
    }
}

LRESULT hit_code(shell::FrameZone zone) {
    switch (zone) {
        case shell::FrameZone::left:
            return HTLEFT;
        case shell::FrameZone::right:
            return HTRIGHT;
        case shell::FrameZone::top:
            return HTTOP;
        case shell::FrameZone::bottom:
            return HTBOTTOM;
        case shell::FrameZone::top_left:
            return HTTOPLEFT;
        case shell::FrameZone::top_right:
            return HTTOPRIGHT;
        case shell::FrameZone::bottom_left:
            return HTBOTTOMLEFT;
        case shell::FrameZone::bottom_right:
            return HTBOTTOMRIGHT;
        case shell::FrameZone::page:
            break;
    }
    return HTCLIENT;
}

shell::Rect rect_of(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

MONITORINFO monitor_info(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    return info;
}

MONITORINFO monitor_of(HWND window) {
    return monitor_info(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

// The edges of the monitor at `screen` where a taskbar hides itself.
shell::ScreenEdges auto_hidden_edges(const RECT& screen) {
    shell::ScreenEdges edges;
    APPBARDATA state{};
    state.cbSize = sizeof(state);
    if ((SHAppBarMessage(ABM_GETSTATE, &state) & ABS_AUTOHIDE) == 0) {
        return edges;
    }
    const auto hidden_at = [&screen](UINT edge) {
        APPBARDATA bar{};
        bar.cbSize = sizeof(bar);
        bar.uEdge = edge;
        bar.rc = screen;
        return SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &bar) != 0;
    };
    edges.left = hidden_at(ABE_LEFT);
    edges.top = hidden_at(ABE_TOP);
    edges.right = hidden_at(ABE_RIGHT);
    edges.bottom = hidden_at(ABE_BOTTOM);
    return edges;
}

// A 32-bit icon of the RGBA pixels (rows top to bottom): a colour bitmap with alpha and an
// empty mask, as CreateIconIndirect takes them.
HICON icon_from_pixels(const WindowIcon& icon) {
    const auto expected = static_cast<std::size_t>(icon.width) * icon.height * 4;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected) {
        return nullptr;
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = icon.width;
    header.bV5Height = -icon.height;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    const HDC screen = GetDC(nullptr);
    GdiObject colour(CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    if (!colour || bits == nullptr) {
        return nullptr;
    }
    auto* pixels = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < expected; i += 4) {
        pixels[i] = icon.rgba[i + 2];
        pixels[i + 1] = icon.rgba[i + 1];
        pixels[i + 2] = icon.rgba[i];
        pixels[i + 3] = icon.rgba[i + 3];
    }
    GdiObject mask(CreateBitmap(icon.width, icon.height, 1, 1, nullptr));
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = static_cast<HBITMAP>(mask.get());
    info.hbmColor = static_cast<HBITMAP>(colour.get());
    return CreateIconIndirect(&info);
}

}  // namespace

Win32ShellWindow::Win32ShellWindow(const WindowDescription& description, const WindowIcon& icon,
                                   std::function<void()> on_destroyed)
    : label_(description.label),
      resizable_(description.resizable),
      start_maximised_(description.maximized),
      min_size_{description.min_width, description.min_height} {
    register_window_class(window_procedure);
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!description.maximizable || !description.resizable) {
        style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    }
    if (!description.minimizable) {
        style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    }
    const std::wstring title = platform::widen(description.title);
    // WS_EX_APPWINDOW: a button on the taskbar and a place in Alt-Tab, with the icon and title.
    // The window procedure takes the handle over from WM_NCCREATE on.
    const HWND window = CreateWindowExW(WS_EX_APPWINDOW, window_class_name, title.c_str(), style,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                        nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) {
        throw std::runtime_error("cannot create the window (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    on_destroyed_ = std::move(on_destroyed);
    apply_icon(icon);
    place(description);
}

Win32ShellWindow::~Win32ShellWindow() { destroy_quietly(); }

void Win32ShellWindow::place(const WindowDescription& description) {
    const double factor = scale();
    const shell::Size size = shell::physical_size({description.width, description.height}, factor);
    shell::Rect rect{0, 0, size.width, size.height};
    if (description.x && description.y) {
        rect = {*description.x, *description.y, *description.x + size.width,
                *description.y + size.height};
    } else {
        rect = shell::centred(rect_of(monitor_of(window_.get()).rcWork), size);
    }
    // SWP_FRAMECHANGED: the system asks WM_NCCALCSIZE again, and the frame goes.
    SetWindowPos(window_.get(), nullptr, rect.left, rect.top, rect.width(), rect.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void Win32ShellWindow::apply_icon(const WindowIcon& icon) {
    big_icon_.reset(icon_from_pixels(icon));
    if (!big_icon_) {
        return;
    }
    // Windows scales the one image for the title of Alt-Tab and the taskbar's button.
    small_icon_.reset(CopyIcon(big_icon_.get()));
    SendMessageW(window_.get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
    SendMessageW(window_.get(), WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(small_icon_.get()));
}

double Win32ShellWindow::scale() const {
    const UINT dpi = window_ ? GetDpiForWindow(window_.get()) : 0;
    return dpi == 0 ? 1.0 : dpi / css_dpi;
}

void Win32ShellWindow::show() {
    if (window_) {
        ShowWindow(window_.get(), start_maximised_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        UpdateWindow(window_.get());
    }
}

void Win32ShellWindow::destroy_quietly() {
    on_destroyed_ = nullptr;
    window_.reset();
}

void Win32ShellWindow::bring_forward() {
    if (!window_) {
        return;
    }
    if (IsIconic(window_.get()) != FALSE) {
        ShowWindow(window_.get(), SW_RESTORE);
    }
    SetForegroundWindow(window_.get());
}

void Win32ShellWindow::minimize() {
    if (window_) {
        ShowWindow(window_.get(), SW_MINIMIZE);
    }
}

void Win32ShellWindow::toggle_maximize() {
    if (window_) {
        ShowWindow(window_.get(), IsZoomed(window_.get()) != FALSE ? SW_RESTORE : SW_MAXIMIZE);
    }
}

void Win32ShellWindow::close() {
    // As the system's close button: WM_CLOSE, then the window goes and reports it.
    if (window_) {
        PostMessageW(window_.get(), WM_CLOSE, 0, 0);
    }
}

bool Win32ShellWindow::start_dragging() {
    // The system's move loop follows the button for as long as it stays down: a press that has
    // been released already cannot start a move.
    const int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
    if (!window_ || (GetAsyncKeyState(button) & 0x8000) == 0) {
        return false;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    // The page (the web view's window) holds the pointer; the caption takes it from here, as a
    // press on a system title bar would, with Aero snap. Posted: the command answers first.
    ReleaseCapture();
    PostMessageW(window_.get(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
    return true;
}

shell::WindowState Win32ShellWindow::state() const {
    shell::WindowState state;
    if (!window_) {
        return state;
    }
    const HWND window = window_.get();
    state.maximized = IsZoomed(window) != FALSE;
    state.minimized = IsIconic(window) != FALSE;
    state.focused = GetForegroundWindow() == window;
    state.visible = IsWindowVisible(window) != FALSE;
    state.decorated = false;
    state.resizable = resizable_;
    RECT outer{};
    GetWindowRect(window, &outer);
    RECT inner{};
    GetClientRect(window, &inner);
    POINT origin{};
    ClientToScreen(window, &origin);
    state.inner_size = {inner.right - inner.left, inner.bottom - inner.top};
    state.outer_size = {outer.right - outer.left, outer.bottom - outer.top};
    state.inner_position = {origin.x, origin.y};
    state.outer_position = {outer.left, outer.top};
    state.scale_factor = scale();
    std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(
        GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    state.title = platform::narrow(title);
    return state;
}

LRESULT Win32ShellWindow::hit_test(LPARAM screen_point) const {
    RECT outer{};
    GetWindowRect(window_.get(), &outer);
    const shell::Position point{GET_X_LPARAM(screen_point) - outer.left,
                                GET_Y_LPARAM(screen_point) - outer.top};
    const bool resizable_now = resizable_ && IsZoomed(window_.get()) == FALSE;
    return hit_code(shell::frame_zone({outer.right - outer.left, outer.bottom - outer.top}, point,
                                      scale(), resizable_now));
}

void Win32ShellWindow::limit_size(MINMAXINFO& limits) const {
    const double factor = scale();
    const shell::Size minimum = shell::physical_size(min_size_, factor);
    // Maximised, the window covers the monitor's work area: never the taskbar. Nor does the
    // smallest window on a small screen at a large scale (1366x768 at 125 %).
    const MONITORINFO monitor = monitor_of(window_.get());
    limits.ptMinTrackSize = {
        std::min<LONG>(minimum.width, monitor.rcWork.right - monitor.rcWork.left),
        std::min<LONG>(minimum.height, monitor.rcWork.bottom - monitor.rcWork.top)};
    limits.ptMaxPosition = {monitor.rcWork.left - monitor.rcMonitor.left,
                            monitor.rcWork.top - monitor.rcMonitor.top};
    limits.ptMaxSize = {monitor.rcWork.right - monitor.rcWork.left,
                        monitor.rcWork.bottom - monitor.rcWork.top};
}

void Win32ShellWindow::fit_maximised(RECT& client) {
    // A maximised framed window reaches past the monitor by its frame; the page must not. The
    // monitor is the one of the proposed place: maximising onto another monitor, or a DPI
    // change, proposes a rectangle there while the window is still on the old one.
    const MONITORINFO monitor = monitor_info(MonitorFromRect(&client, MONITOR_DEFAULTTONEAREST));
    const shell::Rect area = shell::maximised_area(rect_of(client), rect_of(monitor.rcWork),
                                                   auto_hidden_edges(monitor.rcMonitor));
    client = RECT{area.left, area.top, area.right, area.bottom};
}

void Win32ShellWindow::host_page(PageHost host) {
    page_host_ = std::move(host);
    if (page_host_.placed) {
        page_host_.placed(page_area());
    }
}

std::optional<shell::Rect> Win32ShellWindow::page_area() const {
    if (!window_ || IsIconic(window_.get()) != FALSE) {
        return std::nullopt;
    }
    RECT client{};
    GetClientRect(window_.get(), &client);
    const bool resizable_now = resizable_ && IsZoomed(window_.get()) == FALSE;
    return shell::page_area({client.right - client.left, client.bottom - client.top}, scale(),
                            resizable_now);
}

void Win32ShellWindow::on_destroy() {
    // The system destroys the window itself: the handle is no longer ours to destroy.
    static_cast<void>(window_.release());
    if (auto done = std::exchange(on_destroyed_, nullptr)) {
        done();
    }
}

LRESULT Win32ShellWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND window = window_.get();
    switch (message) {
        case WM_NCCALCSIZE:
            if (wparam == TRUE) {
                auto& sizes = *reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
                if (IsZoomed(window) != FALSE) {
                    fit_maximised(sizes.rgrc[0]);
                }
                return 0;  // no frame: the whole window is the page's
            }
            break;
        case WM_NCHITTEST:
            return hit_test(lparam);
        case WM_GETMINMAXINFO:
            limit_size(*reinterpret_cast<MINMAXINFO*>(lparam));
            return 0;
        case WM_DPICHANGED: {
            const auto& suggested = *reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested.left, suggested.top,
                         suggested.right - suggested.left, suggested.bottom - suggested.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (page_host_.placed) {
                page_host_.placed(page_area());
            }
            break;
        case WM_MOVE:
            if (page_host_.moved) {
                page_host_.moved();
            }
            break;
        case WM_SETFOCUS:
            if (page_host_.focused) {
                page_host_.focused();
            }
            return 0;
        case WM_ACTIVATE:
            // Back from Alt+Tab or a click on the taskbar: the keyboard goes to the page again,
            // where the user left it, rather than to this window, which has nothing to type in.
            if (LOWORD(wparam) != WA_INACTIVE && IsIconic(window) == FALSE && page_host_.focused) {
                page_host_.focused();
                return 0;
            }
            break;
        case WM_DESTROY:
            on_destroy();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK Win32ShellWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto& creation = *reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32ShellWindow*>(creation.lpCreateParams);
        self->window_.reset(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32ShellWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    // Before WM_NCCREATE, and once destroy_quietly has let the handle go, the system answers.
    if (self == nullptr || self->window_.get() != window) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return self->handle_message(message, wparam, lparam);
}

}  // namespace velkor::win32
