// Accelerator texts in the shortcut notation: modifier names and one key joined by '+', e.g.
// "CommandOrControl+Shift+X". Parsing is case-insensitive.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace orvane {

enum Modifier : unsigned {
    ModShift = 1u << 0,
    ModControl = 1u << 1,
    ModAlt = 1u << 2,
    ModSuper = 1u << 3,
};

struct Accelerator {
    unsigned modifiers = 0;
    // Canonical key name: "A".."Z", "0".."9", "F1".."F24", "Up", "Down", "Left", "Right", "Space",
    // "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
    // "PageDown", or a punctuation name ("Comma", "Period", "Minus", "Equal", "Plus", "Slash",
    // "Backslash", "Semicolon", "Quote", "Backquote", "BracketLeft", "BracketRight").
    std::string key;

    auto operator<=>(const Accelerator&) const = default;
};

struct AcceleratorError {
    std::string message;
};

// CommandOrControl and CmdOrCtrl mean Control on this platform; Command, Cmd, Super and Meta mean
// the Super key; Option means Alt. A modifier may appear more than once; exactly one key is
// required and it must come last.
std::variant<Accelerator, AcceleratorError> parse_accelerator(std::string_view text);

// "Control+Shift+X" style text of a parsed accelerator (modifiers in a fixed order).
std::string to_string(const Accelerator& accelerator);

} // namespace orvane
