// What the opener service needs from the platform: hand an address to the system's default
// handler without blocking. The GIO implementation is platform/gtk/opener_gio.*.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvane {

class UriOpener {
public:
    // Called once with the error text, or nothing when the handler was launched.
    using Done = std::function<void(std::optional<std::string> error)>;
    virtual ~UriOpener() = default;
    virtual void open(const std::string& uri, Done done) = 0;
};

} // namespace orvane
