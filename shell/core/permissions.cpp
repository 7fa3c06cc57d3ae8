/*
 * Builds the twelve compiled-in manifests from a single command list, resolves the overlay
 * window's grant against them into a command table, and answers each bridge call from that table.
 * make_manifests gives each command an allow and a deny permission, and builtin_manifests caches
 * the result on first use. resolve_grants then expands named sets recursively and files commands
 * under "plugin:<service>|<command>" keys, and build_authority wraps the table in an Authority.
 * check and global_scope read that table under the authority's mutex, and a denied key refuses a
 * call regardless of any allowed grant.
 */
#include "core/permissions.hpp"

#include "core/glob.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace orvane {
namespace {

// Commands are kept in their underscore form, which ends the command key; the dashed form names
// the permissions.
struct ServiceCommands {
    std::string_view manifest_key;
    std::vector<std::string_view> commands;
};

// Every command each service knows. The manifests are generated from this list by one rule:
// each command X gets "allow-X'" and "deny-X'", X' being X with '_' turned into '-'.
const std::vector<ServiceCommands>& service_commands() {
    // A function-local static with thread-safe initialisation, built once on first call; its order
    // fixes the order of builtin_manifests. The "core" entry has no commands, so its manifest
    // carries only its default set.
    static const std::vector<ServiceCommands> list = {
        {"core", {}},
        {"core:app",
         {"version", "name", "shell_version", "identifier", "app_show", "app_hide",
          "fetch_data_store_identifiers", "remove_data_store", "default_window_icon",
          "set_app_theme", "set_dock_visibility", "bundle_type", "register_listener",
          "remove_listener"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}},
        {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"core:resources", {"close"}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"core:webview",
         {"create_webview", "create_webview_window", "get_all_webviews", "webview_position",
          "webview_size", "webview_close", "set_webview_size", "set_webview_position",
          "set_webview_focus", "set_webview_auto_resize", "set_webview_zoom",
          "set_webview_background_color", "webview_hide", "webview_show", "print", "reparent",
          "clear_all_browsing_data", "internal_toggle_devtools"}},
        {"core:window",
         {"create",
          "get_all_windows",
          "scale_factor",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "is_fullscreen",
          "is_minimized",
          "is_maximized",
          "is_focused",
          "is_decorated",
          "is_resizable",
          "is_maximizable",
          "is_minimizable",
          "is_closable",
          "is_visible",
          "is_enabled",
          "title",
          "current_monitor",
          "primary_monitor",
          "monitor_from_point",
          "available_monitors",
          "cursor_position",
          "theme",
          "is_always_on_top",
          "center",
          "request_user_attention",
          "set_enabled",
          "set_resizable",
          "set_maximizable",
          "set_minimizable",
          "set_closable",
          "set_title",
          "maximize",
          "unmaximize",
          "minimize",
          "unminimize",
          "show",
          "hide",
          "close",
          "destroy",
          "set_decorations",
          "set_shadow",
          "set_effects",
          "set_always_on_top",
          "set_always_on_bottom",
          "set_visible_on_all_workspaces",
          "set_content_protected",
          "set_size",
          "set_min_size",
          "set_max_size",
          "set_size_constraints",
          "set_position",
          "set_fullscreen",
          "set_simple_fullscreen",
          "set_focus",
          "set_focusable",
          "set_skip_taskbar",
          "set_cursor_grab",
          "set_cursor_visible",
          "set_cursor_icon",
          "set_cursor_position",
          "set_ignore_cursor_events",
          "start_dragging",
          "start_resize_dragging",
          "set_progress_bar",
          "set_badge_count",
          "set_badge_label",
          "set_overlay_icon",
          "set_icon",
          "set_title_bar_style",
          "set_theme",
          "set_background_color",
          "toggle_maximize",
          "internal_toggle_maximize"}},
        {"global-shortcut",
         {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
        {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
    };
    return list;
}

// Example: "set_always_on_top" becomes "set-always-on-top"; no other character changes.
std::string dashed(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Gathers an allow- identifier for every command of the entry whose key matches exactly; a key
// with no entry, or an entry with no commands, gives an empty set.
std::vector<std::string> allow_all(std::string_view manifest_key) {
    std::vector<std::string> set;
    for (const auto& service : service_commands())
        if (service.manifest_key == manifest_key)
            for (auto command : service.commands)
                set.push_back("allow-" + dashed(command));
    return set;
}

// Names are not checked against the command list here: one that has no command becomes a set
// member with no matching permission, which resolve_grants reports as an unknown permission.
std::vector<std::string> allow(std::initializer_list<std::string_view> commands) {
    std::vector<std::string> set;
    for (auto command : commands)
        set.push_back("allow-" + dashed(command));
    return set;
}

// Every branch returns a set, so every built-in manifest gets a default set. Members without a
// colon are identifiers of the same manifest; the "core" set instead names nine other manifests'
// default sets.
std::optional<std::vector<std::string>> default_set_of(std::string_view key) {
    if (key == "core")
        return std::vector<std::string>{
            "core:path:default",      "core:event:default", "core:window:default",
            "core:webview:default",   "core:app:default",   "core:image:default",
            "core:resources:default", "core:menu:default",  "core:tray:default"};
    if (key == "core:app")
        return allow({"version", "name", "shell_version", "identifier", "bundle_type",
                      "register_listener", "remove_listener"});
    if (key == "core:webview")
        return allow(
            {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    if (key == "core:window")
        return allow({"get_all_windows",    "scale_factor",
                      "inner_position",     "outer_position",
                      "inner_size",         "outer_size",
                      "is_fullscreen",      "is_minimized",
                      "is_maximized",       "is_focused",
                      "is_decorated",       "is_resizable",
                      "is_maximizable",     "is_minimizable",
                      "is_closable",        "is_visible",
                      "is_enabled",         "title",
                      "current_monitor",    "primary_monitor",
                      "monitor_from_point", "available_monitors",
                      "cursor_position",    "theme",
                      "is_always_on_top",   "internal_toggle_maximize"});
    // An empty set, so "global-shortcut:default" grants nothing and the overlay grant names each
    // shortcut permission it needs individually.
    if (key == "global-shortcut") return std::vector<std::string>{};
    // allow-default-urls carries no command; expanding this set adds the opener's url patterns to
    // the global scope.
    if (key == "opener")
        return std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                        "allow-default-urls"};
    // event, image, menu, path, resources and tray allow all of their commands by default.
    return allow_all(key);
}

// Each command gets two permissions, "allow-X" allowing and "deny-X" denying exactly that command,
// where X is the dashed name while the listed command stays in underscore form. emplace keeps the
// first entry for an identifier.
std::vector<Manifest> make_manifests() {
    std::vector<Manifest> manifests;
    for (const auto& service : service_commands()) {
        Manifest manifest{
            std::string(service.manifest_key), default_set_of(service.manifest_key), {}};
        for (auto command : service.commands) {
            const auto name = dashed(command);
            manifest.permissions.emplace(
                "allow-" + name, Permission{"allow-" + name, {std::string(command)}, {}, {}, {}});
            manifest.permissions.emplace(
                "deny-" + name, Permission{"deny-" + name, {}, {std::string(command)}, {}, {}});
        }
        // The opener alone gets a scope-only permission with four url patterns and no commands;
        // resolve_grants files such a permission under the service's global scope rather than
        // under command keys.
        if (service.manifest_key == "opener") {
            Permission urls{"allow-default-urls", {}, {}, {}, {}};
            for (auto pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
                urls.allowed_scope.push_back({{"url", pattern}});
            manifest.permissions.emplace(urls.identifier, urls);
        }
        manifests.push_back(std::move(manifest));
    }
    return manifests;
}

// Kinds must agree; local pages then match whatever their address, while remote pages need their
// address to match the grant's pattern.
bool page_matches(const PageMatch& match, const Caller& caller) {
    if (match.kind != caller.page_kind) return false;
    return match.kind == PageKind::Local || glob_match(match.remote_url_pattern, caller.url);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return glob_match(p, label); });
}

} // namespace

// Built once, on first call, and shared by every caller.
const std::vector<Manifest>& builtin_manifests() {
    static const std::vector<Manifest> manifests = make_manifests();
    return manifests;
}

// Only the "core:" prefix is stripped: "core:window" becomes "window", while "core" and
// "global-shortcut" stay as they are.
std::string service_name(std::string_view manifest_key) {
    constexpr std::string_view core_prefix = "core:";
    if (manifest_key.starts_with(core_prefix)) manifest_key.remove_prefix(core_prefix.size());
    return std::string(manifest_key);
}

// Applies to the window labelled "main" on local pages only; with no webview patterns, check can
// match it only through the window label. "core:default" expands into nine core default sets, and
// most of the extra core:window entries add commands those sets leave out, such as show and hide.
WindowGrant overlay_window_grant() {
    return WindowGrant{{"core:default", "core:window:allow-is-visible", "core:window:allow-show",
                        "core:window:allow-hide", "core:window:allow-set-focus",
                        "core:window:allow-close", "core:window:allow-set-resizable",
                        "core:window:allow-start-dragging", "global-shortcut:allow-is-registered",
                        "global-shortcut:allow-register", "global-shortcut:allow-unregister",
                        "global-shortcut:allow-unregister-all", "opener:default"},
                       {"main"},
                       {},
                       PageMatch{PageKind::Local, {}}};
}

// Each grant is expanded independently; the first failure stops resolution and returns the partly
// filled table with error set, which build_authority discards.
ResolveResult resolve_grants(const std::vector<Manifest>& manifests,
                             const std::vector<WindowGrant>& grants) {
    ResolveResult result;
    auto find_manifest = [&](std::string_view key) -> const Manifest* {
        for (const auto& m : manifests)
            if (m.key == key) return &m;
        return nullptr;
    };

    for (const auto& grant : grants) {
        // Every command reached from this grant is filed with the same window, webview and page
        // restrictions; scope_ref is never set here.
        const CommandGrant command_grant{grant.window_patterns, grant.webview_patterns, grant.pages,
                                         std::nullopt};
        // Names on the current expansion path, so a set that includes itself is reported rather
        // than expanded forever.
        std::set<std::string> expanding;

        // Held in std::function so the lambda can call itself for the members of a set.
        std::function<bool(const Manifest&, const std::string&)> expand =
            [&](const Manifest& manifest, const std::string& name) -> bool {
            // A name with a colon is "manifest:identifier"; the manifest key may itself contain a
            // colon ("core:window:allow-show"), so split at the last one.
            const Manifest* owner = &manifest;
            // Example: "core:window:allow-show" splits at index 11 into owner "core:window" and
            // identifier "allow-show"; a bare member such as "allow-version" keeps the manifest
            // passed in.
            std::string identifier = name;
            if (auto colon = name.rfind(':'); colon != std::string::npos) {
                owner = find_manifest(std::string_view(name).substr(0, colon));
                identifier = name.substr(colon + 1);
                if (!owner) {
                    result.error = "unknown permission manifest in " + name;
                    return false;
                }
            }
            const std::string qualified = owner->key + ":" + identifier;
            // "default" is treated as a set only when the owner has one; otherwise it is looked up
            // among the owner's permissions like any other identifier.
            if (identifier == "default" && owner->default_set) {
                if (!expanding.insert(qualified).second) {
                    result.error = "permission set includes itself: " + qualified;
                    return false;
                }
                for (const auto& member : *owner->default_set)
                    if (!expand(*owner, member)) return false;
                // Erased after expansion so that only the current path counts: a set reached again
                // along another branch expands again and files its commands a second time.
                expanding.erase(qualified);
                return true;
            }
            auto found = owner->permissions.find(identifier);
            if (found == owner->permissions.end()) {
                result.error = "unknown permission " + qualified;
                return false;
            }
            const Permission& permission = found->second;
            // The key uses the stripped service name and the underscore command, so
            // allow-is-visible in core:window files under "plugin:window|is_visible". The overlay
            // grant reaches that permission both directly and through core:window:default, so that
            // key gets two grants.
            const std::string prefix = "plugin:" + service_name(owner->key) + "|";
            for (const auto& command : permission.allowed_commands)
                result.table.allowed[prefix + command].push_back(command_grant);
            for (const auto& command : permission.denied_commands)
                result.table.denied[prefix + command].push_back(command_grant);
            // Only a permission with no commands contributes scope, merged under the service name;
            // scopes on command permissions are not filed.
            if (permission.allowed_commands.empty() && permission.denied_commands.empty()) {
                auto& scope = result.table.global_scopes[service_name(owner->key)];
                scope.allowed.insert(scope.allowed.end(), permission.allowed_scope.begin(),
                                     permission.allowed_scope.end());
                scope.denied.insert(scope.denied.end(), permission.denied_scope.begin(),
                                    permission.denied_scope.end());
            }
            return true;
        };

        // Top-level names are required below to contain a colon, so expand always swaps this empty
        // manifest for a found owner before reading it.
        static const Manifest no_manifest{};
        for (const auto& name : grant.permissions) {
            // Bare names are refused only at the top level; inside sets they refer to the
            // enclosing manifest.
            if (name.find(':') == std::string::npos) {
                result.error = "permission name without a manifest: " + name;
                return result;
            }
            if (!expand(no_manifest, name)) return result;
        }
    }
    return result;
}

// A key present in denied refuses the call whatever its grants say. Otherwise a grant counts when
// the page matches and either its webview or its window patterns match the caller's label; an
// empty result becomes nothing, so a returned vector is never empty.
std::optional<std::vector<CommandGrant>> Authority::check(std::string_view key,
                                                          const Caller& caller) const {
    std::lock_guard guard(lock_);
    if (table_.denied.contains(key)) return std::nullopt;
    auto found = table_.allowed.find(key);
    if (found == table_.allowed.end()) return std::nullopt;
    std::vector<CommandGrant> matching;
    for (const auto& grant : found->second) {
        if (!page_matches(grant.pages, caller)) continue;
        if (any_matches(grant.webview_patterns, caller.webview_label) ||
            any_matches(grant.window_patterns, caller.window_label))
            matching.push_back(grant);
    }
    if (matching.empty()) return std::nullopt;
    return matching;
}

// Returns a copy; an unknown service gets an empty scope, which opener_allows refuses because no
// allowed pattern can match.
ServiceScope Authority::global_scope(std::string_view service) const {
    std::lock_guard guard(lock_);
    auto found = table_.global_scopes.find(service);
    return found == table_.global_scopes.end() ? ServiceScope{} : found->second;
}

// Resolves afresh on each call; on error no Authority is built and the text names the failing
// permission or set.
AuthorityBuild build_authority() {
    auto resolved = resolve_grants(builtin_manifests(), {overlay_window_grant()});
    if (!resolved.error.empty()) return {std::nullopt, std::move(resolved.error)};
    return {Authority(std::move(resolved.table)), {}};
}

std::string refusal_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

} // namespace orvane
