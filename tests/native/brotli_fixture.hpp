// Test fixtures: resource rows built at test time with the Brotli encoder.
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/resource_set.hpp"

namespace orvane::testing {

inline std::vector<std::uint8_t> brotli_encode(std::string_view text, int quality = 11) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                               out.data()))
        return {};
    out.resize(size);
    return out;
}

// Owns the keys and stored streams that the rows borrow.
struct FixtureRows {
    struct Entry {
        std::string key;
        std::vector<std::uint8_t> stored;
    };
    std::vector<Entry> entries;
    std::vector<ResourceRow> rows;

    FixtureRows& add(std::string key, std::vector<std::uint8_t> stored) {
        entries.push_back({std::move(key), std::move(stored)});
        return *this;
    }
    FixtureRows& add_text(std::string key, std::string_view content) {
        return add(std::move(key), brotli_encode(content));
    }
    // Call once all entries are added: the rows point into `entries`.
    std::span<const ResourceRow> build() {
        rows.clear();
        for (const Entry& entry : entries)
            rows.push_back({entry.key, entry.stored});
        return rows;
    }
};

} // namespace orvane::testing
