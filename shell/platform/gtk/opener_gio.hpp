// Opens addresses with the desktop's default handler through GIO, without blocking the loop.
#pragma once

#include "services/uri_opener.hpp"

namespace orvane::gtk {

class OpenerGio final : public UriOpener {
public:
    void open(const std::string& uri, Done done) override;
};

} // namespace orvane::gtk
