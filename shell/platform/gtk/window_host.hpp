// The overlay window with its web view: what the bridge and the window service operate on.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace orvane::gtk {

class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual GtkWindow* window() const = 0;
    virtual WebKitWebView* view() const = 0;
    virtual WebKitUserContentManager* content_manager() const = 0;
    virtual std::string_view label() const = 0;

    // The last mouse-button press the web view received, kept because inside a script-message
    // handler gtk_get_current_event() is NULL and a native move must start from a real press.
    // nullptr until the first press.
    virtual const GdkEvent* last_press() const = 0;

    // Destroys the window; being the only window, the process then ends with status 0.
    virtual void close() = 0;
};

} // namespace orvane::gtk
