// The fixed data the shell is built from, created once before the shell exists.
#pragma once

#include "core/app_scheme.hpp"
#include "core/config.hpp"
#include "core/permissions.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvane {

struct AppContext {
    const ShellConfig& config;
    const PackageInfo& package;
    AppScheme scheme;      // serves the resource set
    Authority permissions; // the resolved command table of the overlay window
    Url dev_url;
    std::span<const std::uint8_t> default_window_icon_png; // 512 x 512 RGBA
};

struct ContextResult {
    std::optional<AppContext> context;
    std::string error;
};

// Builds the context from the compiled-in data: the development address is parsed and the window
// grant resolved into the command table here. A failure of either is a build defect and fails
// the creation.
ContextResult create_app_context(std::span<const ResourceRow> resources,
                                 std::span<const std::uint8_t> icon_png);

} // namespace orvane
