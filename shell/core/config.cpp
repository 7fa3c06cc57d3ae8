/*
 * Holds the compiled-in window record, shell configuration and package information as constants
 * with static storage, and hands them out by reference, so every call returns the same objects and
 * callers may keep the reference for the whole run. It also parses absolute http(s) addresses into
 * scheme, host, port and path without allocating: each text part of the returned Url views into
 * the argument, which must outlive the result.
 */
#include "core/config.hpp"

#include <charconv>

namespace orvane {

namespace {

// Designated initialisers must follow WindowRecord's declaration order, so a field added to the
// struct has to be inserted here at the matching position or this fails to compile.
constexpr WindowRecord kMainWindow{
    .label = "main",
    .create = true,
    .url = "index.html",
    .title = "orvane-overlay",
    .width = 400,
    .height = 500,
    .min_width = 260,
    .min_height = 220,
    .max_width = std::nullopt,
    .max_height = std::nullopt,
    .x = std::nullopt,
    .y = std::nullopt,
    .center = true,
    .resizable = true,
    .transparent = true,
    .decorations = false,
    .shadow = true,
    .always_on_top = true,
    .visible_on_all_workspaces = false,
    .visible = true,
    .focus = true,
    .focusable = true,
    .accept_first_mouse = false,
    .incognito = false,
    .zoom_hotkeys_enabled = false,
    .devtools = std::nullopt,
    .window_effects = false,
    .drag_drop_enabled = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .fullscreen = false,
    .maximized = false,
    .always_on_bottom = false,
    .skip_taskbar = false,
    .content_protected = false,
    .hidden_title = false,
    .title_bar_style = TitleBarStyle::Visible,
    .traffic_light_position = std::nullopt,
    .theme = std::nullopt,
    .background_color = std::nullopt,
    .prevent_overflow = std::nullopt,
    .user_agent = std::nullopt,
    .proxy_url = std::nullopt,
    .data_directory = std::nullopt,
    .data_store_identifier = std::nullopt,
    .javascript_disabled = false,
    .allow_link_preview = true,
    .background_throttling = std::nullopt,
    .scroll_bar_style = ScrollBarStyle::Default,
    .tabbing_identifier = std::nullopt,
    .parent = std::nullopt,
    .window_classname = std::nullopt,
    .additional_browser_args = std::nullopt,
    .use_https_scheme = false,
    .browser_extensions_enabled = false,
    .disable_input_accessory_view = false,
};

// global_script_api is the switch passed on as with_page_globals when the bridge document-start
// scripts are built; dev_url is the development address that parse_url must accept when the
// application context is created.
constexpr ShellConfig kConfig{
    .identity = {.product_name = "orvane-overlay",
                 .version = "0.1.0",
                 .identifier = "com.dovremaskell.orvane-overlay"},
    .windows = {kMainWindow},
    .security = {.content_security_policy = std::nullopt,
                 .dev_content_security_policy = std::nullopt,
                 .has_extra_response_headers = false,
                 .has_policy_exception = false,
                 .freeze_prototype = false,
                 .asset_protocol_enabled = false,
                 .isolation_frame = false,
                 .has_capabilities = false},
    .switches = {.global_script_api = true,
                 .private_platform_interfaces = true,
                 .tray_icon = false},
    .development = {.dev_url = "http://localhost:1420/",
                    .page_build_dir = "../dist",
                    .bundle_icons = {"icons/zuzuvuvuro.icns", "icons/zuzuvuvuro.ico"}},
    .plugin_settings = {},
};

constexpr PackageInfo kPackage{
    .name = "orvane-overlay",
    .major = 0,
    .minor = 1,
    .patch = 0,
    .author = "you",
    .description = "A see-through chat overlay for the Orvane community.",
};

} // namespace

const ShellConfig& shell_config() {
    return kConfig;
}
const PackageInfo& package_info() {
    return kPackage;
}

std::optional<Url> parse_url(std::string_view text) {
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    Url url{.scheme = text.substr(0, sep), .host = {}, .port = 0, .path = "/"};
    // Any other scheme, such as ws or file, yields nothing even when the rest of the address is
    // well formed.
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    auto rest = text.substr(sep + 3);
    const auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    // With no '/' after the authority, the path keeps its default "/".
    if (slash != std::string_view::npos) url.path = rest.substr(slash);
    url.port = url.scheme == "https" ? 443 : 80;
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        const auto digits = authority.substr(colon + 1);
        int port = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // Rejects an empty port ("host:"), trailing non-digits, out-of-range values (which
        // from_chars reports instead of wrapping) and port 0.
        if (ec != std::errc{} || end != digits.data() + digits.size() || port <= 0 || port > 65535)
            return std::nullopt;
        url.port = port;
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return std::nullopt;
    url.host = authority;
    return url;
}

} // namespace orvane
