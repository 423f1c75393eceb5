/*
 * Builds and runs one top-level GTK window around the page's widget, carrying out the shell's
 * window requests and reporting its state. The constructor applies the description, lays the page
 * under four edge bands in an overlay and connects the signals. From then on the window-state and
 * destroy handlers keep `state_` and `window_` current for every other method. Presses on the page
 * are remembered so that `start_dragging` can hand a press that is still held to the window
 * manager. On a frameless window, presses and motion on the bands start resizes and set the resize
 * cursor.
 */
#include "platform/gtk/gtk_window.h"

#include <utility>

#include "platform/gtk/gobject_ptr.h"

namespace velkor::gtk {

namespace {

// How far in from the window's edge a press resizes instead of reaching the page.
constexpr int band_thickness = 5;
// How far along an edge from a corner a press resizes diagonally.
constexpr int corner_reach = 16;

// Maps an edge to the name of its resize cursor; any value outside the eight listed falls back to
// the plain cursor.
const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        case GDK_WINDOW_EDGE_EAST:
            return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return "se-resize";
    }
    return "default";
}

// GTK reports sizes and positions in logical pixels; multiplying by the widget's scale factor
// gives device pixels, e.g. 800 logical at scale 2 is 1600.
int physical(int logical, int scale) { return logical * scale; }

}  // namespace

// The class can be neither copied nor moved, so the `this` pointer and the `&bands_[i]` pointers
// handed to the signal handlers below stay valid for the object's life.
GtkShellWindow::GtkShellWindow(const WindowDescription& description, const WindowIcon& icon,
                               GtkWidget* content, std::function<void()> on_destroyed)
    : label_(description.label),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      frameless_(!description.decorations),
      on_destroyed_(std::move(on_destroyed)) {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, description.title.c_str());
    gtk_window_set_decorated(window, description.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(window, description.resizable ? TRUE : FALSE);
    gtk_window_set_deletable(window, description.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(window, description.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, description.skip_taskbar ? TRUE : FALSE);
    apply_size(description);
    apply_icon(icon);

    // The page fills the window; the resize bands lie over its outermost pixels.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    // The order of `sides` gives each entry of `bands_` its side, so the array holds top, bottom,
    // left, right in that order.
    constexpr std::array sides{Side::top, Side::bottom, Side::left, Side::right};
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        bands_[i].owner = this;
        bands_[i].side = sides[i];
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_band(bands_[i]));
    }
    gtk_container_add(GTK_CONTAINER(window_), overlay);

    // The page widget would not otherwise be asked for press and release events; without them
    // `last_press_` and `press_held_` would never be set.
    gtk_widget_add_events(content, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(content, "button-press-event", G_CALLBACK(on_content_press), this);
    g_signal_connect(content, "button-release-event", G_CALLBACK(on_content_release), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    // Each of these handlers receives `this`, so `destroy_quietly` can drop all four at once with
    // a single disconnect by data.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    // The window is maximised only after everything else is set, so the geometry hints and default
    // size are already in place when it is later restored.
    if (description.maximized) {
        gtk_window_maximize(window);
    }
}

GtkShellWindow::~GtkShellWindow() { destroy_quietly(); }

void GtkShellWindow::apply_size(const WindowDescription& description) {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_default_size(window, description.width, description.height);
    GdkGeometry geometry{};
    auto hints = static_cast<GdkWindowHints>(0);
    // If only one minimum is positive, the other is passed unchanged, so a zero there leaves that
    // side unconstrained.
    if (description.min_width > 0 || description.min_height > 0) {
        geometry.min_width = description.min_width;
        geometry.min_height = description.min_height;
        hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MIN_SIZE);
    }
    // When only one maximum is given, the other is set to G_MAXINT16 so that only the given
    // dimension is limited.
    if (description.max_width || description.max_height) {
        geometry.max_width = description.max_width.value_or(G_MAXINT16);
        geometry.max_height = description.max_height.value_or(G_MAXINT16);
        hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
    }
    // Hints are sent only when some limit exists; an empty mask would still replace any hints the
    // window already had.
    if (hints != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &geometry, hints);
    }
    // An explicit position needs both coordinates; with only one of them, the window is centred if
    // asked, or else placed by the window manager.
    if (description.x && description.y) {
        gtk_window_move(window, *description.x, *description.y);
    } else if (description.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
}

void GtkShellWindow::apply_icon(const WindowIcon& icon) {
    // The size is computed in size_t, so large sizes do not overflow int: a 32×32 icon needs
    // 32·32·4 = 4096 bytes of RGBA. An icon of any other length is ignored, and the window keeps
    // no icon.
    const auto expected = static_cast<std::size_t>(icon.width) * icon.height * 4;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected) {
        return;
    }
    // The pixels are part of the program and outlive the window: no copy needed.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    // Each row is `width * 4` bytes with no padding, and the TRUE means the fourth byte is alpha.
    auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4));
    // The pixbuf keeps its own reference to the bytes, so this one can be released at once.
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.get());
}

GtkWidget* GtkShellWindow::make_band(Band& band) const {
    GtkWidget* box = gtk_event_box_new();
    band.widget = box;
    const bool horizontal = band.side == Side::top || band.side == Side::bottom;
    // A size of -1 leaves the band's length to the overlay, and the alignments below stretch it
    // along its edge. It is only `band_thickness` pixels across, pinned to its own side.
    gtk_widget_set_size_request(box, horizontal ? -1 : band_thickness,
                                horizontal ? band_thickness : -1);
    gtk_widget_set_halign(box, band.side == Side::left    ? GTK_ALIGN_START
                               : band.side == Side::right ? GTK_ALIGN_END
                                                          : GTK_ALIGN_FILL);
    gtk_widget_set_valign(box, band.side == Side::top      ? GTK_ALIGN_START
                               : band.side == Side::bottom ? GTK_ALIGN_END
                                                           : GTK_ALIGN_FILL);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_band_press), &band);
    g_signal_connect(box, "motion-notify-event", G_CALLBACK(on_band_motion), &band);
    // Without this, `show` (gtk_widget_show_all) would reveal the bands on decorated windows too;
    // visibility is then set only here and in `update_bands`.
    gtk_widget_set_no_show_all(box, TRUE);
    gtk_widget_set_visible(box, frameless_ ? TRUE : FALSE);
    return box;
}

// Runs on each window-state change, so the bands disappear while maximised or full screen and come
// back after restore.
void GtkShellWindow::update_bands() {
    // A maximised or full-screen window has no edge to drag.
    const bool resizable_now =
        frameless_ && window_ != nullptr &&
        gtk_window_get_resizable(GTK_WINDOW(window_)) != FALSE &&
        (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
    for (auto& band : bands_) {
        gtk_widget_set_visible(band.widget, resizable_now ? TRUE : FALSE);
    }
}

// `x` and `y` are relative to the band. On a top band 800 pixels wide, x = 10 gives NORTH_WEST, x
// = 790 (more than 800 − 16) gives NORTH_EAST and x = 400 gives NORTH. Side bands test `y` against
// their height in the same way.
GdkWindowEdge GtkShellWindow::edge_at(const Band& band, double x, double y) {
    GtkAllocation area{};
    gtk_widget_get_allocation(band.widget, &area);
    const bool near_start =
        (band.side == Side::top || band.side == Side::bottom) ? x < corner_reach : y < corner_reach;
    const bool near_end = (band.side == Side::top || band.side == Side::bottom)
                              ? x > area.width - corner_reach
                              : y > area.height - corner_reach;
    switch (band.side) {
        case Side::top:
            return near_start ? GDK_WINDOW_EDGE_NORTH_WEST
                   : near_end ? GDK_WINDOW_EDGE_NORTH_EAST
                              : GDK_WINDOW_EDGE_NORTH;
        case Side::bottom:
            return near_start ? GDK_WINDOW_EDGE_SOUTH_WEST
                   : near_end ? GDK_WINDOW_EDGE_SOUTH_EAST
                              : GDK_WINDOW_EDGE_SOUTH;
        case Side::left:
            return near_start ? GDK_WINDOW_EDGE_NORTH_WEST
                   : near_end ? GDK_WINDOW_EDGE_SOUTH_WEST
                              : GDK_WINDOW_EDGE_WEST;
        case Side::right:
            return near_start ? GDK_WINDOW_EDGE_NORTH_EAST
                   : near_end ? GDK_WINDOW_EDGE_SOUTH_EAST
                              : GDK_WINDOW_EDGE_EAST;
    }
    // Reached only if `band.side` holds a value outside the four sides.
    return GDK_WINDOW_EDGE_NORTH;
}

void GtkShellWindow::show() {
    if (window_ != nullptr) {
        gtk_widget_show_all(window_);
    }
}

// The window's handlers are disconnected before it is destroyed, so `on_destroy` does not run and
// `on_destroyed_` is never called by this path. A later call, or the destructor's call, does
// nothing.
void GtkShellWindow::destroy_quietly() {
    if (window_ == nullptr) {
        return;
    }
    GtkWidget* window = std::exchange(window_, nullptr);
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
}

void GtkShellWindow::minimize() {
    if (window_ != nullptr) {
        gtk_window_iconify(GTK_WINDOW(window_));
    }
}

void GtkShellWindow::toggle_maximize() {
    if (window_ == nullptr) {
        return;
    }
    // The choice rests on `state_`, which the window-state event keeps current; it is not asked of
    // GTK.
    if (is_maximized()) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
        gtk_window_maximize(GTK_WINDOW(window_));
    }
}

void GtkShellWindow::close() {
    if (window_ != nullptr) {
        gtk_window_close(GTK_WINDOW(window_));
    }
}

bool GtkShellWindow::start_dragging() {
    // The window manager moves the window for as long as the button stays down, so a press
    // that has been released already cannot start a move.
    if (window_ == nullptr || !last_press_ || !press_held_) {
        return false;
    }
    // The copied press supplies the button, root coordinates and time the window manager needs to
    // tie the move to the ongoing grab.
    const GdkEventButton& press = last_press_->button;
    press_held_ = false;  // the window manager takes the pointer; GTK won't see the release
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                               press.time);
    return true;
}

bool GtkShellWindow::is_maximized() const { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }

shell::Size GtkShellWindow::inner_size() const {
    if (window_ == nullptr) {
        return {};
    }
    int width = 0;
    int height = 0;
    // These are the logical client-area dimensions and do not include the frame the window manager
    // adds.
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    const int scale = gtk_widget_get_scale_factor(window_);
    return {physical(width, scale), physical(height, scale)};
}

shell::Size GtkShellWindow::outer_size() const {
    // Before the window is realised there is no GdkWindow and no frame, so the client size stands
    // in for the outer size.
    GdkWindow* surface = window_ == nullptr ? nullptr : gtk_widget_get_window(window_);
    if (surface == nullptr) {
        return inner_size();
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    const int scale = gtk_widget_get_scale_factor(window_);
    return {physical(frame.width, scale), physical(frame.height, scale)};
}

shell::Position GtkShellWindow::inner_position() const {
    GdkWindow* surface = window_ == nullptr ? nullptr : gtk_widget_get_window(window_);
    if (surface == nullptr) {
        return {};
    }
    int x = 0;
    int y = 0;
    // The origin is the client area's top-left corner in root coordinates, while `outer_position`
    // gives the frame's corner.
    gdk_window_get_origin(surface, &x, &y);
    const int scale = gtk_widget_get_scale_factor(window_);
    return {physical(x, scale), physical(y, scale)};
}

shell::Position GtkShellWindow::outer_position() const {
    GdkWindow* surface = window_ == nullptr ? nullptr : gtk_widget_get_window(window_);
    if (surface == nullptr) {
        return {};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    const int scale = gtk_widget_get_scale_factor(window_);
    return {physical(frame.x, scale), physical(frame.y, scale)};
}

shell::WindowState GtkShellWindow::state() const {
    // The maximised and minimised flags come from the last window-state event, so both read false
    // before the first one arrives. After the window is destroyed, the sizes and positions come
    // back as zero and the remaining fields keep their defaults.
    shell::WindowState state;
    state.maximized = is_maximized();
    state.minimized = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.inner_size = inner_size();
    state.outer_size = outer_size();
    state.inner_position = inner_position();
    state.outer_position = outer_position();
    if (window_ == nullptr) {
        return state;
    }
    GtkWindow* window = GTK_WINDOW(window_);
    state.focused = gtk_window_is_active(window) != FALSE;
    state.visible = gtk_widget_get_visible(window_) != FALSE;
    state.decorated = gtk_window_get_decorated(window) != FALSE;
    state.resizable = gtk_window_get_resizable(window) != FALSE;
    state.scale_factor = static_cast<double>(gtk_widget_get_scale_factor(window_));
    const char* title = gtk_window_get_title(window);
    state.title = title == nullptr ? std::string{} : std::string(title);
    return state;
}

gboolean GtkShellWindow::on_window_state(GtkWidget* /*widget*/, GdkEventWindowState* event,
                                         gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // The event carries the complete new state, not a change, so it replaces `state_` outright.
    window->state_ = event->new_window_state;
    window->update_bands();
    return FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget* /*widget*/, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    window->window_ = nullptr;
    // The callback is taken out before it runs, so it can run only once and `on_destroyed_` is
    // already empty while it runs.
    if (auto done = std::exchange(window->on_destroyed_, nullptr)) {
        done();
    }
}

gboolean GtkShellWindow::on_content_press(GtkWidget* /*widget*/, GdkEventButton* event,
                                          gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // Only plain presses are kept; the extra double- and triple-click events GTK adds after a
    // press are skipped. The event is copied because GTK frees its own after the handler returns.
    if (event->type == GDK_BUTTON_PRESS) {
        window->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
        window->press_held_ = true;
    }
    return FALSE;  // the page gets the press as well
}

gboolean GtkShellWindow::on_content_release(GtkWidget* /*widget*/, GdkEventButton* /*event*/,
                                            gpointer self) {
    static_cast<GtkShellWindow*>(self)->press_held_ = false;
    return FALSE;
}

gboolean GtkShellWindow::on_band_press(GtkWidget* /*widget*/, GdkEventButton* event,
                                       gpointer data) {
    auto* band = static_cast<Band*>(data);
    GtkShellWindow* window = band->owner;
    // Other buttons, and the extra double-click events, go on to the widgets below. Returning TRUE
    // after a resize starts keeps the press from reaching the page.
    if (window->window_ == nullptr || event->button != GDK_BUTTON_PRIMARY ||
        event->type != GDK_BUTTON_PRESS) {
        return FALSE;
    }
    gtk_window_begin_resize_drag(GTK_WINDOW(window->window_),
                                 window->edge_at(*band, event->x, event->y),
                                 static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

gboolean GtkShellWindow::on_band_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* band = static_cast<Band*>(data);
    const GdkWindowEdge edge = band->owner->edge_at(*band, event->x, event->y);
    GdkWindow* surface = gtk_widget_get_window(widget);
    // A cursor is made only when the edge under the pointer differs from the band's last one, so
    // moving along the middle of an edge creates none.
    if (surface != nullptr && (!band->has_cursor || edge != band->cursor_edge)) {
        auto cursor =
            adopt(gdk_cursor_new_from_name(gdk_window_get_display(surface), cursor_name(edge)));
        gdk_window_set_cursor(surface, cursor.get());
        band->cursor_edge = edge;
        band->has_cursor = true;
    }
    return TRUE;
}

}  // namespace velkor::gtk
