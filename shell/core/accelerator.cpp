/*
 * Parses shortcut text such as "CmdOrCtrl+Shift+K" into an Accelerator, which is a modifier
 * bitmask plus one canonical key name, and prints it back. parse_accelerator splits the text on
 * '+' and trims spaces from each part. It tries each part as a modifier through modifier_of, then
 * as a key through key_of. Exactly one key is allowed and it must come last. Empty parts and
 * unknown names return an AcceleratorError that quotes the input. to_string writes only canonical
 * names, so parsing its output gives the same accelerator back.
 */
#include "core/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace orvane {
namespace {

// Each character is passed as unsigned char, because std::tolower is undefined for negative char
// values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The combined "CmdOrCtrl" spellings map to Control, while "command", "cmd", "meta" and "super"
// map to Super. Matching is exact, so the caller must lowercase the name first.
std::optional<unsigned> modifier_of(std::string_view lowered) {
    static constexpr std::array<std::pair<std::string_view, unsigned>, 12> names{{
        {"commandorcontrol", ModControl},
        {"cmdorctrl", ModControl},
        {"commandorctrl", ModControl},
        {"cmdorcontrol", ModControl},
        {"command", ModSuper},
        {"cmd", ModSuper},
        {"super", ModSuper},
        {"meta", ModSuper},
        {"control", ModControl},
        {"ctrl", ModControl},
        {"alt", ModAlt},
        {"option", ModAlt},
    }};
    for (auto [name, modifier] : names)
        if (name == lowered) return modifier;
    if (lowered == "shift") return ModShift;
    return std::nullopt;
}

std::optional<std::string> key_of(std::string_view token) {
    const std::string lowered = lower(token);
    // For a single character, a letter becomes uppercase, a digit stays as it is, and only the
    // listed punctuation gets a name. Any other character, such as '!', is rejected. '+' never
    // reaches this point because the parser splits on it, so it must be written as "Plus".
    if (lowered.size() == 1) {
        const char c = lowered[0];
        if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
        if (c >= '0' && c <= '9') return std::string(1, c);
        static constexpr std::array<std::pair<char, std::string_view>, 11> punctuation{{
            {',', "Comma"},
            {'.', "Period"},
            {'-', "Minus"},
            {'=', "Equal"},
            {'/', "Slash"},
            {'\\', "Backslash"},
            {';', "Semicolon"},
            {'\'', "Quote"},
            {'`', "Backquote"},
            {'[', "BracketLeft"},
            {']', "BracketRight"},
        }};
        for (auto [ch, name] : punctuation)
            if (ch == c) return std::string(name);
        return std::nullopt;
    }
    // "KeyX" and "DigitN" are the key-code spellings of letters and digits.
    if (lowered.size() == 4 && lowered.starts_with("key") && std::isalpha(lowered[3]))
        return std::string(1, static_cast<char>(std::toupper(lowered[3])));
    if (lowered.size() == 6 && lowered.starts_with("digit") && std::isdigit(lowered[5]))
        return std::string(1, lowered[5]);
    // F-keys are limited to F1 through F24. The all-digit check runs before stoi, so stoi cannot
    // throw. The leading-zero check rejects "F0" and "F01". "F25" fails the range check. "Fn"
    // returns nullopt here rather than falling through to the names table.
    if (lowered.size() >= 2 && lowered.size() <= 3 && lowered[0] == 'f') {
        const std::string digits = lowered.substr(1);
        if (std::all_of(digits.begin(), digits.end(),
                        [](unsigned char c) { return std::isdigit(c); }) &&
            digits[0] != '0') {
            const int n = std::stoi(digits);
            if (n >= 1 && n <= 24) return "F" + digits;
        }
        return std::nullopt;
    }
    // Aliases share one canonical name, so "esc" and "escape" both give "Escape".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 36> names{{
        {"up", "Up"},
        {"arrowup", "Up"},
        {"down", "Down"},
        {"arrowdown", "Down"},
        {"left", "Left"},
        {"arrowleft", "Left"},
        {"right", "Right"},
        {"arrowright", "Right"},
        {"space", "Space"},
        {"enter", "Enter"},
        {"return", "Enter"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "PageUp"},
        {"pagedown", "PageDown"},
        {"comma", "Comma"},
        {"period", "Period"},
        {"minus", "Minus"},
        {"equal", "Equal"},
        {"plus", "Plus"},
        {"slash", "Slash"},
        {"backslash", "Backslash"},
        {"semicolon", "Semicolon"},
        {"quote", "Quote"},
        {"backquote", "Backquote"},
        {"bracketleft", "BracketLeft"},
        {"bracketright", "BracketRight"},
        {"numpadadd", "NumpadAdd"},
        {"numpadsubtract", "NumpadSubtract"},
        {"numpadenter", "NumpadEnter"},
    }};
    for (auto [name, canonical] : names)
        if (name == lowered) return std::string(canonical);
    return std::nullopt;
}

} // namespace

std::variant<Accelerator, AcceleratorError> parse_accelerator(std::string_view text) {
    // The quoted copy is built once and reused in every error message below.
    const std::string quoted = "\"" + std::string(text) + "\"";
    if (text.empty()) return AcceleratorError{"empty shortcut"};
    Accelerator accelerator;
    bool have_key = false;
    std::size_t start = 0;
    // The loop runs while start is at most the size, so a trailing '+' produces an empty last
    // part. For example, "Ctrl+" and "Ctrl++" are reported as an empty part.
    while (start <= text.size()) {
        const std::size_t plus = text.find('+', start);
        const std::size_t end = plus == std::string_view::npos ? text.size() : plus;
        std::string_view token = text.substr(start, end - start);
        // Only spaces are trimmed; a tab stays in the part and makes the name unknown.
        while (!token.empty() && token.front() == ' ')
            token.remove_prefix(1);
        while (!token.empty() && token.back() == ' ')
            token.remove_suffix(1);
        if (token.empty())
            return AcceleratorError{"invalid shortcut " + quoted + ": empty part between '+'"};
        // This check runs before the part is classified, so anything after the key is rejected,
        // even a modifier: "A+Ctrl" fails.
        if (have_key)
            return AcceleratorError{"invalid shortcut " + quoted + ": the key must come last"};
        if (auto modifier = modifier_of(lower(token))) {
            // Because modifiers are ORed in, a repeated or aliased modifier collapses into one, so
            // "Ctrl+Control+X" is the same as "Control+X".
            accelerator.modifiers |= *modifier;
        } else if (auto key = key_of(token)) {
            accelerator.key = *key;
            have_key = true;
        } else {
            return AcceleratorError{"invalid shortcut " + quoted + ": unknown key or modifier \"" +
                                    std::string(token) + "\""};
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Text made only of modifiers, such as "Ctrl+Shift", ends up here.
    if (!have_key) return AcceleratorError{"invalid shortcut " + quoted + ": no key given"};
    return accelerator;
}

std::string to_string(const Accelerator& accelerator) {
    std::string out;
    // The output order is fixed regardless of the input order. For example, "shift+cmdorctrl+k"
    // becomes "Control+Shift+K".
    if (accelerator.modifiers & ModSuper) out += "Super+";
    if (accelerator.modifiers & ModControl) out += "Control+";
    if (accelerator.modifiers & ModAlt) out += "Alt+";
    if (accelerator.modifiers & ModShift) out += "Shift+";
    return out + accelerator.key;
}

} // namespace orvane
