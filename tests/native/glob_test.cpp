/*
 * Checks that glob_match matches a pattern against the whole text, with '*' matching any run of
 * characters and '?' exactly one. A table of cases covers anchoring, empty strings, case, several
 * stars and literal '*' or '?' in the text. A second test checks that a hopeless match against a
 * long text still ends quickly.
 */
#include "core/glob.hpp"

#include <gtest/gtest.h>

namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(Glob, MatchesWholeStrings) {
    // Matching is case-sensitive, and '*' also crosses '/' and '?', as the URL and path cases
    // show.
    const GlobCase cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything/at all", true},
        {"ma?n", "main", true},
        {"ma?n", "man", false},
        {"?", "", false},
        {"https://*", "https://example.org/a?b=c", true},
        {"https://*", "https://", true},
        {"https://*", "http://example.org", false},
        {"https://*", "xhttps://example.org", false},
        {"mailto:*", "mailto:a@b.c", true},
        {"tel:*", "TEL:123", false},
        {"*.html", "a/b/index.html", true},
        {"*.html", "index.html.js", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"a*b*c", "abcbc", true},
        {"**a", "bbba", true},
        {"*?", "", false},
        {"*?", "x", true},
        // '*' and '?' in the text are ordinary characters.
        {"a?c", "a*c", true},
        {"a*", "a*", true},
        {"ab", "a*", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::glob_match(c.pattern, c.text), c.matches)
            << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

TEST(Glob, LongNonMatchingInputStaysCheap) {
    // A pattern of many stars against a text that never matches must finish promptly; a naive
    // recursive matcher would take exponential time here.
    const std::string pattern = std::string(30, '*') + "b";
    // The text holds no 'b', so the final literal can never match and every way of splitting the
    // text among the 30 stars fails.
    const std::string text(20000, 'a');
    EXPECT_FALSE(orvane::glob_match(pattern, text));
}

} // namespace
