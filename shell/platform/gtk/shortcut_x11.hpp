// System-wide shortcuts on X11: passive key grabs on the root window, events from a GDK filter.
#pragma once

#include "services/shortcut_port.hpp"

#include <gdk/gdk.h>

#include <map>
#include <memory>

namespace orvane::gtk {

class ShortcutX11 final : public ShortcutPort {
    struct Token {}; // only create() constructs one

public:
    // Fails (returns nullptr, with the reason) when the display is not an X11 display.
    static std::unique_ptr<ShortcutX11> create(std::string& error);
    ShortcutX11(Token, GdkDisplay* display, unsigned long root, unsigned num_lock_mask);
    ~ShortcutX11() override;
    ShortcutX11(const ShortcutX11&) = delete;
    ShortcutX11& operator=(const ShortcutX11&) = delete;

    void set_handler(Handler handler) override { handler_ = std::move(handler); }
    std::optional<std::string> grab(const Accelerator& accelerator) override;
    void release(const Accelerator& accelerator) override;

private:
    struct Grab {
        unsigned keycode;
        unsigned modifiers; // X modifier mask without Lock and NumLock
    };

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    void ungrab(const Grab& grab);

    GdkDisplay* display_;
    unsigned long root_;
    unsigned num_lock_mask_;
    Handler handler_;
    std::map<Accelerator, Grab> grabs_;
    // Keys pressed and not yet released, by keycode. X reports the release with the modifier
    // state of that moment (often none), so the release is matched by key alone.
    std::map<unsigned, Accelerator> down_;
};

} // namespace orvane::gtk
