// The overlay window: an undecorated, see-through, always-on-top GTK window holding the web view.
#pragma once

#include "core/config.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/window_host.hpp"

#include <memory>
#include <string>

namespace orvane::gtk {

struct GdkEventFree {
    void operator()(GdkEvent* event) const noexcept { gdk_event_free(event); }
};
using GdkEventPtr = std::unique_ptr<GdkEvent, GdkEventFree>;

class OverlayWindow final : public WindowHost {
public:
    // Builds the window from its record. `automation` constructs the web view as controlled by
    // automation (test builds driven through WebDriver only).
    OverlayWindow(const WindowRecord& record, WebKitWebContext* context, bool automation);
    ~OverlayWindow() override;
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    GtkWindow* window() const override { return window_; }
    WebKitWebView* view() const override { return view_; }
    WebKitUserContentManager* content_manager() const override;
    std::string_view label() const override { return label_; }
    const GdkEvent* last_press() const override { return last_press_.get(); }
    void close() override;

    void load(const char* uri);
    void show();

private:
    static gboolean on_draw(GtkWidget*, cairo_t*, gpointer);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

    // Which resize edge, if any, lies under a point in window coordinates.
    bool edge_at(double x, double y, GdkWindowEdge& edge) const;

    std::string label_;
    const WindowRecord& record_;
    GtkWindow* window_ = nullptr;   // owned by GTK's toplevel list; destroyed in close()
    WebKitWebView* view_ = nullptr; // owned by the window
    GdkEventPtr last_press_;
    bool edge_cursor_ = false;
};

// The web context every overlay web view uses: persistent website data under the user's data
// directory, the app scheme registered as secure and CORS-enabled.
GObjectPtr<WebKitWebContext> create_web_context(const ShellConfig& config, bool automation,
                                                std::string& error);

} // namespace orvane::gtk
