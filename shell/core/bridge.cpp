/*
 * Connects page scripts to native services. handle reads the posted JSON and drops it unless its
 * key equals this run's invoke key. Otherwise it wraps the reply so that it fires once and passes
 * the command to dispatch. dispatch checks the command against the Authority and routes
 * "plugin:<service>|<command>" to the registered Service. Native-to-page messages go the other way
 * through ChannelOutbox, which numbers each channel's messages and builds the script that delivers
 * them.
 */
#include "core/bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <iostream>

namespace orvane {
namespace {

constexpr std::string_view kChannelPrefix = "__ORVANE_CHANNEL__:";
constexpr std::string_view kPluginPrefix = "plugin:";

// Compares without an early exit, so the time a wrong key takes says nothing about the right one.
bool same_key(std::string_view a, std::string_view b) {
    // Only the length check returns early; keys of equal length are always scanned to the end.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void write_stderr(std::string_view line) {
    std::cerr << line << std::endl;
}

} // namespace

nlohmann::json CommandResult::to_reply() const {
    if (ok_) return {{"ok", true}, {"value", value_}};
    return {{"ok", false}, {"error", error_}};
}

std::optional<std::uint32_t> parse_channel_ref(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!std::string_view(text).starts_with(kChannelPrefix)) return std::nullopt;
    // A limit of ten digits keeps stoull from overflowing, and the digit-only test rejects signs
    // and spaces that stoull would accept. Values above 32 bits are then refused, so ":4294967295"
    // gives that value and ":4294967296" gives nothing; leading zeros pass, so ":007" is 7.
    const std::string digits = text.substr(kChannelPrefix.size());
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long id = std::stoull(digits);
    if (id > 0xffffffffull) return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

void ChannelOutbox::send(std::uint32_t channel, const nlohmann::json& message) {
    // operator[] starts an unseen channel at 0, so each channel numbers from 0 again after
    // forget_all.
    const std::uint64_t index = next_index_[channel]++;
    // ensure_ascii keeps U+2028/U+2029 and anything else unusual out of the script text.
    const nlohmann::json packet = {{"index", index}, {"message", message}};
    // The page skips the call when its internals object is absent; invalid UTF-8 in the message is
    // replaced instead of making dump throw.
    evaluate_("window.__ORVANE_IPC__ && window.__ORVANE_IPC__.deliver(" + std::to_string(channel) +
              ", " + packet.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");");
}

PageKind page_kind_of(std::string_view url) {
    constexpr std::string_view app_scheme = "orvane:";
    if (url.size() >= app_scheme.size()) {
        bool same = true;
        for (std::size_t i = 0; i < app_scheme.size(); ++i)
            same = same && std::tolower(static_cast<unsigned char>(url[i])) == app_scheme[i];
        if (same) return PageKind::Local;
    }
    return PageKind::Remote;
}

std::string make_invoke_key() {
    std::array<unsigned char, 32> bytes{};
    // On failure the key is empty, and handle then drops every call.
    if (getentropy(bytes.data(), bytes.size()) != 0) return {};
    std::string key;
    key.reserve(bytes.size() * 2);
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        key.push_back(hex[b >> 4]);
        key.push_back(hex[b & 0xf]);
    }
    return key;
}

Bridge::Bridge(const Authority& authority, std::string invoke_key, DiagnosticSink diagnostics)
    : authority_(authority), invoke_key_(std::move(invoke_key)),
      diagnostics_(diagnostics ? std::move(diagnostics) : DiagnosticSink(write_stderr)) {}

void Bridge::add_service(Service& service) {
    // A second service with the same name replaces the first; only the pointer is kept.
    services_[std::string(service.name())] = &service;
}

bool Bridge::handle(std::string_view envelope, const Caller& caller, Reply reply) noexcept {
    try {
        // Parsing without exceptions yields a discarded value for bad JSON; that value is not an
        // object, so it falls into the dropped-key branch.
        nlohmann::json parsed = nlohmann::json::parse(envelope, nullptr, false);
        const nlohmann::json* key =
            parsed.is_object() && parsed.contains("key") ? &parsed["key"] : nullptr;
        // An empty expected key would let an empty presented key through: never accept that.
        if (invoke_key_.empty() || !key || !key->is_string() ||
            !same_key(key->get_ref<const std::string&>(), invoke_key_)) {
            std::string what = "orvane: dropped a bridge call with a missing or wrong invoke key";
            if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string())
                what += " (command " + parsed["cmd"].dump() + ")";
            what += " from " + (caller.url.empty() ? std::string("an unknown page") : caller.url);
            diagnostics_(what);
            return false;
        }

        // From here on the call gets exactly one reply, whatever happens.
        auto replied = std::make_shared<bool>(false);
        // The flag is shared so that every copy of this std::function sees the same state; any
        // reply after the first is ignored.
        Reply once = [replied, reply = std::move(reply)](CommandResult result) {
            if (*replied) return;
            *replied = true;
            reply(std::move(result));
        };

        if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) {
            once(CommandResult::failure("invalid bridge call: cmd must be a string"));
            return true;
        }
        const std::string cmd = parsed["cmd"].get<std::string>();
        // A missing or null args becomes an empty object; args is moved out because parsed is not
        // read again.
        nlohmann::json args = parsed.contains("args") && !parsed["args"].is_null()
                                  ? std::move(parsed["args"])
                                  : nlohmann::json::object();
        try {
            dispatch(cmd, args, caller, once);
        } catch (const std::exception& e) {
            once(CommandResult::failure(e.what()));
        } catch (...) {
            once(CommandResult::failure("internal error"));
        }
        return true;
    } catch (...) {
        // Only allocation failures get here; there is nothing sensible left to reply.
        return false;
    }
}

void Bridge::dispatch(const std::string& cmd, const nlohmann::json& args, const Caller& caller,
                      Reply reply) {
    // Commands without the prefix belong to the program itself. The program defines none and
    // has no manifest, so they skip the permission check and end here.
    if (!std::string_view(cmd).starts_with(kPluginPrefix)) {
        reply(CommandResult::failure(not_found_text(cmd)));
        return;
    }
    auto grants = authority_.check(cmd, caller); // the authority's lock is released on return
    if (!grants) {
        reply(CommandResult::failure(refusal_text(cmd)));
        return;
    }
    // "plugin:window|close" splits into service "window" and command "close"; with no "|" the
    // command is empty. An unknown service is reported by the command part, not the service name.
    const std::string_view rest = std::string_view(cmd).substr(kPluginPrefix.size());
    const std::size_t bar = rest.find('|');
    const std::string_view service_name =
        bar == std::string_view::npos ? rest : rest.substr(0, bar);
    const std::string_view command =
        bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    auto service = services_.find(service_name);
    if (service == services_.end()) {
        reply(CommandResult::failure(not_found_text(command)));
        return;
    }
    // Invocation only refers to grants, args and caller, and grants ends with this call, so a
    // service that replies later must first copy what it needs.
    service->second->call(Invocation{command, args, caller, *grants, authority_}, std::move(reply));
}

void Bridge::page_replaced() {
    // Services are told in name order.
    for (auto& [name, service] : services_)
        service->page_replaced();
}

} // namespace orvane
