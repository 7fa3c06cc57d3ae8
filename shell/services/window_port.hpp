// What the window service needs from the platform's window. Positions and sizes are physical
// pixels; the GTK implementation lives in platform/gtk/window_port_gtk.*, tests use a fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct PhysicalPosition {
    int x = 0, y = 0;
};
struct PhysicalSize {
    int width = 0, height = 0;
};

struct MonitorInfo {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    double scale_factor = 1.0;
};

// The read-only facts the window can answer at one moment.
struct WindowFacts {
    std::string title;
    double scale_factor = 1.0;
    PhysicalPosition inner_position, outer_position;
    PhysicalSize inner_size, outer_size;
    bool visible = false, focused = false, maximized = false, minimized = false, fullscreen = false,
         decorated = false, resizable = false, closable = false, enabled = false,
         always_on_top = false;
    bool dark_theme = false;
};

class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual std::string label() const = 0;
    virtual WindowFacts facts() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    // Raises the window and gives it keyboard focus.
    virtual void set_focus() = 0;
    // Closes the window once the current call has been answered.
    virtual void close() = 0;
    // Also switches the shell's own edge-resize band of the frameless window.
    virtual void set_resizable(bool resizable) = 0;
    // Starts a native move following the pointer from the press that triggered the call; the
    // error text when there is no such press (or the button is no longer held).
    virtual std::optional<std::string> start_dragging() = 0;
    virtual void toggle_maximize() = 0;

    virtual std::vector<MonitorInfo> monitors() const = 0;
    virtual std::optional<MonitorInfo> current_monitor() const = 0;
    virtual std::optional<MonitorInfo> primary_monitor() const = 0;
    virtual std::optional<MonitorInfo> monitor_at(PhysicalPosition point) const = 0;
    virtual PhysicalPosition cursor_position() const = 0;
};

} // namespace orvane
