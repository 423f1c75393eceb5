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

// One top-level window of a back end, as the window component and the runtime see it.
// Used on the main thread only. Sizes and positions are in physical pixels (logical pixels
// times scale_factor()), like the window system reports them.
class Window {
  public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string_view label() const = 0;

    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    // Asks the window to close, as the window manager's close button would.
    virtual void close() = 0;
    // Starts a move of the window by the pointer, from the last press of a mouse button in
    // the window's page. False when there is no such press to start from.
    virtual bool start_dragging() = 0;

    [[nodiscard]] virtual bool is_maximized() const = 0;
    [[nodiscard]] virtual bool is_minimized() const = 0;
    [[nodiscard]] virtual bool is_focused() const = 0;
    [[nodiscard]] virtual bool is_visible() const = 0;
    [[nodiscard]] virtual bool is_decorated() const = 0;
    [[nodiscard]] virtual bool is_resizable() const = 0;
    [[nodiscard]] virtual Size inner_size() const = 0;
    [[nodiscard]] virtual Size outer_size() const = 0;
    [[nodiscard]] virtual Position inner_position() const = 0;
    [[nodiscard]] virtual Position outer_position() const = 0;
    [[nodiscard]] virtual double scale_factor() const = 0;
    [[nodiscard]] virtual std::string title() const = 0;
};

}  // namespace velkor::shell
