// The opener service: opens addresses allowed by its global scope with the system's default
// handler.
#pragma once

#include "core/bridge.hpp"
#include "services/uri_opener.hpp"

namespace orvane {

class OpenerService : public Service {
public:
    explicit OpenerService(UriOpener& opener) : opener_(opener) {}

    std::string_view name() const override { return "opener"; }
    void call(const Invocation& invocation, Reply reply) override;

private:
    UriOpener& opener_;
};

} // namespace orvane
