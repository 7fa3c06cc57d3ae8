/*
 * Turns parsed accelerators into passive X key grabs on the root window, and turns the matching X
 * key events back into press and release calls to one handler. create() checks that GDK runs on
 * X11 and finds which modifier bit Num Lock sits on. The constructor installs a GDK filter for all
 * windows, and the destructor removes it before ungrabbing whatever is left. grab() goes from key
 * name to keysym to keycode, grabs it under four lock combinations inside an X error trap, and
 * records it in grabs_. filter() matches presses against grabs_ and remembers them in down_, so
 * the release is reported for the same accelerator.
 */
#include "platform/gtk/shortcut_x11.hpp"

#include <gdk/gdkx.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <string_view>
#include <utility>

namespace orvane::gtk {
namespace {

// Only these four modifiers take part in matching a press. Lock, Num Lock and all other bits are
// masked off before comparing, so a grab still matches with Caps Lock or Num Lock on.
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Maps the accelerator's own modifier flags onto X modifier bits, with Alt as Mod1 and Super as
// Mod4. Any other flag is dropped.
unsigned x_modifiers(unsigned modifiers) {
    unsigned mask = 0;
    if (modifiers & ModShift) mask |= ShiftMask;
    if (modifiers & ModControl) mask |= ControlMask;
    if (modifiers & ModAlt) mask |= Mod1Mask;
    if (modifiers & ModSuper) mask |= Mod4Mask;
    return mask;
}

// Uppercase letters map to the lowercase keysym, so "C" gives XK_a + 2, which is XK_c; Shift comes
// only from the modifiers. Unknown names give NoSymbol, which grab() reports as a key missing from
// the keyboard.
KeySym keysym_of(const std::string& key) {
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
    // A name of two or more characters that starts with F is resolved only here and is never
    // looked up in the table below. A single "F" was already handled as a letter above.
    if (key.size() >= 2 && key[0] == 'F') return XStringToKeysym(key.c_str()); // F1..F24
    static constexpr std::array<std::pair<std::string_view, KeySym>, 30> names{{
        {"Up", XK_Up},
        {"Down", XK_Down},
        {"Left", XK_Left},
        {"Right", XK_Right},
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"Plus", XK_plus},
        {"Slash", XK_slash},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Backquote", XK_grave},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadEnter", XK_KP_Enter},
    }};
    // The table is searched in order, and names must match exactly, including case.
    for (auto [name, sym] : names)
        if (name == key) return sym;
    return NoSymbol;
}

// Scans the server's modifier map (eight rows of max_keypermod keycodes each) for Num Lock's
// keycode and returns that row's bit; a hit in row 4 gives 1 << 4. If Num Lock appears in several
// rows, the last one wins. Mod2Mask is assumed when the map can't be fetched, when Num Lock has no
// keycode, or when it is bound to no modifier.
unsigned find_num_lock_mask(Display* display) {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return Mod2Mask;
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock)
                mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

} // namespace

// This is the only way to build an instance. It fails with a message when there is no default
// display or the display is not X11, since the grabs need an X root window.
std::unique_ptr<ShortcutX11> ShortcutX11::create(std::string& error) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        error = "global shortcuts need an X11 display";
        return nullptr;
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    return std::make_unique<ShortcutX11>(Token{}, display, DefaultRootWindow(xdisplay),
                                         find_num_lock_mask(xdisplay));
}

ShortcutX11::ShortcutX11(Token, GdkDisplay* display, unsigned long root, unsigned num_lock_mask)
    : display_(display), root_(root), num_lock_mask_(num_lock_mask) {
    // Passing a null window adds the filter for every GDK window, so root-window key events reach
    // filter() with this object as its data.
    gdk_window_add_filter(nullptr, &ShortcutX11::filter, this);
}

// The filter is removed first, so filter() is no longer called with this object. The remaining
// grabs are then ungrabbed without calling the handler.
ShortcutX11::~ShortcutX11() {
    gdk_window_remove_filter(nullptr, &ShortcutX11::filter, this);
    for (const auto& [accelerator, grab] : grabs_)
        ungrab(grab);
}

// Grabbing an accelerator that is already held succeeds without a second X grab. An error text is
// returned when the key has no keycode on this keyboard, or when the server refuses any of the
// four grabs.
std::optional<std::string> ShortcutX11::grab(const Accelerator& accelerator) {
    if (grabs_.contains(accelerator)) return std::nullopt;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
    const KeySym sym = keysym_of(accelerator.key);
    const KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(xdisplay, sym);
    if (keycode == 0) return "the key " + accelerator.key + " is not on this keyboard";

    const Grab grab{keycode, x_modifiers(accelerator.modifiers)};
    // The same shortcut must work with Caps Lock or Num Lock on, so each lock combination is a
    // grab of its own.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned locks : {0u, unsigned(LockMask), num_lock_mask_, num_lock_mask_ | LockMask})
        XGrabKey(xdisplay, keycode, grab.modifiers | locks, root_, False, GrabModeAsync,
                 GrabModeAsync);
    // The trap pop returns the error the server reported for the grabs above, so a refusal of any
    // one combination fails the whole grab.
    const int x_error = gdk_x11_display_error_trap_pop(display_);
    if (x_error != 0) {
        // ungrab() undoes whichever combinations did succeed and ignores errors for the rest, so a
        // partly applied grab leaves nothing behind.
        ungrab(grab);
        if (x_error == BadAccess) return std::string("another program already uses this shortcut");
        return "the X server refused the key grab (error " + std::to_string(x_error) + ")";
    }
    grabs_.emplace(accelerator, grab);
    return std::nullopt;
}

// Unknown accelerators are ignored. Entries in down_ for this accelerator are dropped too, so a
// pending release is swallowed instead of being reported after the grab is gone.
void ShortcutX11::release(const Accelerator& accelerator) {
    auto found = grabs_.find(accelerator);
    if (found == grabs_.end()) return;
    ungrab(found->second);
    for (auto it = down_.begin(); it != down_.end();)
        it = it->second == accelerator ? down_.erase(it) : std::next(it);
    grabs_.erase(found);
}

// Errors are trapped and discarded, because some of the four combinations may never have been
// grabbed.
void ShortcutX11::ungrab(const Grab& grab) {
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned locks : {0u, unsigned(LockMask), num_lock_mask_, num_lock_mask_ | LockMask})
        XUngrabKey(xdisplay, grab.keycode, grab.modifiers | locks, root_);
    gdk_x11_display_error_trap_pop_ignored(display_);
}

GdkFilterReturn ShortcutX11::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<ShortcutX11*>(data);
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    // Key events on other windows go on to GDK unchanged.
    if (key.window != self->root_) return GDK_FILTER_CONTINUE;

    if (event->type == KeyPress) {
        const unsigned modifiers = key.state & kRelevantModifiers;
        for (const auto& [accelerator, grab] : self->grabs_) {
            // A press matches only when its masked modifiers equal the grab's exactly, so
            // Ctrl+Shift+K does not fire a Ctrl+K grab.
            if (grab.keycode != key.keycode || grab.modifiers != modifiers) continue;
            const Accelerator pressed = accelerator; // the handler may change grabs_
            self->down_.insert_or_assign(key.keycode, pressed);
            if (self->handler_) self->handler_(pressed, ShortcutState::Pressed);
            // Returning right after the handler keeps the loop from continuing over a map the
            // handler may have changed. GDK_FILTER_REMOVE stops GDK from processing the event
            // further.
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }
    // A release with no recorded press, for example one whose accelerator was released in the
    // meantime, is passed on to GDK.
    auto down = self->down_.find(key.keycode);
    if (down == self->down_.end()) return GDK_FILTER_CONTINUE;
    const Accelerator released = down->second;
    self->down_.erase(down);
    if (self->handler_) self->handler_(released, ShortcutState::Released);
    return GDK_FILTER_REMOVE;
}

} // namespace orvane::gtk
