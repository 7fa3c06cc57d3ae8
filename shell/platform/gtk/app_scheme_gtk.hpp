// Hands requests on the app scheme to the portable AppScheme and its answers back to WebKit.
#pragma once

#include "core/app_scheme.hpp"

#include <webkit2/webkit2.h>

namespace orvane::gtk {

// Registers the scheme on the context, as a secure, CORS-enabled origin: "local" would break the
// module load and BroadcastChannel, "no-access" would make the origin null. `scheme` must outlive
// the context.
void register_app_scheme(WebKitWebContext* context, const AppScheme& scheme);

} // namespace orvane::gtk
