/*
 * Tests parse_accelerator, which turns shortcut text into either an Accelerator holding a bitmask
 * of Mod flags and a canonical key name, or an AcceleratorError carrying a message. One table
 * checks that aliases, letter case and spacing all map to the expected modifiers and key. A second
 * table checks that malformed text is rejected with a message containing a given fragment. A third
 * test checks that two spellings compare equal and print in one canonical form.
 */
#include "core/accelerator.hpp"

#include <gtest/gtest.h>

namespace {

using orvane::Accelerator;
using orvane::AcceleratorError;
using orvane::ModAlt;
using orvane::ModControl;
using orvane::ModShift;
using orvane::ModSuper;

// modifiers is the OR of the expected Mod flags; key is the canonical name the parser must
// produce.
struct ParseCase {
    const char* text;
    unsigned modifiers;
    const char* key;
};

TEST(Accelerator, ParsesModifiersAndKeys) {
    // The rows show the alias rules: CommandOrControl and CmdOrCtrl set Control rather than Super,
    // while Command, Cmd, Super and Meta set Super and Option sets Alt. Letters are upper-cased,
    // punctuation is named (for example "," becomes Comma), and the Key and Digit prefixes are
    // dropped. Surrounding spaces are trimmed, and a repeated modifier folds into one bit.
    const ParseCase cases[] = {
        {"CommandOrControl+Shift+X", ModControl | ModShift, "X"},
        {"commandorcontrol+shift+x", ModControl | ModShift, "X"},
        {"CmdOrCtrl+Shift+X", ModControl | ModShift, "X"},
        {"Ctrl+Shift+x", ModControl | ModShift, "X"},
        {"Control+Alt+Delete", ModControl | ModAlt, "Delete"},
        {"Option+Space", ModAlt, "Space"},
        {"Command+Q", ModSuper, "Q"},
        {"Cmd+Q", ModSuper, "Q"},
        {"Super+Q", ModSuper, "Q"},
        {"Meta+Q", ModSuper, "Q"},
        {"SHIFT+F1", ModShift, "F1"},
        {"F24", 0, "F24"},
        {"f12", 0, "F12"},
        {"Alt+0", ModAlt, "0"},
        {"Alt+9", ModAlt, "9"},
        {"Ctrl+Up", ModControl, "Up"},
        {"Ctrl+ArrowDown", ModControl, "Down"},
        {"Ctrl+Left", ModControl, "Left"},
        {"Ctrl+arrowright", ModControl, "Right"},
        {"Ctrl+Enter", ModControl, "Enter"},
        {"Ctrl+Return", ModControl, "Enter"},
        {"Ctrl+Tab", ModControl, "Tab"},
        {"Escape", 0, "Escape"},
        {"Esc", 0, "Escape"},
        {"Ctrl+,", ModControl, "Comma"},
        {"Ctrl+.", ModControl, "Period"},
        {"Ctrl+-", ModControl, "Minus"},
        {"Ctrl+=", ModControl, "Equal"},
        {"Ctrl+/", ModControl, "Slash"},
        {"Ctrl+\\", ModControl, "Backslash"},
        {"Ctrl+;", ModControl, "Semicolon"},
        {"Ctrl+'", ModControl, "Quote"},
        {"Ctrl+`", ModControl, "Backquote"},
        {"Ctrl+[", ModControl, "BracketLeft"},
        {"Ctrl+]", ModControl, "BracketRight"},
        {"Ctrl+Plus", ModControl, "Plus"},
        {"Shift+KeyX", ModShift, "X"},
        {"Shift+Digit5", ModShift, "5"},
        {" Ctrl + Shift + X ", ModControl | ModShift, "X"},
        {"Ctrl+Ctrl+X", ModControl, "X"},
    };
    for (const auto& c : cases) {
        auto parsed = orvane::parse_accelerator(c.text);
        // The streamed std::get is only evaluated when the assertion fails, and then the variant
        // does hold the error. The ASSERT also stops the loop at the first unparsable row.
        ASSERT_TRUE(std::holds_alternative<Accelerator>(parsed))
            << c.text << ": " << std::get<AcceleratorError>(parsed).message;
        const auto& a = std::get<Accelerator>(parsed);
        EXPECT_EQ(a.modifiers, c.modifiers) << c.text;
        EXPECT_EQ(a.key, c.key) << c.text;
    }
}

TEST(Accelerator, SpellingsOfOneShortcutAreEqual) {
    auto a = std::get<Accelerator>(orvane::parse_accelerator("CommandOrControl+Shift+X"));
    auto b = std::get<Accelerator>(orvane::parse_accelerator("shift+ctrl+x"));
    EXPECT_EQ(a, b);
    // to_string writes modifiers in a fixed order, Control before Shift, whatever order the input
    // used.
    EXPECT_EQ(orvane::to_string(a), "Control+Shift+X");
}

struct ErrorCase {
    const char* text;
    const char* message_part;
};

TEST(Accelerator, RejectsWithAClearMessage) {
    // Function keys run from F1 to F24 with no leading zero. A doubled, leading or trailing "+"
    // gives an empty part. A second key, or a modifier placed after the key, breaks the key-last
    // rule. Unknown names are quoted in the message.
    const ErrorCase cases[] = {
        {"", "empty shortcut"},
        {"Ctrl+Shift", "no key given"},
        {"Shift", "no key given"},
        {"Ctrl++X", "empty part"},
        {"Ctrl+", "empty part"},
        {"+X", "empty part"},
        {"Ctrl+X+Y", "the key must come last"},
        {"X+Ctrl", "the key must come last"},
        {"Hyper+X", "unknown key or modifier \"Hyper\""},
        {"Ctrl+F0", "unknown key or modifier \"F0\""},
        {"Ctrl+F25", "unknown key or modifier \"F25\""},
        {"Ctrl+F01", "unknown key or modifier \"F01\""},
        {"Ctrl+é", "unknown key or modifier"},
        {"Ctrl+Shift+XX", "unknown key or modifier \"XX\""},
    };
    for (const auto& c : cases) {
        auto parsed = orvane::parse_accelerator(c.text);
        ASSERT_TRUE(std::holds_alternative<AcceleratorError>(parsed)) << c.text;
        // Only a substring is required, so the wording around each fragment can change without
        // breaking the test.
        EXPECT_NE(std::get<AcceleratorError>(parsed).message.find(c.message_part),
                  std::string::npos)
            << c.text << " -> " << std::get<AcceleratorError>(parsed).message;
    }
}

} // namespace
