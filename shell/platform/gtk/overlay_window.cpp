#include "platform/gtk/overlay_window.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace orvane::gtk {

namespace {

// Width of the band along the window's edges that starts a native resize. An undecorated window
// has no frame to grab, so the shell provides its own handles.
constexpr double kResizeBand = 6.0;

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

bool make_private_dir(const std::string& path, std::string& error) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // The directory may predate us with looser bits; the session tokens live here.
    g_chmod(path.c_str(), 0700);
    return true;
}

} // namespace

OverlayWindow::OverlayWindow(const WindowRecord& record, WebKitWebContext* context, bool automation)
    : label_(record.label), record_(record) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(record.title).c_str());
    gtk_window_set_default_size(window_, record.width, record.height);
    gtk_window_set_decorated(window_, record.decorations);
    gtk_window_set_resizable(window_, record.resizable);
    gtk_window_set_keep_above(window_, record.always_on_top);
    gtk_window_set_accept_focus(window_, record.focusable);
    gtk_window_set_focus_on_map(window_, record.focus);
    gtk_window_set_skip_taskbar_hint(window_, record.skip_taskbar);
    if (record.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (record.visible_on_all_workspaces) gtk_window_stick(window_);

    GdkGeometry hints{};
    int mask = GDK_HINT_MIN_SIZE;
    hints.min_width = record.min_width;
    hints.min_height = record.min_height;
    if (record.max_width || record.max_height) {
        hints.max_width = record.max_width.value_or(G_MAXSHORT);
        hints.max_height = record.max_height.value_or(G_MAXSHORT);
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));

    if (record.transparent) {
        // The visual must be set before the window is realized; without a compositor the
        // transparent pixels show black, with one the desktop shows through.
        if (GdkVisual* rgba =
                gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_))))
            gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "is-controlled-by-automation", automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, !record.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, record.devtools.value_or(false));
    // Composited rendering: the non-composited path repaints damaged areas of a see-through page
    // over their old pixels, so half-transparent surfaces darken and removed popups leave ghosts.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    // Nothing in the pages uses these; leaving them off keeps the web process small.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation);
    if (record.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }

    gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    // Connected before WebKit's own handlers, so the edge band wins over the page.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The window may also be destroyed from outside (the window manager's close); forget it then.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<OverlayWindow*>(data);
                         self->window_ = nullptr;
                         self->view_ = nullptr;
                     }),
                     this);
}

OverlayWindow::~OverlayWindow() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

WebKitUserContentManager* OverlayWindow::content_manager() const {
    return webkit_web_view_get_user_content_manager(view_);
}

void OverlayWindow::close() {
    if (!window_) return;
    GtkWindow* window = std::exchange(window_, nullptr);
    gtk_widget_destroy(GTK_WIDGET(window));
}

void OverlayWindow::load(const char* uri) {
    webkit_web_view_load_uri(view_, uri);
}

void OverlayWindow::show() {
    if (record_.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    if (record_.focus) gtk_window_present(window_);
}

gboolean OverlayWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer) {
    // Clear to fully transparent; otherwise the theme paints an opaque window background.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return FALSE;
}

bool OverlayWindow::edge_at(double x, double y, GdkWindowEdge& edge) const {
    if (!gtk_window_get_resizable(window_)) return false;
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    const bool left = x < kResizeBand, right = x >= width - kResizeBand;
    const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
    if (top && left)
        edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right)
        edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left)
        edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right)
        edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (top)
        edge = GDK_WINDOW_EDGE_NORTH;
    else if (bottom)
        edge = GDK_WINDOW_EDGE_SOUTH;
    else if (left)
        edge = GDK_WINDOW_EDGE_WEST;
    else if (right)
        edge = GDK_WINDOW_EDGE_EAST;
    else
        return false;
    return true;
}

gboolean OverlayWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<OverlayWindow*>(data);
    // A native move started from page script needs a real press; inside the script message
    // handler there is no current event, so keep a copy of the last one.
    self->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    GdkWindowEdge edge;
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY ||
        !self->edge_at(event->x, event->y, edge))
        return FALSE;
    gtk_window_begin_resize_drag(self->window_, edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
    return TRUE;
}

gboolean OverlayWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<OverlayWindow*>(data);
    GdkWindowEdge edge;
    const bool on_edge =
        (event->state & GDK_BUTTON1_MASK) == 0 && self->edge_at(event->x, event->y, edge);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!on_edge) {
        // Hand the cursor back to the page the moment the pointer leaves the band; the page only
        // sets its cursor when that changes, so put back the plain one it last saw.
        if (self->edge_cursor_) gdk_window_set_cursor(gdk_window, nullptr);
        self->edge_cursor_ = false;
        return FALSE;
    }
    auto cursor =
        adopt(gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), cursor_name(edge)));
    gdk_window_set_cursor(gdk_window, cursor.get());
    self->edge_cursor_ = true;
    return TRUE;
}

gboolean OverlayWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A file dropped on the window would otherwise replace the overlay with the file.
    if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* OverlayWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // The overlay never opens a second window.
    return nullptr;
}

GObjectPtr<WebKitWebContext> create_web_context(const ShellConfig& config, bool automation,
                                                std::string& error) {
    const std::string identifier(config.identity.identifier);
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + identifier;
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier;
    if (!make_private_dir(data_dir, error) || !make_private_dir(cache_dir, error)) return nullptr;

    auto manager =
        adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                              "base-cache-directory", cache_dir.c_str(), nullptr));
    auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_automation_allowed(context.get(), automation);
    return context;
}

} // namespace orvane::gtk
