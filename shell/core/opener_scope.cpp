/*
 * Decides whether an address may be opened by matching it against the url patterns of a service
 * scope, with denied patterns overriding allowed ones, and formats the matching refusal message.
 */
#include "core/opener_scope.hpp"

#include "core/glob.hpp"

#include <algorithm>

namespace orvane {
namespace {

// Entries that lack a "url" key never match, and an empty list matches nothing.
bool any_url_matches(const std::vector<ScopeEntry>& entries, std::string_view url) {
    return std::any_of(entries.begin(), entries.end(), [&](const ScopeEntry& entry) {
        auto pattern = entry.find("url");
        return pattern != entry.end() && glob_match(pattern->second, url);
    });
}

} // namespace

bool opener_allows(const ServiceScope& scope, std::string_view url, bool names_application) {
    if (names_application) return false;
    return any_url_matches(scope.allowed, url) && !any_url_matches(scope.denied, url);
}

std::string opener_refusal_text(std::string_view url) {
    return "Not allowed to open url " + std::string(url);
}

} // namespace orvane
