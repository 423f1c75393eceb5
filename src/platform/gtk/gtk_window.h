#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/app_context.h"
#include "shell/window.h"

namespace velkor::gtk {

// A top-level GTK window that holds one web view. A window without the system's frame gets
// a thin band along its edges that starts the window manager's resize, since GTK gives an
// undecorated window no resize borders of its own.
class GtkShellWindow final : public shell::Window {
  public:
    // `content` is the web view widget; `on_destroyed` runs once the window is gone (closed by
    // the page or by the window manager).
    GtkShellWindow(const WindowDescription& description, const WindowIcon& icon, GtkWidget* content,
                   std::function<void()> on_destroyed);
    ~GtkShellWindow() override;
    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    void show();
    // Destroys the GTK window now (at the end of the program) without reporting it.
    void destroy_quietly();

    [[nodiscard]] std::string_view label() const override { return label_; }
    void minimize() override;
    void toggle_maximize() override;
    void close() override;
    bool start_dragging() override;

    [[nodiscard]] shell::WindowState state() const override;

  private:
    struct EventFree {
        void operator()(GdkEvent* event) const { gdk_event_free(event); }
    };
    enum class Side { top, bottom, left, right };
    struct Band {
        GtkShellWindow* owner = nullptr;
        Side side = Side::top;
        GtkWidget* widget = nullptr;
        GdkWindowEdge cursor_edge = GDK_WINDOW_EDGE_NORTH;
        bool has_cursor = false;
    };

    [[nodiscard]] bool is_maximized() const;
    [[nodiscard]] shell::Size inner_size() const;
    [[nodiscard]] shell::Size outer_size() const;
    [[nodiscard]] shell::Position inner_position() const;
    [[nodiscard]] shell::Position outer_position() const;
    void apply_size(const WindowDescription& description);
    void apply_icon(const WindowIcon& icon);
    GtkWidget* make_band(Band& band) const;
    void update_bands();
    [[nodiscard]] static GdkWindowEdge edge_at(const Band& band, double x, double y);

    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_content_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_content_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_band_press(GtkWidget* widget, GdkEventButton* event, gpointer data);
    static gboolean on_band_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data);

    std::string label_;
    GtkWidget* window_ = nullptr;  // owned by GTK's list of top-levels until destroyed
    bool frameless_ = false;
    std::array<Band, 4> bands_{};
    GdkWindowState state_{};
    std::unique_ptr<GdkEvent, EventFree> last_press_;
    bool press_held_ = false;
    std::function<void()> on_destroyed_;
};

}  // namespace velkor::gtk
