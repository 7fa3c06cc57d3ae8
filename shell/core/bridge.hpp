// The script bridge: the envelope a page posts ({cmd, args, key}), the invoke-key check, the
// permission check and the dispatch to a service. Pure C++: the GTK glue feeds it the posted
// JSON text and the calling page's address and turns the result back into a page reply.
#pragma once

#include "core/permissions.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What a command hands back to the page: a JSON value, or the text the page's promise is rejected
// with. Nothing else crosses the bridge; exceptions are caught before they reach it.
class CommandResult {
public:
    static CommandResult success(nlohmann::json value = nullptr) {
        return CommandResult(true, std::move(value), {});
    }
    static CommandResult failure(std::string text) {
        return CommandResult(false, {}, std::move(text));
    }

    bool ok() const { return ok_; }
    const nlohmann::json& value() const { return value_; }
    const std::string& error_text() const { return error_; }

    // The tagged reply the page's internals script unwraps: {"ok":true,"value":...} resolves the
    // call, {"ok":false,"error":"..."} rejects it with the plain string.
    nlohmann::json to_reply() const;

private:
    CommandResult(bool ok, nlohmann::json value, std::string error)
        : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
    bool ok_;
    nlohmann::json value_;
    std::string error_;
};

// Called exactly once per accepted call, possibly later (on the main thread).
using Reply = std::function<void(CommandResult)>;

struct Invocation {
    std::string_view command; // the name after '|'
    const nlohmann::json& args;
    const Caller& caller;
    const std::vector<CommandGrant>& grants;
    const Authority& authority;
};

class Service {
public:
    virtual ~Service() = default;
    // The service name of its command keys ("window", "global-shortcut", "opener").
    virtual std::string_view name() const = 0;
    // Replies exactly once; a command the service does not provide replies not_found_text(name).
    virtual void call(const Invocation& invocation, Reply reply) = 0;
    // The calling document was replaced by another (navigation or reload): whatever the old
    // document registered with the service is released.
    virtual void page_replaced() {}
};

// Channels carry native -> page messages. A page passes a channel as the text
// "__ORVANE_CHANNEL__:<id>" among a command's arguments.
std::optional<std::uint32_t> parse_channel_ref(const nlohmann::json& value);

// Numbers the messages of each channel and turns them into the script that hands one message to
// the page's internals; the page restores order from the numbers.
class ChannelOutbox {
public:
    using Evaluate = std::function<void(std::string script)>;
    explicit ChannelOutbox(Evaluate evaluate) : evaluate_(std::move(evaluate)) {}

    void send(std::uint32_t channel, const nlohmann::json& message);
    // The document that owned the channels is gone.
    void forget_all() { next_index_.clear(); }

private:
    Evaluate evaluate_;
    std::map<std::uint32_t, std::uint64_t> next_index_;
};

// "orvane:" addresses are the shell's own pages; everything else is remote.
PageKind page_kind_of(std::string_view url);

// 32 random bytes from the system's generator, as 64 hex digits. A new one per run.
std::string make_invoke_key();

// Writes one diagnostic line; the default writes to standard error.
using DiagnosticSink = std::function<void(std::string_view line)>;

class Bridge {
public:
    Bridge(const Authority& authority, std::string invoke_key, DiagnosticSink diagnostics = {});

    // Non-owning; services outlive the bridge.
    void add_service(Service& service);

    // Handles one posted envelope. Returns false when the call is dropped because its invoke key
    // is missing or wrong (or the envelope cannot be read at all): then `reply` is never called
    // and one line without the expected key goes to the diagnostics. Otherwise `reply` is called
    // exactly once, now or later. Never throws.
    bool handle(std::string_view envelope, const Caller& caller, Reply reply) noexcept;

    // The main frame committed a new document.
    void page_replaced();

    const std::string& invoke_key() const { return invoke_key_; }

private:
    void dispatch(const std::string& cmd, const nlohmann::json& args, const Caller& caller,
                  Reply reply);

    const Authority& authority_;
    std::string invoke_key_;
    DiagnosticSink diagnostics_;
    std::map<std::string, Service*, std::less<>> services_;
};

} // namespace orvane
