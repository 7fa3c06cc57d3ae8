// The window service: the granted window commands the overlay page and the drag-region handler
// use, plus the read-only queries the platform can answer. Commands it does not provide answer
// "Command <name> not found" after passing the permission check.
#pragma once

#include "core/bridge.hpp"
#include "services/window_port.hpp"

namespace orvane {

class WindowService : public Service {
public:
    explicit WindowService(WindowPort& window) : window_(window) {}

    std::string_view name() const override { return "window"; }
    void call(const Invocation& invocation, Reply reply) override;

private:
    WindowPort& window_;
};

} // namespace orvane
