/*
 * Launches the desktop's default handler for a URI asynchronously and reports to Done: nullopt on
 * success, an error message on failure.
 */
#include "platform/gtk/opener_gio.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#include <gio/gio.h>

#include <memory>

namespace orvane::gtk {

void OpenerGio::open(const std::string& uri, Done done) {
    // Done moves to the heap so it outlives this call; the callback retakes it and frees it after
    // one call.
    auto pending = std::make_unique<Done>(std::move(done));
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* raw = nullptr;
            const bool launched = g_app_info_launch_default_for_uri_finish(result, &raw);
            GErrorPtr error(raw);
            if (launched)
                (*done)(std::nullopt);
            else
                (*done)(std::string(error ? error->message : "the address could not be opened"));
        },
        pending.release());
}

} // namespace orvane::gtk
