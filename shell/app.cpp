#include "app.hpp"

#include "core/app_context.hpp"
#include "core/shell_builder.hpp"
#include "platform/gtk/app_scheme_gtk.hpp"
#include "platform/gtk/bridge_gtk.hpp"
#include "platform/gtk/overlay_window.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

std::span<const std::uint8_t> default_window_icon_png(); // generated from icons/ at build time

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(101);
}

#ifdef ORVANE_AUTOMATION
// Test builds are started by WebKitWebDriver with "--automation"; only then is the web view
// built as controlled by automation. Release builds read no arguments at all.
bool started_for_automation() {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)),
                          std::istreambuf_iterator<char>());
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        if (all.compare(start, end - start, "--automation") == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}
#else
constexpr bool started_for_automation() {
    return false;
}
#endif

// The context is built on a thread of its own with a large stack; the main thread waits.
AppContext create_context_on_thread() {
    struct Job {
        std::optional<ContextResult> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "app-context");
            auto* job = static_cast<Job*>(data);
            job->result.emplace(
                create_app_context(embedded_resource_rows(), default_window_icon_png()));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->context)
        fatal("the application context failed during creation" +
              (job.result ? ": " + job.result->error : std::string()));
    return std::move(*job.result->context);
}

struct Shell {
    ShellBuilder builder;
    AppContext context;
    bool automation = false;
    gtk::GObjectPtr<WebKitWebContext> web_context{};
    std::unique_ptr<gtk::OverlayWindow> window{};
    std::unique_ptr<gtk::InstalledBridge> bridge{}; // declared after window: released first
};

void set_default_icon(std::span<const std::uint8_t> png) {
    auto loader = gtk::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return; // a missing icon is cosmetic; the window still works
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

gboolean on_close_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    static_cast<Shell*>(data)->window->close();
    return TRUE;
}

gboolean on_undo_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    webkit_web_view_execute_editing_command(static_cast<Shell*>(data)->window->view(),
                                            WEBKIT_EDITING_COMMAND_UNDO);
    return TRUE;
}

gboolean on_redo_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    webkit_web_view_execute_editing_command(static_cast<Shell*>(data)->window->view(),
                                            WEBKIT_EDITING_COMMAND_REDO);
    return TRUE;
}

// The standard menu's keys. Ctrl+Q stands in for Quit and Ctrl+W for Close Window (with one
// window both end the process). Cut, copy, paste and select all are the web view's own keys;
// undo and redo are not bound by it, so the menu's keys reach its editing commands here.
void install_accelerators(Shell& shell) {
    struct Accel {
        guint key;
        GdkModifierType modifiers;
        GCallback handler;
    };
    const auto ctrl = GDK_CONTROL_MASK;
    const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const Accel accels[] = {
        {GDK_KEY_q, ctrl, G_CALLBACK(on_close_accel)},
        {GDK_KEY_w, ctrl, G_CALLBACK(on_close_accel)},
        {GDK_KEY_z, ctrl, G_CALLBACK(on_undo_accel)},
        {GDK_KEY_z, ctrl_shift, G_CALLBACK(on_redo_accel)},
        {GDK_KEY_y, ctrl, G_CALLBACK(on_redo_accel)},
    };
    GtkAccelGroup* group = gtk_accel_group_new();
    for (const Accel& accel : accels)
        gtk_accel_group_connect(group, accel.key, accel.modifiers, GTK_ACCEL_VISIBLE,
                                g_cclosure_new(accel.handler, &shell, nullptr));
    gtk_window_add_accel_group(shell.window->window(), group);
    g_object_unref(group);
}

#ifdef ORVANE_AUTOMATION
void on_view_close(WebKitWebView*, gpointer data);

// Test builds only: with ORVANE_BENCH_TRACE set, report DOMContentLoaded on stdout so the start-up
// benchmark can time the program from outside against its bare-window baseline.
void install_bench_trace(WebKitUserContentManager* content) {
    if (!g_getenv("ORVANE_BENCH_TRACE")) return;
    g_signal_connect(content, "script-message-received::benchTrace",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         std::puts("DOMContentLoaded");
                         std::fflush(stdout);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "benchTrace");
    WebKitUserScript* trace =
        webkit_user_script_new("document.addEventListener('DOMContentLoaded',"
                               "()=>webkit.messageHandlers.benchTrace.postMessage(1));",
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, trace);
    webkit_user_script_unref(trace);
}
#endif

// Runs once the event loop is ready: creates the overlay window and loads the start address.
gboolean create_windows(gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window) return G_SOURCE_REMOVE;
    for (const WindowRecord& record : shell.context.config.windows) {
        if (!record.create) continue;
        shell.window =
            std::make_unique<gtk::OverlayWindow>(record, shell.web_context.get(), shell.automation);
        if (!shell.window->window() || !shell.window->view())
            fatal("Failed to setup app: cannot create the window \"" + std::string(record.label) +
                  "\"");
        g_signal_connect(shell.window->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        install_accelerators(shell);
        std::string bridge_error;
        shell.bridge = gtk::install_bridge(*shell.window, shell.context.permissions, shell.builder,
                                           bridge_error);
        if (!shell.bridge) fatal("Failed to setup app: " + bridge_error);
#ifdef ORVANE_AUTOMATION
        g_signal_connect(shell.window->view(), "close", G_CALLBACK(on_view_close), &shell);
        install_bench_trace(shell.window->content_manager());
#endif
        shell.window->show();
        // The record names index.html; the base address answers with it.
        shell.window->load(std::string(kAppOrigin).c_str());
    }
    return G_SOURCE_REMOVE;
}

#ifdef ORVANE_AUTOMATION
// The driver may ask for the browsing context before the idle callback has run.
GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->window) create_windows(shell);
    return shell->window ? GTK_WIDGET(shell->window->view()) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(shell->context.package.name).c_str());
    webkit_application_info_set_version(info, shell->context.package.major,
                                        shell->context.package.minor, shell->context.package.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

// Ending the WebDriver session closes the view; the process must end with it.
void on_view_close(WebKitWebView*, gpointer data) {
    static_cast<Shell*>(data)->window->close();
}
#endif

} // namespace

void run() {
    // The plug-in services, in the order they are initialised: the opener (with link
    // interception), then global shortcuts (none registered natively; pages register their own).
    ShellBuilder builder;
    builder.plugin(OpenerPlugin{.link_interception = true}).plugin(GlobalShortcutPlugin{});

    Shell shell{std::move(builder), create_context_on_thread()};
    shell.automation = started_for_automation();

    // Global shortcuts and keep-above need X11; under Wayland we run through XWayland.
    g_unsetenv("GDK_BACKEND");
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        fatal("error occurred while running the application: cannot open the X11 display");
    g_set_prgname(std::string(shell.context.package.name).c_str());
    g_set_application_name(std::string(shell.context.config.identity.product_name).c_str());

    std::string error;
    shell.web_context = gtk::create_web_context(shell.context.config, shell.automation, error);
    if (!shell.web_context) fatal("error occurred while running the application: " + error);
    gtk::register_app_scheme(shell.web_context.get(), shell.context.scheme);
#ifdef ORVANE_AUTOMATION
    g_signal_connect(shell.web_context.get(), "automation-started",
                     G_CALLBACK(on_automation_started), &shell);
#endif
    set_default_icon(shell.context.default_window_icon_png);

    g_idle_add(create_windows, &shell);
    gtk_main();
    shell.window.reset();
    std::exit(0);
}

} // namespace orvane
