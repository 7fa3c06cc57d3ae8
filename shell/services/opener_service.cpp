/*
 * Handles the opener's one command, open_url. It checks the url argument, asks opener_allows
 * whether this service's global scope permits the address, and hands it to the UriOpener. The
 * reply is sent from the opener's completion callback.
 */
#include "services/opener_service.hpp"

#include "core/opener_scope.hpp"

namespace orvane {

void OpenerService::call(const Invocation& invocation, Reply reply) {
    if (invocation.command != "open_url") {
        reply(CommandResult::failure(not_found_text(invocation.command)));
        return;
    }
    const auto& args = invocation.args;
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
        reply(CommandResult::failure("open_url: argument url must be a string"));
        return;
    }
    const std::string url = args["url"].get<std::string>();
    // A with key holding any non-null value counts as naming an application, and the scope check
    // is told so.
    const bool names_application = args.contains("with") && !args["with"].is_null();
    if (!opener_allows(invocation.authority.global_scope(name()), url, names_application)) {
        reply(CommandResult::failure(opener_refusal_text(url)));
        return;
    }
    opener_.open(url, [reply = std::move(reply)](std::optional<std::string> error) {
        reply(error ? CommandResult::failure(*error) : CommandResult::success());
    });
}

} // namespace orvane
