#pragma once

#include <string>
#include <string_view>

namespace velkor::shell {

struct Size {
    int width = 0;
    int height = 0;
};

struct Position {
    int x = 0;
    int y = 0;
};

// What the page may ask about its window, read at once. Sizes and positions are in physical
// pixels (logical pixels times scale_factor), like the window system reports them.
struct WindowState {
    bool maximized = false;
    bool minimized = false;
    bool focused = false;
    bool visible = false;
    bool decorated = false;
    bool resizable = false;
    Size inner_size;
    Size outer_size;
    Position inner_position;
    Position outer_position;
    double scale_factor = 1.0;
    std::string title;
};

// One top-level window of a back end, as the window component and the runtime see it.
// Used on the main thread only.
class Window {
  public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string_view label() const = 0;

    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    // Asks the window to close, as the system's close button would.
    virtual void close() = 0;
    // Starts a move of the window by the pointer, from the last press of a mouse button in
    // the window's page. False when there is no such press to start from.
    virtual bool start_dragging() = 0;

    [[nodiscard]] virtual WindowState state() const = 0;
};

}  // namespace velkor::shell
