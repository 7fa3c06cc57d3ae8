// The fixed shell configuration: the one window record, identity, security settings and switches.
// It is a compiled constant; nothing here is read from a file or changed at run time.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvane {

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
};

struct PackageInfo {
    std::string_view name;
    int major, minor, patch;
    std::string_view author;
    std::string_view description;
};

enum class TitleBarStyle { Visible };
enum class ScrollBarStyle { Default };

// Every key of the window record is present, including those with no effect on this platform
// (they are kept so the record reads the same wherever the shell runs).
struct WindowRecord {
    std::string_view label;
    bool create;
    std::string_view url;
    std::string_view title;
    int width, height;
    int min_width, min_height;
    std::optional<int> max_width, max_height;
    std::optional<int> x, y;
    bool center;
    bool resizable;
    bool transparent;
    bool decorations;
    bool shadow;
    bool always_on_top;
    bool visible_on_all_workspaces;
    bool visible;
    bool focus;
    bool focusable;
    bool accept_first_mouse;
    bool incognito;
    bool zoom_hotkeys_enabled;
    std::optional<bool> devtools;
    bool window_effects;
    bool drag_drop_enabled;
    bool maximizable, minimizable, closable;
    bool fullscreen, maximized;
    bool always_on_bottom, skip_taskbar, content_protected, hidden_title;
    TitleBarStyle title_bar_style;
    std::optional<std::array<int, 2>> traffic_light_position;
    std::optional<std::string_view> theme;
    std::optional<std::string_view> background_color;
    std::optional<bool> prevent_overflow;
    std::optional<std::string_view> user_agent;
    std::optional<std::string_view> proxy_url;
    std::optional<std::string_view> data_directory;
    std::optional<std::string_view> data_store_identifier;
    bool javascript_disabled;
    bool allow_link_preview;
    std::optional<bool> background_throttling;
    ScrollBarStyle scroll_bar_style;
    std::optional<std::string_view> tabbing_identifier, parent, window_classname,
        additional_browser_args;
    bool use_https_scheme, browser_extensions_enabled, disable_input_accessory_view;
};

struct SecuritySettings {
    std::optional<std::string_view> content_security_policy;
    std::optional<std::string_view> dev_content_security_policy;
    bool has_extra_response_headers;
    bool has_policy_exception;
    bool freeze_prototype;
    bool asset_protocol_enabled;
    bool isolation_frame;
    bool has_capabilities;
};

struct Switches {
    bool global_script_api;
    bool private_platform_interfaces;
    bool tray_icon;
};

struct DevelopmentSettings {
    std::string_view dev_url;
    std::string_view page_build_dir;
    std::array<std::string_view, 2> bundle_icons;
};

struct ShellConfig {
    Identity identity;
    std::array<WindowRecord, 1> windows;
    SecuritySettings security;
    Switches switches;
    DevelopmentSettings development;
    // Plug-in settings: service name -> setting. Empty: each service is initialised with none.
    std::array<std::string_view, 0> plugin_settings;
};

// The compiled-in configuration and package information.
const ShellConfig& shell_config();
const PackageInfo& package_info();

struct Url {
    std::string_view scheme;
    std::string_view host;
    int port;
    std::string_view path;
};

// Parses an absolute http(s) address of the form scheme://host[:port]/path. Used for the
// development address when the application context is created: a failure there is a build
// defect and fails the context creation.
std::optional<Url> parse_url(std::string_view text);

} // namespace orvane
