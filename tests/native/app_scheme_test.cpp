/*
 * Tests AppScheme, which answers requests for the app's own scheme from a ResourceSet, and the
 * helpers it relies on. request_key turns a URL into a lookup path. utf8_lossy and is_valid_utf8
 * repair and check UTF-8. sniff_content_type and content_type_for_extension choose the
 * Content-Type. The fixture builds one resource set from FixtureRows and checks the body, status
 * and exactly two headers for many addresses. Separate tests cover the 500 answers given when the
 * overlay document cannot be produced, and each helper on its own.
 */
#include "core/app_scheme.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brotli_fixture.hpp"

namespace orvane {
namespace {

using testing::FixtureRows;

// Stored at /index.html. It is the document served for the bare start address and for any path
// that resolves to nothing else.
constexpr std::string_view kOverlay =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><script type=\"module\" crossorigin "
    "src=\"/assets/index-abc.js\"></script></head><body>overlay</body></html>\n";
// Starts with a newline and spaces before a lowercase doctype, so the typing must survive leading
// whitespace.
constexpr std::string_view kProfile = "\n  <!doctype html><html><body>profile</body></html>";
constexpr std::string_view kScript = "import { a } from './a.js';\nexport const b = a + 1;\n";
constexpr std::string_view kStyle = "body { color: #22c55e; }\n";
constexpr std::string_view kDocs = "<html><body>docs</body></html>";
constexpr std::string_view kGuide = "<html><body>guide</body></html>";
// Mixes one byte that is invalid as UTF-8 with a valid UTF-8 sequence. Served as a document it is
// repaired; served as a script it goes out unchanged.
constexpr std::string_view kLatin1Document = "<p>Caf\xE9 in Latin-1, caf\xC3\xA9 in UTF-8</p>";
constexpr std::string_view kLatin1Script = "const name = 'caf\xE9';";

// Raw bytes for add(), which stores a row without the text conversion add_text performs.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

class AppSchemeTest : public ::testing::Test {
protected:
    AppSchemeTest() {
        fixture.add_text("/index.html", kOverlay)
            .add_text("/public-profile.html", kProfile)
            .add_text("/assets/index-abc.js", kScript)
            .add_text("/assets/index-abc.css", kStyle)
            .add_text("/docs/index.html", kDocs)
            // Undecodable, so "/guide" must continue to the ".html" candidate.
            .add("/guide", bytes_of("corrupt"))
            .add_text("/guide.html", kGuide)
            .add_text("/latin1.html", kLatin1Document)
            .add_text("/assets/latin1.js", kLatin1Script);
        // The scheme is built only after every row has been added. It sits in an optional because
        // it can only be constructed in the constructor body, once the fixture exists.
        scheme.emplace(ResourceSet(fixture.build()));
    }

    FixtureRows fixture;
    std::optional<AppScheme> scheme;
};

void expect_only_origin_and_type_headers(const SchemeResponse& response,
                                         std::string_view content_type) {
    // A count of exactly two means no other header is ever attached; the separate CSP check only
    // gives a clearer failure message.
    ASSERT_EQ(response.headers.size(), 2u);
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "orvane://localhost");
    EXPECT_EQ(response.header("Content-Type"), content_type);
    EXPECT_FALSE(response.header("Content-Security-Policy").has_value());
}

struct RespondCase {
    std::string_view url;
    std::string_view body;
    std::string_view content_type;
};

TEST_F(AppSchemeTest, ServesEveryAddressWithTheRightDocumentAndHeaders) {
    // The expected body for /latin1.html: the invalid byte is replaced by the U+FFFD sequence and
    // the valid UTF-8 part is kept.
    const std::string replaced_document = "<p>Caf\xEF\xBF\xBD in Latin-1, caf\xC3\xA9 in UTF-8</p>";
    // Every row expects status 200. An address that resolves to nothing gets the overlay document
    // typed as text/html, never a 404. For example "/guide" finds an undecodable row and moves on
    // to "/guide.html", while "?x=/public-profile.html" is cut off as a query before the path is
    // read, leaving the empty path.
    const RespondCase cases[] = {
        // The start address, and the other spellings of the overlay document.
        {"orvane://localhost", kOverlay, "text/html"},
        {"orvane://localhost/", kOverlay, "text/html"},
        {"orvane://localhost/index.html", kOverlay, "text/html"},
        {"orvane://localhost?x=/public-profile.html", kOverlay, "text/html"},
        // Query and fragment are ignored, in either order.
        {"orvane://localhost/public-profile.html?userId=abc#x", kProfile, "text/html"},
        {"orvane://localhost/public-profile.html#x?y", kProfile, "text/html"},
        // Fallbacks: ".html", "/index.html", then the overlay document typed by its content.
        {"orvane://localhost/public-profile", kProfile, "text/html"},
        {"orvane://localhost/docs", kDocs, "text/html"},
        {"orvane://localhost/docs/", kDocs, "text/html"},
        {"orvane://localhost/guide", kGuide, "text/html"},
        {"orvane://localhost/assets/", kOverlay, "text/html"},
        {"orvane://localhost/assets/missing.js", kOverlay, "text/html"},
        {"orvane://localhost/nothing/here.css", kOverlay, "text/html"},
        // Scripts and style sheets are typed by extension.
        {"orvane://localhost/assets/index-abc.js", kScript, "text/javascript"},
        {"orvane://localhost/assets/index-abc.css", kStyle, "text/css"},
        // Percent-decoding; malformed escapes stay as they are and find nothing.
        {"orvane://localhost/public%2Dprofile.html", kProfile, "text/html"},
        {"orvane://localhost/public%2dprofile.html", kProfile, "text/html"},
        {"orvane://localhost/public%ZZprofile.html", kOverlay, "text/html"},
        {"orvane://localhost/public-profile.html%", kOverlay, "text/html"},
        {"orvane://localhost/public-profile.html%2", kOverlay, "text/html"},
        // One trailing slash is dropped, not two.
        {"orvane://localhost/public-profile.html/", kProfile, "text/html"},
        {"orvane://localhost/public-profile.html//", kOverlay, "text/html"},
        // No other normalisation.
        {"orvane://localhost/assets/../public-profile.html", kOverlay, "text/html"},
        {"orvane://localhost//public-profile.html", kOverlay, "text/html"},
        // Other hosts and schemes name the empty path.
        {"orvane://otherhost/public-profile.html", kOverlay, "text/html"},
        {"orvane://localhost.example/public-profile.html", kOverlay, "text/html"},
        {"https://localhost/public-profile.html", kOverlay, "text/html"},
        // Invalid UTF-8 in the address finds nothing; in a document it becomes U+FFFD, while
        // other resources are sent byte for byte.
        {"orvane://localhost/%FF", kOverlay, "text/html"},
        {"orvane://localhost/latin1.html", replaced_document, "text/html"},
        {"orvane://localhost/assets/latin1.js", kLatin1Script, "text/javascript"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const SchemeResponse response = scheme->respond(c.url);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);
        expect_only_origin_and_type_headers(response, c.content_type);
    }
}

// When even the overlay fallback is missing or undecodable, the answer is a 500 in plain text, and
// the message names the decoded path without its leading slash: "/a%2Db/" drops one trailing slash
// and decodes to "a-b". An undecodable /index.html counts as missing.
TEST(AppScheme, AnswersFiveHundredWhenTheOverlayDocumentCannotBeProduced) {
    FixtureRows undecodable_index;
    undecodable_index.add("/index.html", bytes_of("corrupt"));
    FixtureRows only_a_script;
    only_a_script.add_text("/app.js", "export {};");

    const struct {
        const char* name;
        // A span over the fixture's built rows; {} gives an empty resource set.
        std::span<const ResourceRow> rows;
        std::string_view url;
        std::string_view body;
    } cases[] = {
        {"empty set, start address", {}, "orvane://localhost", "asset not found: index.html"},
        {"empty set, named document",
         {},
         "orvane://localhost/public-profile.html?userId=1",
         "asset not found: public-profile.html"},
        {"empty set, decoded path", {}, "orvane://localhost/a%2Db/", "asset not found: a-b"},
        {"undecodable index", undecodable_index.build(), "orvane://localhost/",
         "asset not found: index.html"},
        {"no index, other resource missing", only_a_script.build(), "orvane://localhost/x.js",
         "asset not found: x.js"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh AppScheme per case, so no lookup result carries over between rows.
        const SchemeResponse response = AppScheme(ResourceSet(c.rows)).respond(c.url);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.body, c.body);
        expect_only_origin_and_type_headers(response, "text/plain");
    }
    // The one resource that is there is still served.
    EXPECT_EQ(
        AppScheme(ResourceSet(only_a_script.build())).respond("orvane://localhost/app.js").status,
        200);
}

// request_key drops the query and fragment at whichever of "?" or "#" comes first, then drops one
// trailing slash, then percent-decodes, and maps the empty path or "/" to "/index.html". So "//"
// becomes "/" and then "/index.html", while "///" stays "//". Decoding comes after the slash step,
// so "/%2F" yields "//" and "%3F" yields a literal "?". In "%%41" the first "%" is kept and "%41"
// decodes, giving "%A". Other hosts, other schemes and the empty string all give "/index.html".
TEST(RequestKey, FollowsTheSevenSteps) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"orvane://localhost", "/index.html"},
        {"orvane://localhost/", "/index.html"},
        {"orvane://localhost//", "/index.html"},
        {"orvane://localhost///", "//"},
        {"orvane://localhost?a=1#b", "/index.html"},
        {"orvane://localhost/x#y?z", "/x"},
        {"orvane://localhost/a/../b/./c", "/a/../b/./c"},
        {"orvane://localhost/a//b", "/a//b"},
        {"orvane://localhost/public%2Dprofile.html", "/public-profile.html"},
        {"orvane://localhost/%2F", "//"},
        {"orvane://localhost/a%2F", "/a/"},
        {"orvane://localhost/a%3Fb%23c", "/a?b#c"},
        {"orvane://localhost/caf%C3%A9", "/caf\xC3\xA9"},
        {"orvane://localhost/%", "/%"},
        {"orvane://localhost/%4", "/%4"},
        {"orvane://localhost/%G0", "/%G0"},
        {"orvane://localhost/%%41", "/%A"},
        {"orvane://localhost/%FF", "/\xEF\xBF\xBD"},
        {"orvane://localhost/%E2%82", "/\xEF\xBF\xBD"},
        {"orvane://localhost/\xC3", "/\xEF\xBF\xBD"},
        {"orvane://localhostpublic-profile.html", "/public-profile.html"},
        {"orvane://other/x", "/index.html"},
        {"http://localhost/x", "/index.html"},
        {"", "/index.html"},
    };
    for (const auto& [url, key] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(request_key(url), key);
    }
}

// A truncated prefix of a valid sequence, such as two bytes of a three-byte one, becomes one
// replacement. Each byte that cannot start or continue a valid sequence becomes its own
// replacement, so the overlong, surrogate and out-of-range rows yield one replacement per byte.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpartOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
        {"a\x80z", "a" + r + "z"},
        {"\xE2\x82", r},
        {"\xE2\x82"
         "A",
         r + "A"},
        {"\xF0\x9F\x98", r},
        {"\xC0\xAF", r + r},                 // overlong
        {"\xE0\x80\x80", r + r + r},         // overlong
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xFF\xFE", r + r},
        {"ok\xC3", "ok" + r},
        // Around and past the word-at-a-time ASCII scan.
        {"0123456\xFF", "0123456" + r},
        {"01234567\xFF", "01234567" + r},
        {"0123456789abcdef\xC3\xA9 and more ascii", "0123456789abcdef\xC3\xA9 and more ascii"},
        {"0123456\xC3\xA9 and more ascii \xE2\x82 tail",
         "0123456\xC3\xA9 and more ascii " + r + " tail"},
        {"ascii ascii ascii\x80", "ascii ascii ascii" + r},
        {std::string(40, 'a') + "\xFF" + std::string(40, 'b'),
         std::string(40, 'a') + r + std::string(40, 'b')},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(utf8_lossy(bytes), text);
        // Valid input is exactly input that comes back unchanged, because any replacement alters
        // the bytes.
        EXPECT_EQ(is_valid_utf8(bytes), bytes == text);
    }
}

// Content sniffing runs before the extension. Leading space, tab, LF, CR and FF are skipped, but a
// vertical tab stops HTML detection, so "\v<html>" falls back to .txt. A tag signature counts only
// when followed by ">" or a space; "<p\n>" therefore does not match. Paths ending in .svg are
// never sniffed. An empty or unrecognised body is typed by its extension.
TEST(ContentType, SniffsLeadingBytesBeforeTheExtension) {
    const struct {
        std::string_view body;
        std::string_view path;
        std::string_view type;
    } cases[] = {
        {"<!DOCTYPE html>", "index.html", "text/html"},
        {"<!doctype HTML>", "page.js", "text/html"},
        {" \t\n\r\f<html>", "a.css", "text/html"},
        {"<HtMl lang=\"en\">", "a.css", "text/html"},
        {"<!-- note -->", "a.js", "text/html"},
        {"<a href=\"x\">", "a.js", "text/html"},
        {"<b>", "a.js", "text/html"},
        {"<br>", "a.js", "text/html"},
        {"<p>", "a.js", "text/html"},
        {"<div>", "a.json", "text/html"},
        // The signature must be followed by ">" or a space.
        {"<htmlx>", "a.js", "text/javascript"},
        {"<html", "a.css", "text/css"},
        {"<p\n>", "a.css", "text/css"},
        {"\v<html>", "a.txt", "text/plain"},
        // ".svg" paths skip sniffing altogether.
        {"<html>", "icon.svg", "image/svg+xml"},
        {"<?xml version=\"1.0\"?><svg/>", "icon.svg", "image/svg+xml"},
        {"<?xml version=\"1.0\"?><feed/>", "feed.xml", "text/xml"},
        // Other recognised formats win over the extension.
        {std::string_view("\x89PNG\r\n\x1A\n\0\0", 10), "logo", "image/png"},
        {"GIF89a....", "a.css", "image/gif"},
        {"\xFF\xD8\xFF\xE0", "photo.bin", "image/jpeg"},
        {"%PDF-1.7", "doc.txt", "application/pdf"},
        {"wOF2....", "font", "font/woff2"},
        // Unrecognised content falls back to the extension.
        {"export const x = 1;", "assets/index-abc.js", "text/javascript"},
        {"body {}", "assets/index-abc.css", "text/css"},
        {"{\"a\":1}", "data.json", "application/json"},
        {"", "index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + ::testing::PrintToString(std::string(c.body)));
        EXPECT_EQ(sniff_content_type(c.body, c.path), c.type);
    }
}

// The extension is whatever follows the last dot in the whole path. "archive.tar.gz" yields "gz",
// and "v1.2/readme" yields "2/readme", and both are unknown. Unknown and empty extensions default
// to text/html, while a path with no dot is used whole as its extension.
TEST(ContentType, MapsExtensionsAfterTheLastDot) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a.js", "text/javascript"},
        {"a.mjs", "text/javascript"},
        {"a.css", "text/css"},
        {"a.less", "text/css"},
        {"a.sass", "text/css"},
        {"a.styl", "text/css"},
        {"a.html", "text/html"},
        {"a.json", "application/json"},
        {"a.jsonld", "application/ld+json"},
        {"a.csv", "text/csv"},
        {"a.txt", "text/plain"},
        {"a.svg", "image/svg+xml"},
        {"favicon.ico", "image/vnd.microsoft.icon"},
        {"clip.mp4", "video/mp4"},
        {"a.rtf", "application/rtf"},
        {"a.bin", "application/octet-stream"},
        {"assets/index-abc.min.js", "text/javascript"},
        {"archive.tar.gz", "text/html"},
        {"v1.2/readme", "text/html"},
        {"js", "text/javascript"}, // no dot: the whole path is the extension
        {"css", "text/css"},
        {"public-profile", "text/html"},
        {"a.", "text/html"},
        {"", "text/html"},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(content_type_for_extension(path), type);
    }
}

} // namespace
} // namespace orvane
