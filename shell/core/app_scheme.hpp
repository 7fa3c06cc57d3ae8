// The application-private scheme that serves the embedded resource set to the web view.
// Everything here is a pure function of the request address and the immutable set, so the
// platform handler only copies the answer into the web view's response object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/resource_set.hpp"

namespace orvane {

inline constexpr std::string_view kAppScheme = "orvane";
// Scheme + "://" + host: the pages' origin and the start address of the overlay window.
inline constexpr std::string_view kAppOrigin = "orvane://localhost";

// RFC 3986 percent-decoding to raw bytes. A "%" not followed by two hex digits is kept as is.
std::string percent_decode(std::string_view text);

// The bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The resource path a request names, without its leading "/": query and fragment dropped, one
// trailing "/" dropped, percent-decoded, "index.html" when empty. Addresses that do not start
// with the app origin name the empty path. "." and ".." and repeated "/" are left as they are.
std::string request_path(std::string_view url);
// "/" + request_path(url): the key looked up in the resource set.
std::string request_key(std::string_view url);

struct FoundResource {
    std::string_view key; // the key of the row that answered (borrowed from the set)
    std::string body;     // the decoded bytes
};

// Looks the key up, then key + ".html", key + "/index.html", and finally "/index.html"; a row
// that does not decode counts as missing. Nothing only when even "/index.html" cannot be produced.
std::optional<FoundResource> find_with_fallback(const ResourceSet& set, std::string_view key);

// The type a content sniffer recognises from the body's leading bytes, if any.
std::optional<std::string_view> sniff_signature(std::string_view body);
// The type for the text after the last "." of the path; "text/html" when unknown.
std::string_view content_type_for_extension(std::string_view path);
// The served type: the sniffed type (not for ".svg" paths, and not when it is "text/plain"),
// otherwise the extension's type. `path` is the requested path, not the key that answered.
std::string_view sniff_content_type(std::string_view body, std::string_view path);

struct SchemeResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header with this exact name.
    std::optional<std::string_view> header(std::string_view name) const;
};

class AppScheme {
public:
    explicit AppScheme(ResourceSet resources) : resources_(std::move(resources)) {}

    // The answer to one request on the scheme, given its full address. Status 200 with the
    // resource (or the overlay document as fallback); 500 only when "/index.html" is unusable.
    SchemeResponse respond(std::string_view url) const;

private:
    ResourceSet resources_;
};

} // namespace orvane
