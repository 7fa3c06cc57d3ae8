// Whole-string glob matching for window labels and opener address patterns.
#pragma once

#include <string_view>

namespace orvane {

// True when `pattern` matches all of `text`: '*' matches any run of characters (including none
// and including '/'), '?' matches exactly one character, every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

} // namespace orvane
