// The window service's view of the overlay window on GTK.
#pragma once

#include "platform/gtk/window_host.hpp"
#include "services/window_port.hpp"

#include <memory>

namespace orvane::gtk {

class WindowPortGtk final : public WindowPort {
public:
    explicit WindowPortGtk(WindowHost& host) : host_(host) {}

    std::string label() const override { return std::string(host_.label()); }
    WindowFacts facts() const override;

    void show() override;
    void hide() override;
    void set_focus() override;
    void close() override;
    void set_resizable(bool resizable) override;
    std::optional<std::string> start_dragging() override;
    void toggle_maximize() override;

    std::vector<MonitorInfo> monitors() const override;
    std::optional<MonitorInfo> current_monitor() const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    std::optional<MonitorInfo> monitor_at(PhysicalPosition point) const override;
    PhysicalPosition cursor_position() const override;

private:
    WindowHost& host_;
    // Where the window was when it was hidden (GTK's logical coordinates), so showing it puts it
    // back there.
    struct LogicalPosition {
        int x, y;
    };
    std::optional<LogicalPosition> hidden_at_;
    // Lets a close scheduled for later notice that this port is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvane::gtk
