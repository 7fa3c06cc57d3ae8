// The fixed data the shell is built from, created once before the shell exists.
#pragma once

#include "core/app_scheme.hpp"
#include "core/config.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvane {

struct AppContext {
    const ShellConfig& config;
    const PackageInfo& package;
    AppScheme scheme; // serves the resource set
    Url dev_url;
    std::span<const std::uint8_t> default_window_icon_png; // 512 x 512 RGBA
};

struct ContextResult {
    std::optional<AppContext> context;
    std::string error;
};

// Builds the context from the compiled-in data. The development address is parsed here: a
// failure is a build defect and fails the creation.
ContextResult create_app_context(std::span<const ResourceRow> resources,
                                 std::span<const std::uint8_t> icon_png);

} // namespace orvane
