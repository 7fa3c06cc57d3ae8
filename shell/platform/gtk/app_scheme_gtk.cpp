/*
 * Answers WebKit's requests on the app scheme. register_app_scheme installs on_request with the
 * AppScheme as user data, and each request's URI goes to AppScheme::respond, whose status, headers
 * and body become a WebKitURISchemeResponse that finishes the request at once.
 */
#include "platform/gtk/app_scheme_gtk.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#include <memory>
#include <string>

namespace orvane::gtk {

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& scheme = *static_cast<const AppScheme*>(data);
    SchemeResponse answer = scheme.respond(webkit_uri_scheme_request_get_uri(request));

    // The body moves into a GBytes without a copy; the GBytes' destroy notify frees it.
    auto owned = std::make_unique<std::string>(std::move(answer.body));
    // Pointer and size are read before release() hands the string to the GBytes, after which owned
    // is empty.
    const auto* data_ptr = owned->data();
    const auto size = owned->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        data_ptr, size,
        [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
        owned.release());
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The memory stream holds its own reference, so this drops only ours.
    g_bytes_unref(bytes);

    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // Only an exact-case "Content-Type" also sets the response's content type; every header is
        // still appended.
        if (name == "Content-Type")
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_app_scheme(WebKitWebContext* context, const AppScheme& scheme) {
    const std::string name(kAppScheme);
    // The null destroy notify means WebKit never frees the scheme; the const_cast only fits the
    // gpointer parameter.
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_request,
                                           const_cast<AppScheme*>(&scheme), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

} // namespace orvane::gtk
