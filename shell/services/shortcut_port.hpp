// What the global-shortcut service needs from the platform: system-wide key grabs and their press
// and release events. The X11 implementation is platform/gtk/shortcut_x11.*.
#pragma once

#include "core/accelerator.hpp"

#include <functional>
#include <optional>
#include <string>

namespace orvane {

enum class ShortcutState { Pressed, Released };

class ShortcutPort {
public:
    using Handler = std::function<void(const Accelerator&, ShortcutState)>;
    virtual ~ShortcutPort() = default;

    // Every press and release of a grabbed accelerator goes to this one handler.
    virtual void set_handler(Handler handler) = 0;
    // The error text when the key cannot be taken (another program holds it, no such key).
    virtual std::optional<std::string> grab(const Accelerator& accelerator) = 0;
    virtual void release(const Accelerator& accelerator) = 0;
};

} // namespace orvane
