// The global-shortcut service: page script registers system-wide shortcuts with a channel and
// receives {id, shortcut, state} for every press ("Pressed") and release ("Released").
#pragma once

#include "core/bridge.hpp"
#include "services/shortcut_port.hpp"

#include <cstdint>
#include <map>

namespace orvane {

class GlobalShortcutService : public Service {
public:
    GlobalShortcutService(ShortcutPort& port, ChannelOutbox& outbox);
    ~GlobalShortcutService() override;
    GlobalShortcutService(const GlobalShortcutService&) = delete;
    GlobalShortcutService& operator=(const GlobalShortcutService&) = delete;

    std::string_view name() const override { return "global-shortcut"; }
    void call(const Invocation& invocation, Reply reply) override;
    // The registering document is gone; its handlers with it. Release every grab.
    void page_replaced() override { release_all(); }

private:
    struct Registration {
        std::uint32_t id;
        std::string shortcut; // the text the page registered it with
        std::uint32_t channel;
    };

    CommandResult register_shortcuts(const nlohmann::json& args);
    CommandResult unregister_shortcuts(const nlohmann::json& args);
    CommandResult is_registered(const nlohmann::json& args) const;
    void release_all();
    void on_event(const Accelerator& accelerator, ShortcutState state);

    ShortcutPort& port_;
    ChannelOutbox& outbox_;
    std::map<Accelerator, Registration> registered_;
    std::uint32_t next_id_ = 1;
};

} // namespace orvane
