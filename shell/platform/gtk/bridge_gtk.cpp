/*
 * Connects one window's web view to the core Bridge on WebKitGTK. install_bridge builds a Parts
 * holding the view, the services and the Bridge, registers the "orvane" script-message handler,
 * connects the message and load signals with Parts as user data, and injects the document-start
 * scripts carrying the bridge's invoke key. Each page message becomes a Bridge::handle call whose
 * result returns to the page through a kept reply; a committed load resets the bridge and the
 * outbox. InstalledBridge owns Parts and undoes the registration when it goes.
 */
#include "platform/gtk/bridge_gtk.hpp"

#include "core/bridge.hpp"
#include "core/bridge_scripts.hpp"
#include "core/config.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/opener_gio.hpp"
#include "platform/gtk/shortcut_x11.hpp"
#include "platform/gtk/window_port_gtk.hpp"
#include "services/global_shortcut_service.hpp"
#include "services/opener_service.hpp"
#include "services/window_service.hpp"

#include <deque>

namespace orvane::gtk {
namespace {

// Used for registering, for the signal detail and for unregistering; the "::orvane" detail in the
// signal name must match it.
constexpr const char* kHandlerName = "orvane";
// No allow-list on the user scripts: WebKit's URL patterns need a path, and the start address
// "orvane://localhost" has none, so "orvane://*/*" would skip exactly the overlay page. The
// internals script checks the scheme itself before it creates anything that holds the key.
// Dropped calls are held unanswered (an unanswered reply would otherwise resolve with
// undefined when released); beyond this many the oldest is let go.
constexpr std::size_t kHeldDroppedCalls = 64;

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const noexcept {
        webkit_script_message_reply_unref(reply);
    }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

// A reply kept for later, with the script context it answers into.
struct PendingReply {
    ReplyPtr reply;
    // Kept so the answer value is created in the same JS context the message came from.
    GObjectPtr<JSCContext> context;
};

// Adds a reference so the GObjectPtr's unref balances it and the caller's own reference stays
// untouched.
template <typename T> GObjectPtr<T> take_ref(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

} // namespace

struct InstalledBridge::Parts {
    // Members are initialised in declaration order: outbox's callback uses view, shortcut_service
    // dereferences shortcuts, and bridge comes last so every service exists before add_service;
    // reordering the fields breaks this.
    Parts(WindowHost& host_, const Authority& authority, const ShellBuilder& builder,
          std::unique_ptr<ShortcutX11> shortcuts_)
        : host(host_), view(take_ref(host_.view())),
          content_manager(take_ref(host_.content_manager())),
          outbox([this](std::string script) { evaluate(script); }), window_port(host_),
          shortcuts(std::move(shortcuts_)), window_service(window_port),
          shortcut_service(*shortcuts, outbox), opener_service(opener),
          bridge(authority, make_invoke_key()) {
        bridge.add_service(window_service);
        // The window service always comes first; each plug-in entry then adds its service, so a
        // repeated entry calls add_service again.
        for (const Plugin& plugin : builder.plugins()) {
            if (std::holds_alternative<OpenerPlugin>(plugin)) bridge.add_service(opener_service);
            if (std::holds_alternative<GlobalShortcutPlugin>(plugin))
                bridge.add_service(shortcut_service);
        }
    }

    void evaluate(const std::string& script) {
        // Calls are handed to the web process in order, and it runs them in that order.
        webkit_web_view_evaluate_javascript(view.get(), script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

    WindowHost& host;
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitUserContentManager> content_manager;
    ChannelOutbox outbox;
    WindowPortGtk window_port;
    std::unique_ptr<ShortcutX11> shortcuts;
    OpenerGio opener;
    WindowService window_service;
    GlobalShortcutService shortcut_service;
    OpenerService opener_service;
    Bridge bridge;
    // Replies to refused calls; once more than kHeldDroppedCalls are held the front one is
    // released, so the 65th push pops the oldest and 64 remain.
    std::deque<ReplyPtr> dropped;
    // Handler ids, kept so the destructor can disconnect them before Parts is freed.
    gulong message_signal = 0;
    gulong load_signal = 0;
};

gboolean InstalledBridge::Parts::on_message(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Parts*>(data);
    GCharPtr json(jsc_value_to_json(value, 0));
    // A message carries no frame or address: the page kind is that of the main frame's
    // document, and the invoke key keeps every other frame out.
    const char* uri = self->view ? webkit_web_view_get_uri(self->view.get()) : nullptr;
    const std::string url = uri ? uri : "";
    const std::string label(self->host.label());
    const Caller caller{page_kind_of(url), url, label, label};

    // The reply and its JS context are referenced into a shared PendingReply so the callback can
    // answer after on_message returns, however late the Bridge calls it.
    auto pending = std::make_shared<PendingReply>(PendingReply{
        ReplyPtr(webkit_script_message_reply_ref(reply)), take_ref(jsc_value_get_context(value))});
    const bool accepted = self->bridge.handle(
        json ? std::string_view(json.get()) : std::string_view{}, caller,
        [pending](CommandResult result) {
            // Compact output, non-ASCII kept, invalid UTF-8 replaced instead of throwing, so any
            // result becomes valid JSON text.
            const std::string text =
                result.to_reply().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            GObjectPtr<JSCValue> answer(
                jsc_value_new_from_json(pending->context.get(), text.c_str()));
            webkit_script_message_reply_return_value(pending->reply.get(), answer.get());
        });
    if (!accepted) {
        self->dropped.push_back(ReplyPtr(webkit_script_message_reply_ref(reply)));
        if (self->dropped.size() > kHeldDroppedCalls) self->dropped.pop_front();
    }
    // TRUE stops further handlers; the reply is answered through pending or held in dropped.
    return TRUE;
}

void InstalledBridge::Parts::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Only a committed load means a new document now owns the view; started, redirected and
    // finished events are ignored.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<Parts*>(data);
    // The previous document, its channels and its shortcut handlers are gone.
    self->bridge.page_replaced();
    self->outbox.forget_all();
}

InstalledBridge::InstalledBridge(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Disconnects both signals first so no callback reaches the Parts being freed, then unregisters
// the handler so the name can be registered again on this manager.
InstalledBridge::~InstalledBridge() {
    if (!parts_) return;
    g_signal_handler_disconnect(parts_->content_manager.get(), parts_->message_signal);
    g_signal_handler_disconnect(parts_->view.get(), parts_->load_signal);
    webkit_user_content_manager_unregister_script_message_handler(parts_->content_manager.get(),
                                                                  kHandlerName);
}

std::unique_ptr<InstalledBridge> install_bridge(WindowHost& host, const Authority& authority,
                                                const ShellBuilder& builder, std::string& error) {
    if (!host.view() || !host.content_manager()) {
        error = "the window has no web view";
        return nullptr;
    }
    // ShortcutX11::create fills error itself on failure.
    auto shortcuts = ShortcutX11::create(error);
    if (!shortcuts) return nullptr;
    auto parts =
        std::make_unique<InstalledBridge::Parts>(host, authority, builder, std::move(shortcuts));

    // The scripts embed the bridge's invoke key, so they are built only after Parts has
    // constructed the Bridge.
    const auto scripts = bridge_document_start_scripts(parts->bridge.invoke_key(), host.label(),
                                                       shell_config().switches.global_script_api,
                                                       builder.link_interception());
    if (scripts.empty()) {
        error = "the bridge scripts could not be prepared";
        return nullptr;
    }
    WebKitUserContentManager* manager = parts->content_manager.get();
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, kHandlerName, nullptr)) {
        error = "the script message handler is already registered";
        return nullptr;
    }
    // parts.get() stays valid as user data because moving the unique_ptr into InstalledBridge
    // never moves the Parts object.
    parts->message_signal =
        g_signal_connect(manager, "script-message-with-reply-received::orvane",
                         G_CALLBACK(&InstalledBridge::Parts::on_message), parts.get());
    parts->load_signal =
        g_signal_connect(parts->view.get(), "load-changed",
                         G_CALLBACK(&InstalledBridge::Parts::on_load_changed), parts.get());
    // Each script is injected into the top frame only, at document start of every load.
    for (const auto& source : scripts) {
        UserScriptPtr script(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(manager, script.get());
    }
    return std::make_unique<InstalledBridge>(std::move(parts));
}

} // namespace orvane::gtk
