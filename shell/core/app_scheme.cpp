/*
 * Answers requests on the app scheme from the embedded resource set. respond turns the address
 * into a path with request_path, which drops query and fragment, percent-decodes and repairs
 * UTF-8. It then finds a row through find_with_fallback, which decompresses the stored bytes. The
 * Content-Type comes from sniffing the body, or from the extension when sniffing finds nothing.
 * Ill-formed UTF-8 in HTML documents is replaced before the body is sent. The UTF-8 helpers share
 * utf8_sequence_length and the word-at-a-time ASCII skip, and nothing here changes the set.
 */
#include "core/app_scheme.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace orvane {

namespace {

// The last candidate of every lookup; when this row is absent or does not decode, respond answers
// 500.
constexpr std::string_view kIndexKey = "/index.html";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

// Value of one hexadecimal digit in either case, or -1, which percent_decode takes to mean "not an
// escape".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at `pos`, or 0 with `subpart` set to the length of
// the maximal ill-formed subpart there (at least 1), following the Unicode recommendation for
// U+FFFD substitution: a truncated but otherwise valid prefix is replaced as one unit.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos, std::size_t& subpart) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Only the second byte gets a narrowed range; later continuation bytes always take 0x80..0xBF.
    // For example, 0xE0 followed by 0x9F fails at i == 1 with subpart 1.
    unsigned char second_lo = 0x80, second_hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_lo = 0xA0; // overlong
        if (lead == 0xED) second_hi = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_lo = 0x90; // overlong
        if (lead == 0xF4) second_hi = 0x8F; // above U+10FFFF
    } else {
        // Any other lead byte cannot start a sequence, so it alone is one ill-formed subpart.
        subpart = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Running out of input after i bytes makes those i bytes one unit: text ending in 0xE2
        // 0x82 gives length 3, accepts 0x82, reaches the end at i == 2 and sets subpart 2, so one
        // U+FFFD replaces both bytes.
        if (pos + i >= bytes.size()) {
            subpart = i;
            return 0;
        }
        const auto byte = static_cast<unsigned char>(bytes[pos + i]);
        const unsigned char lo = i == 1 ? second_lo : 0x80;
        const unsigned char hi = i == 1 ? second_hi : 0xBF;
        // The subpart ends before the offending byte, so the caller examines that byte again as a
        // possible lead.
        if (byte < lo || byte > hi) {
            subpart = i;
            return 0;
        }
    }
    return length;
}

// Pages are almost entirely ASCII: skip it a word at a time before checking sequences.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    // 16 bytes per step while all are ASCII, then 8 per step; memcpy reads the words with no
    // alignment requirement. The result never passes the first non-ASCII byte, and any tail
    // shorter than 8 bytes is left to the byte-wise check.
    while (pos + 16 <= bytes.size()) {
        std::uint64_t words[2];
        std::memcpy(words, bytes.data() + pos, sizeof words);
        if ((words[0] | words[1]) & kHighBits) break;
        pos += 16;
    }
    while (pos + 8 <= bytes.size()) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + pos, sizeof word);
        if (word & kHighBits) break;
        pos += 8;
    }
    return pos;
}

// Case folds only A..Z; ranges of unequal length compare false because both ends are passed.
bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The document signatures a content sniffer recognises as HTML, each to be followed by ">" or a
// space after optional leading white space.
constexpr std::array<std::string_view, 17> kHtmlSignatures = {"<!DOCTYPE HTML",
                                                              "<HTML",
                                                              "<HEAD",
                                                              "<SCRIPT",
                                                              "<IFRAME",
                                                              "<H1",
                                                              "<DIV",
                                                              "<FONT",
                                                              "<TABLE",
                                                              "<A",
                                                              "<STYLE",
                                                              "<TITLE",
                                                              "<B",
                                                              "<BODY",
                                                              "<BR",
                                                              "<P",
                                                              "<!--"};

bool looks_like_html(std::string_view body) {
    // Empty or all-white-space bodies are never HTML.
    const auto start = body.find_first_not_of("\t\n\f\r ");
    if (start == std::string_view::npos) return false;
    body.remove_prefix(start);
    return std::any_of(kHtmlSignatures.begin(), kHtmlSignatures.end(), [&](std::string_view sig) {
        // At least one byte must follow the signature and it must be ">" or a space, so "<a>" and
        // "<a href" match "<A" while "<abbr>" does not.
        if (body.size() <= sig.size() || !ascii_iequals(body.substr(0, sig.size()), sig))
            return false;
        const char next = body[sig.size()];
        return next == '>' || next == ' ';
    });
}

// A byte pattern expected at a fixed offset from the start of a body, and the type it marks.
struct MagicNumber {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
};

// Binary formats a resource set may plausibly carry. Only signatures of four bytes or more, so
// that ordinary text never matches by accident.
constexpr MagicNumber kMagicNumbers[] = {
    {0, std::string_view("\x89PNG\r\n\x1A\n", 8), "image/png"},
    {0, "\xFF\xD8\xFF", "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},
    {0, std::string_view("\0\0\1\0", 4), "image/vnd.microsoft.icon"},
    {4, "ftypavif", "image/avif"},
    {4, "ftypisom", "video/mp4"},
    {4, "ftypiso2", "video/mp4"},
    {4, "ftypmp41", "video/mp4"},
    {4, "ftypmp42", "video/mp4"},
    {0, "%PDF-", "application/pdf"},
    {0, "wOFF", "font/woff"},
    {0, "wOF2", "font/woff2"},
    {0, "OTTO", "font/otf"},
    {0, std::string_view("\0\1\0\0\0", 5), "font/ttf"},
    {0, std::string_view("\0asm", 4), "application/wasm"},
    {0, "\x1F\x8B\x08", "application/gzip"},
    {0, "PK\x03\x04", "application/zip"},
    {0, "<?xml ", "text/xml"},
};

// Joins two pieces into one string. (Spelled out rather than `"literal" + std::string`, which
// trips a false -Wrestrict in GCC 12 at -O3.)
std::string concat(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
}

void append_header(SchemeResponse& response, std::string_view name, std::string_view value) {
    response.headers.emplace_back(std::string(name), std::string(value));
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%": "%4" at the end or "%zz" keeps the "%" and goes on
        // with the next character, while "%2F" becomes "/" and skips both digits.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // At most 255; for example "%C3" gives 12 * 16 + 3 = 195. The resulting bytes need
                // not be valid UTF-8, which request_path repairs afterwards.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    // Valid input, the usual case, is copied once without the run bookkeeping.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    // Well-formed bytes are not copied one at a time: a run is appended whole when the next
    // ill-formed subpart is found, followed by one U+FFFD, and the next run starts after that
    // subpart.
    std::size_t run_start = 0; // start of the current run of well-formed bytes
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        pos = skip_ascii(bytes, pos);
        if (pos == bytes.size()) break;
        std::size_t subpart = 0;
        const std::size_t length = utf8_sequence_length(bytes, pos, subpart);
        if (length != 0) {
            pos += length;
            continue;
        }
        out.append(bytes.substr(run_start, pos - run_start));
        out.append(kReplacementCharacter);
        pos += subpart;
        run_start = pos;
    }
    // The final run: everything after the last replacement.
    out.append(bytes.substr(run_start));
    return out;
}

// The same walk as utf8_lossy, stopping at the first ill-formed subpart; empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        pos = skip_ascii(bytes, pos);
        if (pos == bytes.size()) break;
        std::size_t subpart = 0;
        const std::size_t length = utf8_sequence_length(bytes, pos, subpart);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string request_path(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    std::string_view path;
    if (url.starts_with(kAppOrigin)) path = url.substr(kAppOrigin.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    // Only one leading "/" is removed: a path of "//a" becomes "/a".
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    if (decoded.empty()) decoded = "index.html";
    return decoded;
}

std::string request_key(std::string_view url) {
    return concat("/", request_path(url));
}

std::optional<FoundResource> find_with_fallback(const ResourceSet& set, std::string_view key) {
    // Each attempt decompresses the whole row, so a key whose data does not decode falls through
    // to the next candidate instead of ending the search.
    auto attempt = [&set](std::string_view candidate) -> std::optional<FoundResource> {
        auto row = set.find(candidate);
        if (!row) return std::nullopt;
        auto body = brotli_decode_to_string(row->stored);
        if (!body) return std::nullopt; // an undecodable row counts as missing
        return FoundResource{row->key, std::move(*body)};
    };
    // Candidate keys are built only when needed: most requests are answered by the first.
    if (auto found = attempt(key)) return found;
    // For "/docs" the candidates are "/docs", "/docs.html", "/docs/index.html" and "/index.html";
    // for the key "/index.html" the last attempt repeats the first.
    if (auto found = attempt(concat(key, ".html"))) return found;
    if (auto found = attempt(concat(key, "/index.html"))) return found;
    return attempt(kIndexKey);
}

std::optional<std::string_view> sniff_signature(std::string_view text) {
    if (looks_like_html(text)) return "text/html";
    // HTML is tested first, and then the first table match wins; the size test keeps substr inside
    // the body, so a body shorter than offset plus pattern never matches.
    for (const MagicNumber& magic : kMagicNumbers) {
        if (text.size() >= magic.offset + magic.bytes.size() &&
            text.substr(magic.offset, magic.bytes.size()) == magic.bytes)
            return magic.type;
    }
    return std::nullopt;
}

std::string_view content_type_for_extension(std::string_view path) {
    // "app.min.js" gives "js"; a path with no dot is compared whole, so "about" is unknown and
    // yields "text/html". Matching is case-sensitive, so "A.JS" is "text/html" as well.
    const auto dot = path.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    struct Mapping {
        std::string_view extension, type;
    };
    static constexpr Mapping kTypes[] = {
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"csv", "text/csv"},
        {"txt", "text/plain"},
        {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"bin", "application/octet-stream"},
    };
    for (const Mapping& mapping : kTypes)
        if (mapping.extension == extension) return mapping.type;
    return "text/html";
}

std::string_view sniff_content_type(std::string_view body, std::string_view path) {
    // An SVG body that begins with "<?xml " would otherwise be served as "text/xml" instead of its
    // extension's type.
    if (!path.ends_with(".svg")) {
        auto sniffed = sniff_signature(body);
        if (sniffed && *sniffed != "text/plain") return *sniffed;
    }
    return content_type_for_extension(path);
}

std::optional<std::string_view> SchemeResponse::header(std::string_view name) const {
    // Exact, case-sensitive match; the returned view points into this response and lives only as
    // long as it.
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

SchemeResponse AppScheme::respond(std::string_view url) const {
    const std::string path = request_path(url);
    SchemeResponse response;
    // Both branches add exactly two headers.
    response.headers.reserve(2);
    auto found = find_with_fallback(resources_, concat("/", path));
    if (!found) {
        // The message names the requested path, not the last key tried.
        response.status = 500;
        append_header(response, "Access-Control-Allow-Origin", kAppOrigin);
        append_header(response, "Content-Type", "text/plain");
        response.body = concat("asset not found: ", path);
        return response;
    }
    // The type is decided on the bytes as decoded; documents are then sent as text.
    const std::string_view type = sniff_content_type(found->body, path);
    response.status = 200;
    append_header(response, "Access-Control-Allow-Origin", kAppOrigin);
    append_header(response, "Content-Type", type);
    // Checked in place; the text is rebuilt only when there is something to replace.
    if (found->key.ends_with(".html") && !is_valid_utf8(found->body))
        found->body = utf8_lossy(found->body);
    response.body = std::move(found->body);
    return response;
}

} // namespace orvane
