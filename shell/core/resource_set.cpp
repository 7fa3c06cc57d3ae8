#include "core/resource_set.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace orvane {

namespace {

// Input is fed and output collected in windows of this size, so a request never needs more
// than the decoder's own ring buffer plus one window besides the result.
constexpr std::size_t kStreamBufferSize = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

bool key_less(const ResourceRow& row, std::string_view key) {
    return row.key < key;
}

} // namespace

ResourceSet::ResourceSet(std::span<const ResourceRow> rows) : rows_(rows.begin(), rows.end()) {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const ResourceRow& a, const ResourceRow& b) { return a.key < b.key; });
}

std::optional<ResourceRow> ResourceSet::find(std::string_view key) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), key, key_less);
    if (it == rows_.end() || it->key != key) return std::nullopt;
    return *it;
}

std::optional<std::span<const std::uint8_t>> ResourceSet::stored(std::string_view key) const {
    auto row = find(key);
    if (!row) return std::nullopt;
    return row->stored;
}

std::optional<std::vector<std::uint8_t>> ResourceSet::decoded(std::string_view key) const {
    auto bytes = stored(key);
    if (!bytes) return std::nullopt;
    return brotli_decode(*bytes);
}

namespace {

// Streams one Brotli stream into `out`, which is empty on entry.
template <class Bytes> bool decode_stream(std::span<const std::uint8_t> stored, Bytes& out) {
    DecoderPtr decoder{BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
    if (!decoder) return false;

    // Text resources decode to several times their stored size; starting at the stored length
    // saves the first few reallocations without over-reserving for incompressible rows.
    out.reserve(stored.size());
    std::array<std::uint8_t, kStreamBufferSize> window;

    const std::uint8_t* next_in = stored.data();
    std::size_t remaining = stored.size();
    for (;;) {
        std::size_t available_in = std::min(remaining, kStreamBufferSize);
        const std::size_t offered = available_in;
        std::uint8_t* next_out = window.data();
        std::size_t available_out = window.size();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        remaining -= offered - available_in;
        out.insert(out.end(), window.data(), next_out);

        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Trailing bytes mean the row is not the single stream it claims to be.
            return remaining == 0;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            if (remaining == 0) return false; // truncated
            break;
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return false;
        }
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
    std::vector<std::uint8_t> out;
    if (!decode_stream(stored, out)) return std::nullopt;
    return out;
}

std::optional<std::string> brotli_decode_to_string(std::span<const std::uint8_t> stored) {
    std::string out;
    if (!decode_stream(stored, out)) return std::nullopt;
    return out;
}

} // namespace orvane
