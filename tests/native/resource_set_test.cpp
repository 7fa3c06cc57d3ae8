/*
 * Checks that brotli_decode restores streams made by the fixture's brotli_encode and rejects
 * malformed ones, and that ResourceSet, built from FixtureRows, looks keys up by exact match only.
 * Each lookup path (find, stored, decoded) returns an empty optional on a miss, and decoded is
 * also empty when a row's stored bytes are not valid Brotli. Helper generators supply inputs of
 * exact sizes, both highly compressible and nearly incompressible.
 */
#include "core/resource_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brotli_fixture.hpp"

namespace orvane {
namespace {

using testing::brotli_encode;
using testing::FixtureRows;

// Copies the characters into a byte vector so expected text compares directly with decoded output.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Deterministic noise: compresses poorly, so its stored stream is itself larger than one
// 4096-byte input window.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    // A fixed seed makes every run produce the same bytes, so the stream sizes the tests rely on
    // stay stable.
    std::uint32_t state = 12345;
    for (char& c : out) {
        state = state * 1664525u + 1013904223u;
        // Only the top byte of each linear congruential state is kept, since the low bits of such
        // a generator repeat with a short period.
        c = static_cast<char>(state >> 24);
    }
    return out;
}

std::string repeated_text(std::size_t size) {
    std::string out;
    while (out.size() < size)
        out += "const value = compute(index, 42);\n";
    // Trims the last partial repetition, so for example 4097 yields exactly one byte past a
    // 4096-byte window.
    out.resize(size);
    return out;
}

struct RoundTripCase {
    const char* name;
    std::string content;
};

TEST(BrotliDecode, RoundTripsContentOfEverySize) {
    const RoundTripCase cases[] = {
        {"empty", ""},
        {"short text", "<!DOCTYPE html><title>x</title>"},
        {"exactly one output window", repeated_text(4096)},
        {"one byte over a window", repeated_text(4097)},
        {"output of many windows from small input", repeated_text(216423)},
        {"input of many windows", noise(50000)},
        {"every byte value",
         [] {
             std::string all;
             for (int i = 0; i < 256; ++i)
                 all.push_back(static_cast<char>(i));
             return all;
         }()},
    };
    // SCOPED_TRACE tags any failure with the case name, because all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = brotli_encode(c.content);
        ASSERT_FALSE(stored.empty());
        const auto decoded = brotli_decode(stored);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, bytes_of(c.content));
    }
}

TEST(BrotliDecode, RejectsTruncatedCorruptAndTrailingStreams) {
    const auto long_stored = brotli_encode(noise(20000));
    // Guarantees the 8192-byte prefix below ends inside the stream on a window boundary rather
    // than past its end.
    ASSERT_GT(long_stored.size(), 3 * 4096u);
    const auto short_stored = brotli_encode(repeated_text(9628));

    auto prefix = [](const std::vector<std::uint8_t>& s, std::size_t n) {
        return std::vector<std::uint8_t>(s.begin(), s.begin() + n);
    };
    auto with_trailing = short_stored;
    // A valid stream followed by one extra byte must be rejected as a whole, not decoded up to its
    // end.
    with_trailing.push_back(0x00);

    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"no bytes at all", {}},
        {"first byte only", prefix(short_stored, 1)},
        {"last byte missing", prefix(short_stored, short_stored.size() - 1)},
        {"cut inside the first input window", prefix(long_stored, 1000)},
        {"cut on a window boundary", prefix(long_stored, 8192)},
        {"last byte of a long stream missing", prefix(long_stored, long_stored.size() - 1)},
        {"not a Brotli stream", bytes_of("<!DOCTYPE html> plain text, never compressed")},
        {"a byte after the end of the stream", with_trailing},
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(brotli_decode(stored).has_value());
    }
}

TEST(ResourceSet, FindsOnlyExactKeysWhateverTheRowOrder) {
    FixtureRows fixture;
    fixture.add_text("/public-profile.html", "profile")
        .add_text("/index.html", "overlay")
        .add_text("/assets/index-abc.js", "script")
        .add_text("/index.html", "a later duplicate");
    // The duplicate key is kept as its own row, so size counts all four rows.
    const ResourceSet set(fixture.build());
    EXPECT_EQ(set.size(), 4u);

    // For the duplicated key the earlier row's content is expected, so the first matching row
    // wins.
    EXPECT_EQ(set.decoded("/index.html"), bytes_of("overlay"));
    EXPECT_EQ(set.decoded("/assets/index-abc.js"), bytes_of("script"));
    EXPECT_EQ(set.decoded("/public-profile.html"), bytes_of("profile"));
    ASSERT_TRUE(set.find("/index.html"));
    EXPECT_EQ(set.find("/index.html")->key, "/index.html");

    // Near misses cover empty and root paths, a missing slash, case changes, prefixes, a trailing
    // slash and a query string.
    for (std::string_view near_miss :
         {"", "/", "index.html", "/index", "/INDEX.HTML", "/index.html/", "/index.htm", "/assets/",
          "/assets", "/public-profile.html?userId=1", "/zzz"}) {
        SCOPED_TRACE(near_miss);
        EXPECT_FALSE(set.find(near_miss).has_value());
        EXPECT_FALSE(set.stored(near_miss).has_value());
        EXPECT_FALSE(set.decoded(near_miss).has_value());
    }
}

TEST(ResourceSet, UndecodableRowIsStoredButNotDecoded) {
    FixtureRows fixture;
    fixture.add("/broken.html", bytes_of("not a Brotli stream"));
    const ResourceSet set(fixture.build());
    ASSERT_TRUE(set.stored("/broken.html").has_value());
    // 19 is the length of the raw text, showing stored returns the row's bytes unchanged.
    EXPECT_EQ(set.stored("/broken.html")->size(), 19u);
    EXPECT_FALSE(set.decoded("/broken.html").has_value());
}

TEST(ResourceSet, EmptySetFindsNothing) {
    // A default-constructed set has no rows, so every lookup misses.
    const ResourceSet set;
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.find("/index.html").has_value());
    EXPECT_FALSE(set.decoded("/index.html").has_value());
}

} // namespace
} // namespace orvane
