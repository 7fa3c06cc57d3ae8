// Which addresses the opener service may hand to the system's default handler.
#pragma once

#include "core/permissions.hpp"

#include <string>
#include <string_view>

namespace orvane {

// True when `url` matches an allowed `url` pattern of the scope (whole-address glob), matches no
// denied pattern, and the caller did not name an application to open it with.
bool opener_allows(const ServiceScope& scope, std::string_view url, bool names_application);

// "Not allowed to open url <url>"
std::string opener_refusal_text(std::string_view url);

} // namespace orvane
