/*
 * Assembles the shell's fixed context from the compiled-in configuration, resources and icon, and
 * fails with a message when the development address does not parse or the window grant does not
 * resolve.
 */
#include "core/app_context.hpp"

namespace orvane {

ContextResult create_app_context(std::span<const ResourceRow> resources,
                                 std::span<const std::uint8_t> icon_png) {
    const ShellConfig& config = shell_config();
    const auto dev_url = parse_url(config.development.dev_url);
    if (!dev_url)
        return {std::nullopt,
                "invalid development address: " + std::string(config.development.dev_url)};
    AuthorityBuild permissions = build_authority();
    if (!permissions.authority) return {std::nullopt, permissions.error};
    // The icon is held as a span, so its bytes must outlive the context.
    return {AppContext{config, package_info(), AppScheme(ResourceSet(resources)),
                       std::move(*permissions.authority), *dev_url, icon_png},
            {}};
}

} // namespace orvane
