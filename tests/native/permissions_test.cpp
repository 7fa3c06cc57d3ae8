/*
 * Checks the built-in permission manifests, their resolution into a command table and the checks
 * that the resulting Authority makes for a caller. kGrantedKeys lists by hand the exact command
 * keys the overlay window ends up with, and make_authority builds the Authority from the built-in
 * grant. Later tests resolve hand-made window grants through resolve_grants to cover deny entries,
 * remote page patterns and unknown permission names.
 */
#include "core/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using orvane::Caller;
using orvane::PageKind;

// The command keys the overlay window is granted, written out one by one.
const std::set<std::string> kGrantedKeys = {
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|shell_version",
    "plugin:app|identifier",
    "plugin:app|bundle_type",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    "plugin:window|get_all_windows",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|title",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point",
    "plugin:window|available_monitors",
    "plugin:window|cursor_position",
    "plugin:window|theme",
    "plugin:window|is_always_on_top",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|close",
    "plugin:window|hide",
    "plugin:window|show",
    "plugin:window|set_focus",
    "plugin:window|set_resizable",
    "plugin:window|start_dragging",
    "plugin:global-shortcut|is_registered",
    "plugin:global-shortcut|register",
    "plugin:global-shortcut|unregister",
    "plugin:global-shortcut|unregister_all",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
};

// A local page in the "main" window, the caller that every entry of kGrantedKeys is granted to.
const Caller kOverlayPage{PageKind::Local, "orvane://localhost/", "main", "main"};

// A build error is recorded as a test failure, and the authority is then moved out of the build
// result.
orvane::Authority make_authority() {
    auto built = orvane::build_authority();
    EXPECT_TRUE(built.error.empty()) << built.error;
    return std::move(*built.authority);
}

// Each permission except the scope-only one must be named allow-X or deny-X, hold exactly one
// command, on its own side only, and have a twin of the opposite kind. For example, command
// set_focus must sit in "allow-set-focus" and also have "deny-set-focus". Underscores in command
// names become dashes in the identifier.
TEST(Permissions, ManifestsFollowTheAllowDenyRule) {
    const auto& manifests = orvane::builtin_manifests();
    std::set<std::string> keys;
    std::size_t permissions = 0;
    for (const auto& manifest : manifests) {
        keys.insert(manifest.key);
        permissions += manifest.permissions.size();
        for (const auto& [id, permission] : manifest.permissions) {
            EXPECT_EQ(id, permission.identifier);
            if (id == "allow-default-urls") continue;
            const bool allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-")) << manifest.key << ":" << id;
            const auto& commands = allow ? permission.allowed_commands : permission.denied_commands;
            const auto& other = allow ? permission.denied_commands : permission.allowed_commands;
            ASSERT_EQ(commands.size(), 1u) << id;
            EXPECT_TRUE(other.empty()) << id;
            std::string dashed = commands[0];
            std::replace(dashed.begin(), dashed.end(), '_', '-');
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed);
            // Its counterpart exists.
            const std::string twin = (allow ? "deny-" : "allow-") + dashed;
            EXPECT_TRUE(manifest.permissions.contains(twin)) << manifest.key << ":" << twin;
            // Permissions of this kind carry no scope; scopes come only from allow-default-urls.
            EXPECT_TRUE(permission.allowed_scope.empty() && permission.denied_scope.empty());
        }
    }
    EXPECT_EQ(keys,
              (std::set<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                     "core:path", "core:resources", "core:tray", "core:webview",
                                     "core:window", "global-shortcut", "opener"}));
    // Counted across all twelve manifests and including allow-default-urls.
    EXPECT_EQ(permissions, 335u);
}

TEST(Permissions, DefaultSetsAndOpenerScope) {
    for (const auto& manifest : orvane::builtin_manifests()) {
        if (manifest.key == "core") {
            ASSERT_TRUE(manifest.default_set);
            // The core manifest has no permissions of its own and only gathers the default sets of
            // the other core areas.
            EXPECT_EQ(*manifest.default_set,
                      (std::vector<std::string>{
                          "core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"}));
            EXPECT_TRUE(manifest.permissions.empty());
        } else if (manifest.key == "global-shortcut") {
            ASSERT_TRUE(manifest.default_set);
            // The global-shortcut default set is present but empty, so its default grants nothing.
            EXPECT_TRUE(manifest.default_set->empty());
        } else if (manifest.key == "opener") {
            ASSERT_TRUE(manifest.default_set);
            EXPECT_EQ(*manifest.default_set,
                      (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                                "allow-default-urls"}));
            // This permission carries no commands, only the four URL patterns that the opener
            // scope is built from.
            const auto& urls = manifest.permissions.at("allow-default-urls");
            EXPECT_TRUE(urls.allowed_commands.empty() && urls.denied_commands.empty());
            EXPECT_EQ(urls.allowed_scope,
                      (std::vector<orvane::ScopeEntry>{{{"url", "mailto:*"}},
                                                       {{"url", "tel:*"}},
                                                       {{"url", "http://*"}},
                                                       {{"url", "https://*"}}}));
        }
    }
}

TEST(Permissions, ResolvedTableHoldsExactlyTheGrantedKeys) {
    const auto authority = make_authority();
    const auto& table = authority.table();
    std::set<std::string> allowed;
    for (const auto& [key, grants] : table.allowed)
        allowed.insert(key);
    EXPECT_EQ(allowed, kGrantedKeys);
    // A second check on the count, so a change to the set that keeps its contents equal still
    // shows up clearly.
    EXPECT_EQ(allowed.size(), 100u);

    // Each grant allows the "main" window, lists no webviews and applies only to local pages with
    // no URL pattern.
    const orvane::CommandGrant expected{{"main"}, {}, {PageKind::Local, {}}, std::nullopt};
    for (const auto& [key, grants] : table.allowed) {
        // is_visible is expected to hold two identical grants, which stay separate instead of
        // being merged.
        const std::size_t count = key == "plugin:window|is_visible" ? 2 : 1;
        EXPECT_EQ(grants, std::vector<orvane::CommandGrant>(count, expected)) << key;
    }
    EXPECT_TRUE(table.denied.empty());
    EXPECT_FALSE(table.app_manifest_present);
    // Only the opener gets a global scope; its four allowed entries are the patterns of
    // allow-default-urls.
    ASSERT_EQ(table.global_scopes.size(), 1u);
    const auto& opener = table.global_scopes.at("opener");
    EXPECT_EQ(opener.allowed.size(), 4u);
    EXPECT_TRUE(opener.denied.empty());
}

TEST(Permissions, CheckAllowsGrantedKeysOnlyForTheOverlayWindowsLocalPages) {
    const auto authority = make_authority();
    for (const auto& key : kGrantedKeys)
        EXPECT_TRUE(authority.check(key, kOverlayPage)) << key;

    // The window label is matched whole, so "mainx" is refused, and a remote page in "main" is
    // refused as well, because every grant here is for local pages only.
    const Caller remote{PageKind::Remote, "https://example.org/", "main", "main"};
    const Caller other_window{PageKind::Local, "orvane://localhost/", "mainx", "mainx"};
    const Caller other_window_same_view{PageKind::Local, "orvane://localhost/", "other", "other"};
    for (const auto& key : kGrantedKeys) {
        EXPECT_FALSE(authority.check(key, remote)) << key;
        EXPECT_FALSE(authority.check(key, other_window)) << key;
        EXPECT_FALSE(authority.check(key, other_window_same_view)) << key;
    }
}

TEST(Permissions, CheckRefusesKeysOutsideTheGrant) {
    const auto authority = make_authority();
    // Lookup is by exact key, so an empty command, a trailing space or a changed letter case all
    // miss.
    for (const char* key :
         {"plugin:window|set_size", "plugin:window|set_position", "plugin:window|minimize",
          "plugin:window|maximize", "plugin:window|set_always_on_top", "plugin:window|create",
          "plugin:window|destroy", "plugin:webview|set_webview_size", "plugin:app|app_hide",
          "plugin:global-shortcut|register_all", "plugin:opener|open_path", "plugin:unknown|thing",
          "plugin:window|", "plugin:window|show ", "plugin:Window|show"})
        EXPECT_FALSE(authority.check(key, kOverlayPage)) << key;
}

TEST(Permissions, IsVisibleKeepsBothGrantsThroughTheCheck) {
    const auto authority = make_authority();
    auto grants = authority.check("plugin:window|is_visible", kOverlayPage);
    ASSERT_TRUE(grants);
    EXPECT_EQ(grants->size(), 2u);
}

TEST(Permissions, DeniedTableIsConsultedFirstAndRemoteGrantsMatchTheirPattern) {
    orvane::WindowGrant local = orvane::overlay_window_grant();
    local.permissions = {"core:window:allow-show", "core:window:allow-hide"};
    // Fields in order: permissions, window patterns, webview patterns, and the page kind with its
    // URL pattern.
    orvane::WindowGrant deny{{"core:window:deny-hide"}, {"main"}, {}, {PageKind::Local, {}}};
    orvane::WindowGrant remote{
        {"core:window:allow-show"}, {"m*"}, {}, {PageKind::Remote, "https://trusted.example/*"}};
    auto resolved = orvane::resolve_grants(orvane::builtin_manifests(), {local, deny, remote});
    ASSERT_TRUE(resolved.error.empty()) << resolved.error;
    orvane::Authority authority(std::move(resolved.table));

    // The deny entry removes hide even though the local grant allows it.
    EXPECT_FALSE(authority.check("plugin:window|hide", kOverlayPage));
    auto local_show = authority.check("plugin:window|show", kOverlayPage);
    ASSERT_TRUE(local_show);
    // The table also holds the remote grant for show, but check returns only the single grant that
    // fits a local caller.
    EXPECT_EQ(local_show->size(), 1u);
    const Caller trusted{PageKind::Remote, "https://trusted.example/page", "main", "main"};
    const Caller untrusted{PageKind::Remote, "https://evil.example/trusted.example/", "main",
                           "main"};
    EXPECT_TRUE(authority.check("plugin:window|show", trusted));
    // The URL pattern is matched from the start, so a URL that only contains the trusted host
    // later on is refused.
    EXPECT_FALSE(authority.check("plugin:window|show", untrusted));
    // The remote grant names show only, so hide stays refused for the trusted page.
    EXPECT_FALSE(authority.check("plugin:window|hide", trusted));
}

TEST(Permissions, ResolutionReportsUnknownNames) {
    // An unknown permission, an unknown manifest, a misspelled set name and a name without a
    // manifest prefix must each fail resolution.
    for (const char* name :
         {"core:window:allow-fly", "nosuch:default", "core:window:defaults", "allow-show"}) {
        orvane::WindowGrant grant = orvane::overlay_window_grant();
        grant.permissions = {name};
        auto resolved = orvane::resolve_grants(orvane::builtin_manifests(), {grant});
        EXPECT_FALSE(resolved.error.empty()) << name;
    }
}

TEST(Permissions, Texts) {
    // The refusal text names the full key, while the not-found text takes only the command name.
    EXPECT_EQ(orvane::refusal_text("plugin:window|set_size"),
              "Command plugin:window|set_size not allowed by ACL");
    EXPECT_EQ(orvane::not_found_text("set_size"), "Command set_size not found");
}

} // namespace
