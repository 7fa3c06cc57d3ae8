/*
 * Tests Bridge, which parses a JSON envelope of cmd, args and key. A call whose key does not match
 * is dropped with one diagnostic line; a call with the right key is checked against the authority
 * from build_authority for the calling page and routed to the service with the matching name,
 * which replies with a CommandResult. The fixture wires the real window, shortcut and opener
 * services to fakes that record what they were asked to do. Shortcut events travel through a
 * ChannelOutbox into the scripts list. Free tests cover page classification, channel references,
 * invoke keys, outbox escaping and the document-start scripts.
 */
#include "core/bridge.hpp"
#include "services/global_shortcut_service.hpp"
#include "services/opener_service.hpp"
#include "services/window_service.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using nlohmann::json;
using orvane::Caller;
using orvane::PageKind;

// 64 lowercase hex characters, the same length and alphabet make_invoke_key is checked to produce
// below.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// A local page whose labels match FakeWindow's label "main", so window commands reach this window.
const Caller kOverlayPage{PageKind::Local, "orvane://localhost/", "main", "main"};

// Commands change the public fields; facts() reports them together with a fixed title and an inner
// size of 400 by 500. hide also clears focus, and every monitor query finds nothing.
class FakeWindow : public orvane::WindowPort {
public:
    std::string label() const override { return "main"; }
    orvane::WindowFacts facts() const override {
        orvane::WindowFacts f;
        f.title = "orvane-overlay";
        f.visible = visible;
        f.focused = focused;
        f.resizable = resizable;
        f.inner_size = {400, 500};
        return f;
    }
    void show() override { visible = true; }
    void hide() override {
        visible = false;
        focused = false;
    }
    void set_focus() override { focused = true; }
    void close() override { ++closes; }
    void set_resizable(bool value) override { resizable = value; }
    // Counts every attempt. drag_error is empty by default, which the service treats as success.
    std::optional<std::string> start_dragging() override {
        ++drags;
        return drag_error;
    }
    void toggle_maximize() override { ++maximize_toggles; }
    std::vector<orvane::MonitorInfo> monitors() const override { return {}; }
    std::optional<orvane::MonitorInfo> current_monitor() const override { return std::nullopt; }
    std::optional<orvane::MonitorInfo> primary_monitor() const override { return std::nullopt; }
    std::optional<orvane::MonitorInfo> monitor_at(orvane::PhysicalPosition) const override {
        return std::nullopt;
    }
    orvane::PhysicalPosition cursor_position() const override { return {}; }

    bool visible = true, focused = false, resizable = true;
    int closes = 0, drags = 0, maximize_toggles = 0;
    std::optional<std::string> drag_error;
};

class FakeShortcuts : public orvane::ShortcutPort {
public:
    void set_handler(Handler h) override { handler = std::move(h); }
    // Compares the canonical to_string form, so held_elsewhere must be written canonically, for
    // example "Control+Shift+X", to make a grab fail.
    std::optional<std::string> grab(const orvane::Accelerator& a) override {
        if (orvane::to_string(a) == held_elsewhere) return std::string("held by another program");
        grabbed.push_back(orvane::to_string(a));
        return std::nullopt;
    }
    void release(const orvane::Accelerator& a) override {
        std::erase(grabbed, orvane::to_string(a));
    }
    // Invokes the handler the shortcut service installed through set_handler, as the native side
    // would on a key event.
    void fire(std::string_view text, orvane::ShortcutState state) {
        handler(std::get<orvane::Accelerator>(orvane::parse_accelerator(text)), state);
    }
    Handler handler;
    std::vector<std::string> grabbed;
    std::string held_elsewhere;
};

class NullOpener : public orvane::UriOpener {
public:
    // Records the URI and completes at once without error.
    void open(const std::string& uri, Done done) override {
        opened.push_back(uri);
        done(std::nullopt);
    }
    std::vector<std::string> opened;
};

// Captures the one reply a call should produce; error stays empty on success.
struct Reply {
    bool called = false;
    bool ok = false;
    json value;
    std::string error;
};

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() {
        bridge.add_service(window_service);
        bridge.add_service(shortcut_service);
        bridge.add_service(opener_service);
    }

    // Always carries the correct key, so tests built on call() exercise the ACL and the services,
    // not the key check.
    std::string envelope(std::string_view cmd, json args = json::object()) {
        return json{{"cmd", cmd}, {"args", std::move(args)}, {"key", kKey}}.dump();
    }

    // The reply must arrive before handle returns, and a second reply fails the test, so every
    // service exercised here must answer synchronously and exactly once.
    Reply call(std::string_view cmd, json args = json::object(),
               const Caller& caller = kOverlayPage) {
        Reply reply;
        const bool accepted = bridge.handle(envelope(cmd, std::move(args)), caller,
                                            [&reply](orvane::CommandResult r) {
                                                EXPECT_FALSE(reply.called) << "replied twice";
                                                reply.called = true;
                                                reply.ok = r.ok();
                                                reply.value = r.value();
                                                reply.error = r.error_text();
                                            });
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(reply.called);
        return reply;
    }

    // Members are initialised in declaration order. built precedes bridge, which takes its
    // authority; the ports precede the services holding references to them. Destruction runs in
    // reverse, so the services go before the fakes they use.
    orvane::AuthorityBuild built = orvane::build_authority();
    std::vector<std::string> diagnostics;
    orvane::Bridge bridge{*built.authority, kKey,
                          [this](std::string_view line) { diagnostics.emplace_back(line); }};
    std::vector<std::string> scripts;
    orvane::ChannelOutbox outbox{[this](std::string s) { scripts.push_back(std::move(s)); }};
    FakeWindow window;
    FakeShortcuts shortcuts;
    NullOpener opener;
    orvane::WindowService window_service{window};
    orvane::GlobalShortcutService shortcut_service{shortcuts, outbox};
    orvane::OpenerService opener_service{opener};
};

TEST_F(BridgeTest, CallsWithoutTheRightKeyAreDroppedWithoutReply) {
    // Covers a missing key, wrong keys, empty and null keys, a numeric key, a key with its last
    // character changed, a key one character too long, and text that is not a JSON object at all.
    const std::string cases[] = {
        R"({"cmd":"plugin:window|hide","args":{}})",
        R"({"cmd":"plugin:window|hide","args":{},"key":"forged"})",
        R"({"cmd":"plugin:window|hide","args":{},"key":""})",
        R"({"cmd":"plugin:window|hide","args":{},"key":null})",
        R"({"cmd":"plugin:window|hide","args":{},"key":12})",
        // One character off at the end.
        R"({"cmd":"plugin:window|hide","key":")" + kKey.substr(0, 63) + R"(0"})",
        R"({"cmd":"plugin:window|hide","key":")" + kKey + R"(0"})",
        "not json at all",
        "[1,2,3]",
        "",
    };
    for (const auto& text : cases) {
        // Cleared per row, so the size check counts only this row's lines.
        diagnostics.clear();
        bool replied = false;
        EXPECT_FALSE(bridge.handle(text, kOverlayPage, [&](orvane::CommandResult) {
            replied = true;
        })) << text;
        EXPECT_FALSE(replied) << text;
        // Exactly one diagnostic per dropped call, and it names the invoke key without ever
        // containing the key's value.
        ASSERT_EQ(diagnostics.size(), 1u) << text;
        EXPECT_NE(diagnostics[0].find("invoke key"), std::string::npos);
        EXPECT_EQ(diagnostics[0].find(kKey), std::string::npos) << diagnostics[0];
    }
    // Still visible: none of the dropped hide commands ran.
    EXPECT_TRUE(window.visible); // nothing ran
}

TEST(BridgeDiagnostics, DefaultSinkWritesOneStderrLineWithoutTheKey) {
    auto built = orvane::build_authority();
    // No sink is passed here, so the default one writes to stderr.
    orvane::Bridge bridge(*built.authority, kKey);
    testing::internal::CaptureStderr();
    bridge.handle(R"({"cmd":"plugin:window|hide","key":"nope"})", kOverlayPage,
                  [](orvane::CommandResult) { ADD_FAILURE() << "replied"; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_NE(err.find("invoke key"), std::string::npos);
    EXPECT_EQ(err.find(kKey), std::string::npos);
}

TEST(BridgeDiagnostics, AnEmptyExpectedKeyAcceptsNothing) {
    auto built = orvane::build_authority();
    // With an empty expected key even an envelope with an empty key is dropped, so such a bridge
    // accepts nothing.
    orvane::Bridge bridge(*built.authority, "", [](std::string_view) {});
    EXPECT_FALSE(bridge.handle(R"({"cmd":"x","key":""})", kOverlayPage,
                               [](orvane::CommandResult) { ADD_FAILURE() << "replied"; }));
}

struct RefusalCase {
    const char* cmd;
    Caller caller;
    const char* error;
};

TEST_F(BridgeTest, RefusalAndNotFoundTexts) {
    const Caller remote{PageKind::Remote, "https://example.org/", "main", "main"};
    const Caller other_label{PageKind::Local, "orvane://localhost/", "second", "second"};
    // Ungranted commands, remote pages, other window labels and unknown plugins all get "not
    // allowed by ACL" with the full name. Unprefixed names are reported with the full name as
    // well. Granted commands that no service provides report only the part after "|", because the
    // service sees the bare command. The empty command yields two spaces.
    const RefusalCase cases[] = {
        {"plugin:window|set_size", kOverlayPage,
         "Command plugin:window|set_size not allowed by ACL"},
        {"plugin:global-shortcut|register_all", kOverlayPage,
         "Command plugin:global-shortcut|register_all not allowed by ACL"},
        {"plugin:opener|open_path", kOverlayPage,
         "Command plugin:opener|open_path not allowed by ACL"},
        {"plugin:window|show", remote, "Command plugin:window|show not allowed by ACL"},
        {"plugin:window|is_visible", remote, "Command plugin:window|is_visible not allowed by ACL"},
        {"plugin:opener|open_url", remote, "Command plugin:opener|open_url not allowed by ACL"},
        {"plugin:window|show", other_label, "Command plugin:window|show not allowed by ACL"},
        {"plugin:nosuch|thing", kOverlayPage, "Command plugin:nosuch|thing not allowed by ACL"},
        // Unprefixed names go to the program's own handler, unchecked, from any page.
        {"get_settings", kOverlayPage, "Command get_settings not found"},
        {"get_settings", remote, "Command get_settings not found"},
        {"", kOverlayPage, "Command  not found"},
        // Granted, but no service provides them.
        {"plugin:menu|new", kOverlayPage, "Command new not found"},
        {"plugin:app|shell_version", kOverlayPage, "Command shell_version not found"},
        {"plugin:window|is_maximizable", kOverlayPage, "Command is_maximizable not found"},
        {"plugin:opener|reveal_item_in_dir", kOverlayPage, "Command reveal_item_in_dir not found"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.cmd, json::object(), c.caller);
        EXPECT_FALSE(reply.ok) << c.cmd;
        EXPECT_EQ(reply.error, c.error) << c.cmd << " from " << c.caller.url;
    }
    EXPECT_TRUE(window.visible);
}

TEST_F(BridgeTest, ReplyIsTaggedSoThePageRejectsWithAPlainString) {
    // The tagged object lets the page reject with a plain string; success() with no value still
    // carries "value": null.
    EXPECT_EQ(orvane::CommandResult::failure("boom").to_reply(),
              (json{{"ok", false}, {"error", "boom"}}));
    EXPECT_EQ(orvane::CommandResult::success(true).to_reply(),
              (json{{"ok", true}, {"value", true}}));
    EXPECT_EQ(orvane::CommandResult::success().to_reply(),
              (json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(BridgeTest, HideQueryShowAndFocus) {
    EXPECT_EQ(call("plugin:window|is_visible").value, true);
    EXPECT_TRUE(call("plugin:window|hide").ok);
    EXPECT_EQ(call("plugin:window|is_visible").value, false);
    EXPECT_TRUE(call("plugin:window|show").ok);
    EXPECT_TRUE(call("plugin:window|set_focus").ok);
    EXPECT_EQ(call("plugin:window|is_visible").value, true);
    EXPECT_EQ(call("plugin:window|is_focused").value, true);
    EXPECT_EQ(call("plugin:window|title").value, "orvane-overlay");
    EXPECT_EQ(call("plugin:window|inner_size").value, (json{{"width", 400}, {"height", 500}}));
    EXPECT_EQ(call("plugin:window|get_all_windows").value, json::array({"main"}));
}

TEST_F(BridgeTest, WindowCommandsCheckTheirArguments) {
    // A valid boolean applies, while a string or a missing value fails and leaves resizable false.
    EXPECT_TRUE(call("plugin:window|set_resizable", {{"value", false}}).ok);
    EXPECT_FALSE(window.resizable);
    EXPECT_EQ(call("plugin:window|is_resizable").value, false);
    EXPECT_FALSE(call("plugin:window|set_resizable", {{"value", "no"}}).ok);
    EXPECT_FALSE(call("plugin:window|set_resizable").ok);
    EXPECT_FALSE(window.resizable);

    // A locked window is not maximized by a double click.
    EXPECT_TRUE(call("plugin:window|internal_toggle_maximize").ok);
    EXPECT_EQ(window.maximize_toggles, 0);
    call("plugin:window|set_resizable", {{"value", true}});
    EXPECT_TRUE(call("plugin:window|internal_toggle_maximize").ok);
    EXPECT_EQ(window.maximize_toggles, 1);

    // Naming the own window works; naming another one does not.
    EXPECT_TRUE(call("plugin:window|hide", {{"label", "main"}}).ok);
    EXPECT_FALSE(window.visible);
    // Naming an unknown window fails before show runs, so the window stays hidden.
    auto other = call("plugin:window|show", {{"label", "other"}});
    EXPECT_FALSE(other.ok);
    EXPECT_FALSE(window.visible);

    window.drag_error = "no mouse button is pressed";
    auto drag = call("plugin:window|start_dragging");
    // The port's error text reaches the page verbatim, and the attempt is still counted.
    EXPECT_EQ(drag.error, "no mouse button is pressed");
    EXPECT_EQ(window.drags, 1);

    EXPECT_TRUE(call("plugin:window|close").ok);
    EXPECT_EQ(window.closes, 1);
}

TEST_F(BridgeTest, ShortcutEventsReachTheChannelInOrder) {
    // The page registers one spelling. The port receives the canonical form, and is_registered
    // matches any spelling of the same shortcut.
    auto reg = call("plugin:global-shortcut|register", {{"shortcuts", {"CommandOrControl+Shift+X"}},
                                                        {"handler", "__ORVANE_CHANNEL__:77"}});
    ASSERT_TRUE(reg.ok) << reg.error;
    EXPECT_EQ(shortcuts.grabbed, std::vector<std::string>{"Control+Shift+X"});
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "ctrl+shift+x"}}).value,
              true);
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "ctrl+x"}}).value, false);

    // Events carry the shortcut as the page wrote it and are delivered to channel 77, with an
    // index counting 0, 1 in send order.
    shortcuts.fire("Ctrl+Shift+X", orvane::ShortcutState::Pressed);
    shortcuts.fire("Ctrl+Shift+X", orvane::ShortcutState::Released);
    // No script is produced for an unregistered shortcut.
    shortcuts.fire("Ctrl+Shift+Y", orvane::ShortcutState::Pressed); // not registered: ignored
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(
        scripts[0],
        "window.__ORVANE_IPC__ && window.__ORVANE_IPC__.deliver(77, "
        R"({"index":0,"message":{"id":1,"shortcut":"CommandOrControl+Shift+X","state":"Pressed"}});)");
    EXPECT_EQ(
        scripts[1],
        "window.__ORVANE_IPC__ && window.__ORVANE_IPC__.deliver(77, "
        R"({"index":1,"message":{"id":1,"shortcut":"CommandOrControl+Shift+X","state":"Released"}});)");

    // Registering the same shortcut again fails even with a different spelling and another
    // channel.
    auto again = call("plugin:global-shortcut|register",
                      {{"shortcuts", {"Ctrl+Shift+X"}}, {"handler", "__ORVANE_CHANNEL__:78"}});
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.error.find("already registered"), std::string::npos);

    EXPECT_TRUE(call("plugin:global-shortcut|unregister_all").ok);
    EXPECT_TRUE(shortcuts.grabbed.empty());
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "ctrl+shift+x"}}).value,
              false);
}

TEST_F(BridgeTest, ShortcutRegistrationFailuresRegisterNothing) {
    const json channel = "__ORVANE_CHANNEL__:5";
    // The second name fails to parse, so nothing is grabbed for the first either.
    auto bad = call("plugin:global-shortcut|register",
                    {{"shortcuts", {"Ctrl+Q", "Ctrl+Nope"}}, {"handler", channel}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("\"Nope\""), std::string::npos) << bad.error;
    EXPECT_TRUE(shortcuts.grabbed.empty());

    shortcuts.held_elsewhere = "Control+Shift+X";
    // The second grab fails, and Ctrl+Q, grabbed first, is released again. The error quotes the
    // page's spelling and the port's reason.
    auto taken =
        call("plugin:global-shortcut|register",
             {{"shortcuts", {"Ctrl+Q", "CommandOrControl+Shift+X"}}, {"handler", channel}});
    EXPECT_FALSE(taken.ok);
    EXPECT_EQ(taken.error,
              "failed to register shortcut \"CommandOrControl+Shift+X\": held by another program");
    EXPECT_TRUE(shortcuts.grabbed.empty()); // Ctrl+Q was released again
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "ctrl+q"}}).value, false);

    // A missing handler, or a channel reference that is not all digits after the colon, is
    // rejected before any grab happens.
    auto no_channel = call("plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Q"}}});
    EXPECT_FALSE(no_channel.ok);
    auto bad_channel = call("plugin:global-shortcut|register",
                            {{"shortcuts", {"Ctrl+Q"}}, {"handler", "__ORVANE_CHANNEL__:x1"}});
    EXPECT_FALSE(bad_channel.ok);
    EXPECT_TRUE(shortcuts.grabbed.empty());
}

TEST_F(BridgeTest, ANewDocumentReleasesTheOldDocumentsShortcuts) {
    // "shortcuts" given as a single string rather than an array is also accepted.
    ASSERT_TRUE(call("plugin:global-shortcut|register",
                     {{"shortcuts", "Ctrl+Shift+X"}, {"handler", "__ORVANE_CHANNEL__:1"}})
                    .ok);
    // Releases every grab the old document held, which lets the same shortcut be registered afresh
    // below.
    bridge.page_replaced();
    EXPECT_TRUE(shortcuts.grabbed.empty());
    // The new document can register the same shortcut again.
    EXPECT_TRUE(call("plugin:global-shortcut|register",
                     {{"shortcuts", "Ctrl+Shift+X"}, {"handler", "__ORVANE_CHANNEL__:2"}})
                    .ok);
    // Unregistering by a different spelling releases the grab.
    EXPECT_TRUE(call("plugin:global-shortcut|unregister", {{"shortcuts", {"ctrl+shift+x"}}}).ok);
    EXPECT_TRUE(shortcuts.grabbed.empty());
}

class ThrowingService : public orvane::Service {
public:
    // Registered under "window", so commands with that prefix reach it instead of the real window
    // service.
    std::string_view name() const override { return "window"; }
    void call(const orvane::Invocation&, orvane::Reply) override {
        throw std::runtime_error("service fell over");
    }
};

TEST(BridgeExceptions, AServiceExceptionBecomesAnErrorReply) {
    auto built = orvane::build_authority();
    orvane::Bridge bridge(*built.authority, kKey, [](std::string_view) {});
    ThrowingService service;
    bridge.add_service(service);
    std::string error;
    EXPECT_TRUE(bridge.handle(json{{"cmd", "plugin:window|show"}, {"key", kKey}}.dump(),
                              kOverlayPage,
                              [&](orvane::CommandResult r) { error = r.error_text(); }));
    EXPECT_EQ(error, "service fell over");
    // A non-string command with the right key gets an error reply, not a drop.
    error.clear();
    EXPECT_TRUE(bridge.handle(json{{"cmd", 5}, {"key", kKey}}.dump(), kOverlayPage,
                              [&](orvane::CommandResult r) { error = r.error_text(); }));
    EXPECT_FALSE(error.empty());
}

TEST(BridgeHelpers, PageKindChannelRefsAndKeys) {
    // The scheme is matched without regard to case. Anything else is Remote, including the empty
    // URL, "orvane" with no "://", and a scheme that merely ends in "orvane".
    EXPECT_EQ(orvane::page_kind_of("orvane://localhost/"), PageKind::Local);
    EXPECT_EQ(orvane::page_kind_of("orvane://localhost/public-profile.html?userId=1"),
              PageKind::Local);
    EXPECT_EQ(orvane::page_kind_of("ORVANE://localhost/"), PageKind::Local);
    for (const char* remote : {"https://example.org/", "http://127.0.0.1:54321/auth", "about:blank",
                               "", "file:///etc/passwd", "orvane", "xorvane://localhost/"})
        EXPECT_EQ(orvane::page_kind_of(remote), PageKind::Remote) << remote;

    // Accepts the prefix followed by decimal digits up to 4294967295. One more, an empty number, a
    // sign, an exponent, a missing prefix or a non-string value gives nothing.
    EXPECT_EQ(orvane::parse_channel_ref("__ORVANE_CHANNEL__:42"), 42u);
    EXPECT_EQ(orvane::parse_channel_ref("__ORVANE_CHANNEL__:4294967295"), 4294967295u);
    for (const json& bad : {json("__ORVANE_CHANNEL__:4294967296"), json("__ORVANE_CHANNEL__:"),
                            json("__ORVANE_CHANNEL__:-1"), json("__ORVANE_CHANNEL__:1e3"),
                            json("42"), json(42), json(nullptr)})
        EXPECT_FALSE(orvane::parse_channel_ref(bad)) << bad.dump();

    // Two keys in a row differ, and each is 64 lowercase hex characters.
    const auto a = orvane::make_invoke_key();
    const auto b = orvane::make_invoke_key();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(BridgeHelpers, OutboxKeepsScriptTextSafe) {
    std::vector<std::string> scripts;
    orvane::ChannelOutbox outbox([&](std::string s) { scripts.push_back(std::move(s)); });
    // The outbox wraps the message in a deliver call inside script text, so the JSON is written
    // with non-ASCII escaped and quotes escaped inside the string.
    outbox.send(3, json{{"text", "</script>\u2028\"); alert(1); (\""}});
    ASSERT_EQ(scripts.size(), 1u);
    // Non-ASCII is escaped and quotes stay inside the JSON string.
    EXPECT_EQ(scripts[0].find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_NE(scripts[0].find("\\u2028"), std::string::npos);
    EXPECT_NE(scripts[0].find(R"(\"); alert(1); (\")"), std::string::npos);
    // forget_all restarts numbering, so the next message on channel 3 gets index 0 again.
    outbox.forget_all();
    outbox.send(3, 1);
    EXPECT_NE(scripts[1].find(R"({"index":0,)"), std::string::npos);
}

} // namespace

#include "core/bridge_scripts.hpp"

namespace {

TEST(BridgeScripts, KeyAndLabelAreFilledIntoTheFirstScriptOnly) {
    // Six scripts by default. Only the first carries the key and label, written as a JSON object,
    // and the runtime placeholder is replaced in all of them.
    const auto scripts = orvane::bridge_document_start_scripts(kKey, "main");
    ASSERT_EQ(scripts.size(), 6u);
    EXPECT_NE(scripts[0].find(R"({"key":")" + kKey + R"(","windowLabel":"main"})"),
              std::string::npos);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        EXPECT_EQ(scripts[i].find("@@ORVANE_RUNTIME@@"), std::string::npos) << i;
        if (i > 0) {
            EXPECT_EQ(scripts[i].find(kKey), std::string::npos) << i;
        }
    }
    // The page globals come in their fixed order after the internals.
    EXPECT_NE(scripts[1].find("__ORVANE__.core ="), std::string::npos);
    EXPECT_NE(scripts[2].find("__ORVANE__.globalShortcut ="), std::string::npos);
    EXPECT_NE(scripts[3].find("__ORVANE__.opener ="), std::string::npos);
    EXPECT_NE(scripts[4].find("data-drag-region"), std::string::npos);
    EXPECT_NE(scripts[5].find("plugin:opener|open_url"), std::string::npos);

    // A label cannot break out of its string.
    const auto odd = orvane::bridge_document_start_scripts(kKey, "x\"});alert(1);({\"");
    ASSERT_EQ(odd.size(), 6u);
    EXPECT_NE(odd[0].find(R"("windowLabel":"x\"});alert(1);({\""})"), std::string::npos);

    // Without a key no scripts are produced at all.
    EXPECT_TRUE(orvane::bridge_document_start_scripts("", "main").empty());

    // Without the global script API the three page globals stay out; the handlers stay in.
    const auto bare = orvane::bridge_document_start_scripts(kKey, "main", false);
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_EQ(bare[0], scripts[0]);
    EXPECT_EQ(bare[1], scripts[4]);
    EXPECT_EQ(bare[2], scripts[5]);
}

} // namespace
