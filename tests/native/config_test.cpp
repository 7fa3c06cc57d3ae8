/*
 * Checks the compiled-in shell configuration, the package info, the URL parser and building the
 * app context from that data. Each test reads the same shared configuration object returned by
 * shell_config(), so the expected values here pin down what the overlay window and its pages are
 * given.
 */
#include "core/app_context.hpp"
#include "core/config.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ShellConfig, IdentityAndOneOverlayWindow) {
    const ShellConfig& config = shell_config();
    EXPECT_EQ(config.identity.product_name, "orvane-overlay");
    EXPECT_EQ(config.identity.version, "0.1.0");
    EXPECT_EQ(config.identity.identifier, "com.dovremaskell.orvane-overlay");
    ASSERT_EQ(config.windows.size(), 1u);

    const WindowRecord& w = config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "orvane-overlay");
    // Sizes are compared as pairs so that one failure message shows both width and height.
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(400, 500));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(260, 220));
    // Zero in these fields means no maximum size and no fixed position, which leaves placement to
    // the centering flag checked next.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    // What makes it an overlay: frameless, see-through, above the game, only on its own desktop.
    EXPECT_TRUE(w.center && w.resizable && w.transparent && w.shadow && w.always_on_top);
    EXPECT_FALSE(w.decorations || w.visible_on_all_workspaces || w.incognito);
    EXPECT_TRUE(w.visible && w.focus && w.focusable);
    EXPECT_FALSE(w.accept_first_mouse || w.zoom_hotkeys_enabled || w.devtools.has_value());
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.drag_drop_enabled);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_bottom || w.skip_taskbar);
}

TEST(ShellConfig, PagesGetNoPolicyAndNoExtras) {
    const SecuritySettings& security = shell_config().security;
    EXPECT_FALSE(security.content_security_policy || security.dev_content_security_policy);
    EXPECT_FALSE(security.has_extra_response_headers || security.freeze_prototype ||
                 security.asset_protocol_enabled || security.isolation_frame);
    EXPECT_TRUE(shell_config().switches.global_script_api);
    EXPECT_TRUE(shell_config().plugin_settings.empty());
    EXPECT_EQ(package_info().name, "orvane-overlay");
    // Packs the three version parts into one number; version 0.1.0 gives 0*100 + 1*10 + 0 = 10.
    EXPECT_EQ(package_info().major * 100 + package_info().minor * 10 + package_info().patch, 10);
}

TEST(ParseUrl, Cases) {
    struct Case {
        const char* text;
        bool ok;
        std::string_view host;
        int port;
        std::string_view path;
    };
    // A URL with no path comes back with path "/", a missing port becomes 80 for http and 443 for
    // https, and the query stays part of the path; other schemes, a missing scheme, an empty host,
    // a port that is too large and a port with non-digits all fail.
    const Case cases[] = {
        {"http://localhost:1420/", true, "localhost", 1420, "/"},
        {"https://example.com", true, "example.com", 443, "/"},
        {"http://127.0.0.1/a/b?c", true, "127.0.0.1", 80, "/a/b?c"},
        {"ftp://example.com/", false, {}, 0, {}},
        {"localhost:1420", false, {}, 0, {}},
        {"http://:1420/", false, {}, 0, {}},
        {"http://host:99999/", false, {}, 0, {}},
        {"http://host:12x/", false, {}, 0, {}},
    };
    for (const Case& c : cases) {
        const auto url = parse_url(c.text);
        // ASSERT stops the test at the first case whose success differs, before any field of an
        // absent result is read.
        ASSERT_EQ(url.has_value(), c.ok) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
    }
}

TEST(AppContext, BuildsFromTheCompiledInData) {
    // Built with both arguments empty, so every value must come from the compiled-in data.
    const ContextResult result = create_app_context({}, {});
    ASSERT_TRUE(result.context.has_value()) << result.error;
    EXPECT_EQ(result.context->dev_url.port, 1420);
    // Compares addresses: the context refers to the shared configuration instead of holding its
    // own copy.
    EXPECT_EQ(&result.context->config, &shell_config());
}

} // namespace
} // namespace orvane
