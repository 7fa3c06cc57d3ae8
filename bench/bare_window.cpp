// Baseline for bench/startup-memory.mjs: the least a GTK + WebKitGTK program does to show the
// overlay document from a custom scheme. Default web view settings; files read from a directory.
//   bare_window DIST_DIR
// Prints "DOMContentLoaded" on stdout when the document's DOMContentLoaded fires.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// This is the directory that every served path is appended to as is. It is set from argv before
// the scheme handler can run.
std::string g_dist;

void on_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    gchar* contents = nullptr;
    gsize length = 0;
    const std::string file = g_dist + path;
    // Any read failure, not only a missing file, is reported to WebKit as not-found, with the path
    // as the message.
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream takes ownership of the file buffer and releases it with g_free, so contents is
    // never freed here.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    // The type is chosen only by suffix. Anything that does not end in ".js" or ".css" is labelled
    // text/html.
    const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                       : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                                : "text/html";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
    g_object_unref(stream);
}

// stdout is flushed so that a reader on a pipe sees the line as soon as the event fires.
void on_loaded(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::puts("DOMContentLoaded");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_window DIST_DIR\n");
        return 2;
    }
    g_dist = argv[1];
    // GDK is limited to X11 before gtk_init, as the shell does, so both programs start on the same
    // backend.
    gdk_set_allowed_backends("x11");
    gtk_init(nullptr, nullptr);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The scheme is registered as secure and CORS-enabled before any view loads from it.
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::benchTrace", G_CALLBACK(on_loaded),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "benchTrace");
    // The script is injected at document start in the top frame only, so the listener exists
    // before DOMContentLoaded can fire.
    WebKitUserScript* trace =
        webkit_user_script_new("document.addEventListener('DOMContentLoaded',()=>webkit."
                               "messageHandlers.benchTrace.postMessage(1));",
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, trace);
    webkit_user_script_unref(trace);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 500);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "web-context", context, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    // Closing the window ends gtk_main, after which main returns 0.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
    gtk_main();
    return 0;
}
