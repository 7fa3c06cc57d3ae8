// The permission set: service manifests, the overlay window's grant, the resolved command table
// and the authority that checks every bridge call against it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One scope entry: a small key/value map (the opener's entries have the single key "url").
using ScopeEntry = std::map<std::string, std::string>;

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::vector<ScopeEntry> allowed_scope;
    std::vector<ScopeEntry> denied_scope;
};

struct Manifest {
    std::string key; // "core", "core:window", "global-shortcut", ...
    // The set named "default": identifiers of this manifest, or "manifest:identifier" names of
    // other manifests' permissions and sets.
    std::optional<std::vector<std::string>> default_set;
    std::map<std::string, Permission> permissions;
};

// The twelve manifests compiled into the program.
const std::vector<Manifest>& builtin_manifests();

// "core:window" -> "window"; every other key is its own service name.
std::string service_name(std::string_view manifest_key);

enum class PageKind { Local, Remote };

// Which pages a grant applies to: local pages, or remote pages whose address matches a pattern.
struct PageMatch {
    PageKind kind = PageKind::Local;
    std::string remote_url_pattern; // only for PageKind::Remote
    bool operator==(const PageMatch&) const = default;
};

struct WindowGrant {
    std::vector<std::string> permissions; // "manifest:identifier" names
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    PageMatch pages;
};

// The one grant of the overlay window (label "main", local pages).
WindowGrant overlay_window_grant();

struct CommandGrant {
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    PageMatch pages;
    std::optional<std::string> scope_ref;
    bool operator==(const CommandGrant&) const = default;
};

struct ServiceScope {
    std::vector<ScopeEntry> allowed;
    std::vector<ScopeEntry> denied;
};

struct CommandTable {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::map<std::string, ServiceScope, std::less<>> global_scopes;
    bool app_manifest_present = false;
};

struct ResolveResult {
    CommandTable table;
    std::string error; // empty on success: names an unknown permission or set
};

// Expands every permission set of the grants recursively and files each permission's commands
// under "plugin:<service>|<command>"; a command reached through two permissions gets two grants.
ResolveResult resolve_grants(const std::vector<Manifest>& manifests,
                             const std::vector<WindowGrant>& grants);

// Who is calling: the calling page's kind and address, the window and webview labels.
struct Caller {
    PageKind page_kind = PageKind::Local;
    std::string url;
    std::string window_label;
    std::string webview_label;
};

// The command table behind a lock. The lock is held only for the lookup of one call, so the
// service that runs afterwards never holds it.
class Authority {
public:
    explicit Authority(CommandTable table) : table_(std::move(table)) {}
    // Moving is for handing the freshly built authority over; it is never moved while in use.
    Authority(Authority&& other) noexcept : table_(std::move(other.table_)) {}
    Authority& operator=(Authority&&) = delete;

    // The grants under `key` that match the caller, or nothing when the call is refused (the key
    // is denied, or no allowed grant matches).
    std::optional<std::vector<CommandGrant>> check(std::string_view key,
                                                   const Caller& caller) const;

    ServiceScope global_scope(std::string_view service) const;

    // Read-only view for inspection; the table never changes after construction.
    const CommandTable& table() const { return table_; }

private:
    mutable std::mutex lock_;
    CommandTable table_;
};

// Resolves the overlay window's grant against the built-in manifests. Fails only on a build
// defect (a grant naming an unknown permission): the error text says which.
struct AuthorityBuild {
    std::optional<Authority> authority;
    std::string error;
};
AuthorityBuild build_authority();

// "Command <key> not allowed by ACL"
std::string refusal_text(std::string_view key);
// "Command <name> not found"
std::string not_found_text(std::string_view name);

} // namespace orvane
