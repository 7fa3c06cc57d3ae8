/*
 * Translates window commands from a page into calls on a WindowPort and answers each one through
 * the reply callback. call first checks an optional "label" argument against the window's own
 * label. It then looks the command up in a static table of read-only fact queries, and after that
 * tries the action commands one by one. Anything left unmatched gets the not-found text. The
 * to_json helpers give positions, sizes and monitors the JSON shapes the page receives, and an
 * absent monitor becomes null. Every return path in call replies once.
 */
#include "services/window_service.hpp"

#include <functional>
#include <map>

namespace orvane {
namespace {

using nlohmann::json;

json to_json(PhysicalPosition p) {
    return {{"x", p.x}, {"y", p.y}};
}
json to_json(PhysicalSize s) {
    return {{"width", s.width}, {"height", s.height}};
}
// Work-area position and size are nested under one "workArea" object, beside the monitor's full
// position and size.
json to_json(const MonitorInfo& m) {
    return {{"name", m.name},
            {"position", to_json(m.position)},
            {"size", to_json(m.size)},
            {"workArea",
             {{"position", to_json(m.work_area_position)}, {"size", to_json(m.work_area_size)}}},
            {"scaleFactor", m.scale_factor}};
}
// A missing monitor becomes JSON null, so current_monitor, primary_monitor and monitor_from_point
// still reply with success and a null value when the port finds none.
json to_json(const std::optional<MonitorInfo>& m) {
    return m ? to_json(*m) : json(nullptr);
}

using Query = std::function<json(const WindowFacts&)>;

// Built once, on first use, as a function-local static. Keys are bare command names, matched
// against invocation.command, and point at string literals, so the string_view keys never dangle.
// Each query reads one field of the WindowFacts snapshot it is given. "theme" maps the dark_theme
// flag to the strings "dark" or "light".
const std::map<std::string_view, Query>& fact_queries() {
    static const std::map<std::string_view, Query> queries = {
        {"scale_factor", [](const WindowFacts& f) { return json(f.scale_factor); }},
        {"inner_position", [](const WindowFacts& f) { return to_json(f.inner_position); }},
        {"outer_position", [](const WindowFacts& f) { return to_json(f.outer_position); }},
        {"inner_size", [](const WindowFacts& f) { return to_json(f.inner_size); }},
        {"outer_size", [](const WindowFacts& f) { return to_json(f.outer_size); }},
        {"is_fullscreen", [](const WindowFacts& f) { return json(f.fullscreen); }},
        {"is_minimized", [](const WindowFacts& f) { return json(f.minimized); }},
        {"is_maximized", [](const WindowFacts& f) { return json(f.maximized); }},
        {"is_focused", [](const WindowFacts& f) { return json(f.focused); }},
        {"is_decorated", [](const WindowFacts& f) { return json(f.decorated); }},
        {"is_resizable", [](const WindowFacts& f) { return json(f.resizable); }},
        {"is_closable", [](const WindowFacts& f) { return json(f.closable); }},
        {"is_visible", [](const WindowFacts& f) { return json(f.visible); }},
        {"is_enabled", [](const WindowFacts& f) { return json(f.enabled); }},
        {"is_always_on_top", [](const WindowFacts& f) { return json(f.always_on_top); }},
        {"title", [](const WindowFacts& f) { return json(f.title); }},
        {"theme", [](const WindowFacts& f) { return json(f.dark_theme ? "dark" : "light"); }},
    };
    return queries;
}

} // namespace

void WindowService::call(const Invocation& invocation, Reply reply) {
    const auto command = invocation.command;
    const json& args = invocation.args;

    // Commands act on the calling page's own window. A page may name it; naming another window
    // fails, as there is no other.
    const std::string own_label = window_.label();
    // An absent or null label means the own window. When args is not an object the check is
    // skipped entirely and the command runs.
    if (args.is_object() && args.contains("label") && !args["label"].is_null()) {
        // A non-string label such as 5 fails as well. dump() writes the JSON form, so a label
        // "other" yields: window not found: "other".
        if (!args["label"].is_string() || args["label"].get<std::string>() != own_label) {
            reply(CommandResult::failure("window not found: " + args["label"].dump()));
            return;
        }
    }

    // facts() is called per query, so each answer reflects the window at the moment of the call,
    // not a cached state.
    if (auto query = fact_queries().find(command); query != fact_queries().end()) {
        reply(CommandResult::success(query->second(window_.facts())));
        return;
    }
    // The port exposes one window, so the list always holds exactly one label.
    if (command == "get_all_windows")
        return reply(CommandResult::success(json::array({own_label})));
    if (command == "show") {
        window_.show();
        return reply(CommandResult::success());
    }
    if (command == "hide") {
        window_.hide();
        return reply(CommandResult::success());
    }
    if (command == "set_focus") {
        window_.set_focus();
        return reply(CommandResult::success());
    }
    if (command == "close") {
        // Answer first: the page's promise settles before its document goes away.
        reply(CommandResult::success());
        window_.close();
        return;
    }
    if (command == "set_resizable") {
        // A missing value, a string such as "no", or non-object args all fail before the port is
        // touched, so the window keeps its previous resizable state.
        if (!args.is_object() || !args.contains("value") || !args["value"].is_boolean())
            return reply(CommandResult::failure("set_resizable: argument value must be a boolean"));
        window_.set_resizable(args["value"].get<bool>());
        return reply(CommandResult::success());
    }
    if (command == "start_dragging") {
        // start_dragging reports failure as optional text, which is passed to the page unchanged
        // as the error.
        if (auto error = window_.start_dragging()) return reply(CommandResult::failure(*error));
        return reply(CommandResult::success());
    }
    if (command == "internal_toggle_maximize") {
        // Maximizable is part of the window's fixed configuration; a window the user may not
        // resize is not maximized either.
        if (window_.facts().resizable) window_.toggle_maximize();
        // Success is reported even when the window is not resizable and nothing was toggled.
        return reply(CommandResult::success());
    }
    if (command == "available_monitors") {
        // With no monitors the reply is an empty array, not null.
        json list = json::array();
        for (const auto& monitor : window_.monitors())
            list.push_back(to_json(monitor));
        return reply(CommandResult::success(std::move(list)));
    }
    if (command == "current_monitor")
        return reply(CommandResult::success(to_json(window_.current_monitor())));
    if (command == "primary_monitor")
        return reply(CommandResult::success(to_json(window_.primary_monitor())));
    if (command == "monitor_from_point") {
        if (!args.is_object() || !args.contains("x") || !args.contains("y") ||
            !args["x"].is_number() || !args["y"].is_number())
            return reply(
                CommandResult::failure("monitor_from_point: arguments x and y must be numbers"));
        // Any JSON number is accepted, read as double and cast to int, which truncates toward
        // zero: x 10.9 becomes 10, and -0.5 becomes 0.
        const PhysicalPosition point{static_cast<int>(args["x"].get<double>()),
                                     static_cast<int>(args["y"].get<double>())};
        return reply(CommandResult::success(to_json(window_.monitor_at(point))));
    }
    if (command == "cursor_position")
        return reply(CommandResult::success(to_json(window_.cursor_position())));
    // Reached by every command that neither the query table nor the branches above handle. The
    // bridge tests expect the form "Command is_maximizable not found".
    reply(CommandResult::failure(not_found_text(command)));
}

} // namespace orvane
