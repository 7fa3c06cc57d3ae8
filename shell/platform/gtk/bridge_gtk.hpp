// The script bridge on WebKitGTK: the "orvane" script-message handler with reply, the
// document-start scripts of the shell's pages, and the window, global-shortcut and opener
// services behind them.
#pragma once

#include "core/permissions.hpp"
#include "core/shell_builder.hpp"
#include "platform/gtk/window_host.hpp"

#include <memory>
#include <string>

namespace orvane::gtk {

class InstalledBridge {
public:
    struct Parts;
    explicit InstalledBridge(std::unique_ptr<Parts> parts);
    ~InstalledBridge();
    InstalledBridge(const InstalledBridge&) = delete;
    InstalledBridge& operator=(const InstalledBridge&) = delete;

private:
    std::unique_ptr<Parts> parts_;
};

// Installs the bridge on the host's web view. Call once, before the first load; keep the result
// for as long as the window lives (it may outlive the window). `authority` must outlive it too.
// On failure returns nullptr and says why in `error` (the shell treats that as fatal).
// The window service (the core service pages use) is registered first, then the builder's
// plug-ins in their order.
std::unique_ptr<InstalledBridge> install_bridge(WindowHost& host, const Authority& authority,
                                                const ShellBuilder& builder, std::string& error);

} // namespace orvane::gtk
