/*
 * Implements the global-shortcut commands on top of a ShortcutPort and forwards the port's press
 * and release events to the page through channels. Registration first validates every text, then
 * grabs them all, then records them, so a failure at any stage leaves registered_ and the port's
 * grabs as they were. registered_ maps each accelerator to the id, the original text and the
 * channel that on_event uses for its message. The constructor installs the port handler, and the
 * destructor releases every grab before clearing it.
 */
#include "services/global_shortcut_service.hpp"

#include <variant>
#include <vector>

namespace orvane {
namespace {

using nlohmann::json;

// Accepts one accelerator text or a list of them under `shortcuts` (or `shortcut`).
std::variant<std::vector<std::string>, std::string> shortcut_texts(const json& args) {
    const json* value = nullptr;
    // When both keys are present, shortcuts wins.
    if (args.is_object() && args.contains("shortcuts"))
        value = &args["shortcuts"];
    else if (args.is_object() && args.contains("shortcut"))
        value = &args["shortcut"];
    // Arguments that are not an object, and objects with neither key, both fail here.
    if (!value) return std::string("missing argument shortcuts");
    std::vector<std::string> texts;
    if (value->is_string()) {
        texts.push_back(value->get<std::string>());
    } else if (value->is_array()) {
        // A single non-string item rejects the whole list. An empty list passes and yields no
        // texts, so register and unregister with it succeed doing nothing.
        for (const auto& item : *value) {
            if (!item.is_string()) return std::string("shortcuts must be strings");
            texts.push_back(item.get<std::string>());
        }
    } else {
        return std::string("shortcuts must be a string or a list of strings");
    }
    return texts;
}

} // namespace

GlobalShortcutService::GlobalShortcutService(ShortcutPort& port, ChannelOutbox& outbox)
    : port_(port), outbox_(outbox) {
    // The lambda captures this, so the port must drop the handler before the service is destroyed,
    // which the destructor does.
    port_.set_handler([this](const Accelerator& a, ShortcutState s) { on_event(a, s); });
}

GlobalShortcutService::~GlobalShortcutService() {
    // Grabs are released first, then the handler is replaced with an empty one so the port keeps
    // no reference to this service.
    release_all();
    port_.set_handler({});
}

void GlobalShortcutService::call(const Invocation& invocation, Reply reply) {
    const auto command = invocation.command;
    // Each branch replies exactly once; unknown commands get the not-found text.
    if (command == "register") return reply(register_shortcuts(invocation.args));
    if (command == "unregister") return reply(unregister_shortcuts(invocation.args));
    if (command == "unregister_all") {
        release_all();
        return reply(CommandResult::success());
    }
    if (command == "is_registered") return reply(is_registered(invocation.args));
    reply(CommandResult::failure(not_found_text(command)));
}

CommandResult GlobalShortcutService::register_shortcuts(const json& args) {
    auto texts = shortcut_texts(args);
    if (auto* error = std::get_if<std::string>(&texts)) return CommandResult::failure(*error);
    // A missing handler is passed on as JSON null, and registration fails whenever
    // parse_channel_ref yields no channel.
    const json handler = args.contains("handler") ? args["handler"] : json();
    const auto channel = parse_channel_ref(handler);
    if (!channel) return CommandResult::failure("register: argument handler must be a channel");

    // Parse and check everything first, so a bad entry registers nothing.
    std::vector<std::pair<Accelerator, std::string>> wanted;
    for (const auto& text : std::get<std::vector<std::string>>(texts)) {
        auto parsed = parse_accelerator(text);
        if (auto* error = std::get_if<AcceleratorError>(&parsed))
            return CommandResult::failure(error->message);
        const auto& accelerator = std::get<Accelerator>(parsed);
        // Duplicates are compared as parsed accelerators, not as text, against both existing
        // registrations and earlier entries of the same request.
        if (registered_.contains(accelerator))
            return CommandResult::failure("shortcut \"" + text + "\" is already registered");
        for (const auto& [earlier, earlier_text] : wanted)
            if (earlier == accelerator)
                return CommandResult::failure("shortcut \"" + text + "\" is given twice");
        wanted.emplace_back(accelerator, text);
    }
    std::vector<Accelerator> grabbed;
    for (const auto& [accelerator, text] : wanted) {
        // On the first refusal, every accelerator grabbed so far in this request is released
        // again, so nothing stays half registered.
        if (auto error = port_.grab(accelerator)) {
            for (const auto& done : grabbed)
                port_.release(done);
            return CommandResult::failure("failed to register shortcut \"" + text +
                                          "\": " + *error);
        }
        grabbed.push_back(accelerator);
    }
    for (const auto& [accelerator, text] : wanted)
        registered_.emplace(accelerator, Registration{next_id_++, text, *channel});
    return CommandResult::success();
}

CommandResult GlobalShortcutService::unregister_shortcuts(const json& args) {
    auto texts = shortcut_texts(args);
    if (auto* error = std::get_if<std::string>(&texts)) return CommandResult::failure(*error);
    // Texts that parse but are not registered are skipped. A parse error stops the loop, and texts
    // earlier in the list stay unregistered.
    for (const auto& text : std::get<std::vector<std::string>>(texts)) {
        auto parsed = parse_accelerator(text);
        if (auto* error = std::get_if<AcceleratorError>(&parsed))
            return CommandResult::failure(error->message);
        auto found = registered_.find(std::get<Accelerator>(parsed));
        if (found == registered_.end()) continue;
        port_.release(found->first);
        registered_.erase(found);
    }
    return CommandResult::success();
}

CommandResult GlobalShortcutService::is_registered(const json& args) const {
    // Only the singular shortcut key is accepted here, unlike register and unregister.
    if (!args.is_object() || !args.contains("shortcut") || !args["shortcut"].is_string())
        return CommandResult::failure("is_registered: argument shortcut must be a string");
    auto parsed = parse_accelerator(args["shortcut"].get<std::string>());
    if (auto* error = std::get_if<AcceleratorError>(&parsed))
        return CommandResult::failure(error->message);
    return CommandResult::success(registered_.contains(std::get<Accelerator>(parsed)));
}

void GlobalShortcutService::release_all() {
    // Every accelerator is released through the port one by one, then all registrations are
    // forgotten.
    for (const auto& [accelerator, registration] : registered_)
        port_.release(accelerator);
    registered_.clear();
}

void GlobalShortcutService::on_event(const Accelerator& accelerator, ShortcutState state) {
    auto found = registered_.find(accelerator);
    // Events for accelerators not in registered_ are dropped. The message carries the
    // registration's id and the exact text the page registered.
    if (found == registered_.end()) return;
    const auto& r = found->second;
    outbox_.send(r.channel, {{"id", r.id},
                             {"shortcut", r.shortcut},
                             {"state", state == ShortcutState::Pressed ? "Pressed" : "Released"}});
}

} // namespace orvane
