/*
 * Carries out the window service's queries and commands on the GTK window and web view that a
 * WindowHost supplies. GTK's logical coordinates are converted to physical pixels by multiplying
 * by the integer scale factor. Every method first asks the host for the window; when there is none
 * it does nothing or returns defaults. hide() and show() share hidden_at_ so the window's position
 * is restored. close() defers to an idle callback guarded by alive_, and start_dragging() relies
 * on the host's last recorded press.
 */
#include "platform/gtk/window_port_gtk.hpp"

#include <gdk/gdk.h>

#include <cmath>

namespace orvane::gtk {
namespace {

// Rounds to the nearest value instead of truncating, so 10.5 at scale 1 becomes 11.
int physical(double logical, int scale) {
    return static_cast<int>(std::lround(logical * scale));
}

// Geometry and work area come in logical units and are multiplied by the monitor's scale; a
// 1920x1080 logical monitor at scale 2 reports 3840x2160. A monitor without a model string gets an
// empty name.
MonitorInfo describe(GdkMonitor* monitor) {
    MonitorInfo info;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    info.name = model ? model : "";
    info.position = {geometry.x * scale, geometry.y * scale};
    info.size = {geometry.width * scale, geometry.height * scale};
    info.work_area_position = {work.x * scale, work.y * scale};
    info.work_area_size = {work.width * scale, work.height * scale};
    info.scale_factor = scale;
    return info;
}

// Without a window, the monitor and cursor queries fall back to the default display.
GdkDisplay* display_of(GtkWindow* window) {
    return window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
}

} // namespace

WindowFacts WindowPortGtk::facts() const {
    WindowFacts f;
    GtkWindow* window = host_.window();
    // With no window the result is the default WindowFacts: not visible, zero sizes, scale 1.0.
    if (!window) return f;
    GtkWidget* widget = GTK_WIDGET(window);
    const int scale = gtk_widget_get_scale_factor(widget);
    const char* title = gtk_window_get_title(window);
    f.title = title ? title : "";
    f.scale_factor = scale;
    f.visible = gtk_widget_get_visible(widget);
    f.focused = gtk_window_is_active(window);
    f.maximized = gtk_window_is_maximized(window);
    f.decorated = gtk_window_get_decorated(window);
    f.resizable = gtk_window_get_resizable(window);
    f.closable = gtk_window_get_deletable(window);
    f.enabled = gtk_widget_get_sensitive(widget);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    f.inner_size = {width * scale, height * scale};
    // The outer size stays equal to the inner size while the widget has no GdkWindow. Once it has
    // one, the frame extents replace it with the decorated size.
    f.outer_size = f.inner_size;
    if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
        const GdkWindowState state = gdk_window_get_state(gdk_window);
        f.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
        f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
        f.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
        int x = 0, y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        f.inner_position = {x * scale, y * scale};
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        f.outer_position = {frame.x * scale, frame.y * scale};
        f.outer_size = {frame.width * scale, frame.height * scale};
    }
    // Only the application's dark-theme preference is read. dark stays FALSE when there are no
    // default settings.
    gboolean dark = FALSE;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    f.dark_theme = dark;
    return f;
}

void WindowPortGtk::show() {
    GtkWindow* window = host_.window();
    if (!window) return;
    // The saved position is applied only while the window is still hidden, so calling show() on a
    // visible window does not move it. The saved position is cleared in either case.
    if (hidden_at_ && !gtk_widget_get_visible(GTK_WIDGET(window)))
        gtk_window_move(window, hidden_at_->x, hidden_at_->y);
    hidden_at_.reset();
    gtk_widget_show(GTK_WIDGET(window));
}

void WindowPortGtk::hide() {
    GtkWindow* window = host_.window();
    // Hiding a window that is already invisible returns early, so the position saved earlier is
    // not overwritten.
    if (!window || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    hidden_at_ = LogicalPosition{x, y};
    gtk_widget_hide(GTK_WIDGET(window));
}

void WindowPortGtk::set_focus() {
    GtkWindow* window = host_.window();
    if (!window) return;
    gtk_window_present(window);
    // After the window is raised, focus goes to the web view so key input reaches the page.
    if (WebKitWebView* view = host_.view()) gtk_widget_grab_focus(GTK_WIDGET(view));
}

void WindowPortGtk::close() {
    // The call that asked for this is answered first; destroying the web view from inside its
    // own script-message handler is not something to do synchronously.
    struct Pending {
        std::weak_ptr<bool> alive;
        WindowHost* host;
    };
    // Pending holds a weak reference to alive_, which dies with this port; if the port is
    // destroyed before the idle runs, the callback skips host->close(). The destroy notify frees
    // Pending whether or not the callback ran.
    auto pending = std::make_unique<Pending>(Pending{alive_, &host_});
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            if (!p->alive.expired()) p->host->close();
            // Returning G_SOURCE_REMOVE makes this a one-shot callback.
            return G_SOURCE_REMOVE;
        },
        pending.release(),
        [](gpointer data) { std::unique_ptr<Pending>(static_cast<Pending*>(data)); });
}

void WindowPortGtk::set_resizable(bool resizable) {
    // The shell's edge band of the frameless window asks gtk_window_get_resizable at each press,
    // so this one switch covers both the window manager's resizing and ours.
    if (GtkWindow* window = host_.window()) gtk_window_set_resizable(window, resizable);
}

std::optional<std::string> WindowPortGtk::start_dragging() {
    GtkWindow* window = host_.window();
    const GdkEvent* press = host_.last_press();
    // Only a plain single press is accepted; double-click presses have a different event type and
    // are refused.
    if (!window || !press || press->type != GDK_BUTTON_PRESS)
        return std::string("start_dragging: no mouse press to start from");
    const GdkEventButton& button = press->button;
    // A press that has already been released would leave a move that follows the pointer with no
    // button held; the page's handler asks right after the press, so this is only a late call.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // The held-button check runs only when the GdkWindow, the pointer and a button number from 1
    // to 5 are all available; otherwise the move starts without it. Button n is checked against
    // GDK_BUTTON1_MASK shifted by n-1, so button 3 checks GDK_BUTTON3_MASK.
    if (gdk_window && pointer && button.button >= 1 && button.button <= 5) {
        GdkModifierType mask = static_cast<GdkModifierType>(0);
        gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
        if (!(mask & (GDK_BUTTON1_MASK << (button.button - 1))))
            return std::string("start_dragging: the mouse button is no longer pressed");
    }
    // The move starts from the press's root coordinates, truncated to integers, and uses its
    // timestamp.
    gtk_window_begin_move_drag(window, static_cast<gint>(button.button),
                               static_cast<gint>(button.x_root), static_cast<gint>(button.y_root),
                               button.time);
    return std::nullopt;
}

void WindowPortGtk::toggle_maximize() {
    GtkWindow* window = host_.window();
    if (!window) return;
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

std::vector<MonitorInfo> WindowPortGtk::monitors() const {
    std::vector<MonitorInfo> list;
    GdkDisplay* display = display_of(host_.window());
    // Monitors are listed in GDK's index order, and null entries are skipped.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
            list.push_back(describe(monitor));
    return list;
}

std::optional<MonitorInfo> WindowPortGtk::current_monitor() const {
    GtkWindow* window = host_.window();
    GdkWindow* gdk_window = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    // Before the widget has a GdkWindow there is no current monitor.
    if (!gdk_window) return std::nullopt;
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), gdk_window);
    return monitor ? std::optional(describe(monitor)) : std::nullopt;
}

std::optional<MonitorInfo> WindowPortGtk::primary_monitor() const {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display_of(host_.window()));
    return monitor ? std::optional(describe(monitor)) : std::nullopt;
}

std::optional<MonitorInfo> WindowPortGtk::monitor_at(PhysicalPosition point) const {
    GdkDisplay* display = display_of(host_.window());
    // Every monitor of an X screen shares one scale factor.
    GdkMonitor* first = gdk_display_get_monitor(display, 0);
    // With no monitor at index 0 the scale falls back to 1.
    const int scale = first ? gdk_monitor_get_scale_factor(first) : 1;
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display, point.x / scale, point.y / scale);
    return monitor ? std::optional(describe(monitor)) : std::nullopt;
}

PhysicalPosition WindowPortGtk::cursor_position() const {
    GdkDisplay* display = display_of(host_.window());
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a pointer device the result is (0, 0).
    if (!pointer) return {};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GtkWindow* window = host_.window();
    // The pointer position is logical; it is multiplied by the window's scale, or by 1 when there
    // is no window.
    const int scale = window ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1;
    return {physical(x, scale), physical(y, scale)};
}

} // namespace orvane::gtk
