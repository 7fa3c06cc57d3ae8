// What the program asks of the shell before anything is built: its plug-in services, in the
// order they are initialised, with their options. The shell's own services come first, in
// kCoreServices order; the plug-ins follow in the order they were added.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

struct OpenerPlugin {
    // Adds the page script that hands qualifying link clicks to the opener.
    bool link_interception = true;
};

struct GlobalShortcutPlugin {
    // Shortcuts registered natively at start-up; page script registers its own.
    std::vector<std::string> shortcuts;
};

using Plugin = std::variant<OpenerPlugin, GlobalShortcutPlugin>;

// The shell's core services, added in this order while the application is built.
inline constexpr std::array<std::string_view, 9> kCoreServices{
    "path", "event", "window", "webview", "app", "resources", "image", "menu", "channel"};

class ShellBuilder {
public:
    ShellBuilder& plugin(Plugin plugin) {
        plugins_.push_back(std::move(plugin));
        return *this;
    }
    const std::vector<Plugin>& plugins() const { return plugins_; }

    bool link_interception() const {
        for (const Plugin& p : plugins_)
            if (const auto* opener = std::get_if<OpenerPlugin>(&p))
                return opener->link_interception;
        return false;
    }

private:
    std::vector<Plugin> plugins_;
};

} // namespace orvane
