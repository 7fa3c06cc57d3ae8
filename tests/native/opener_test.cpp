/*
 * Checks which URLs the opener scope lets through and how the opener service answers open_url
 * calls. Scope tests call opener_allows directly, either with the scope built by build_authority
 * or with a scope written in place. The service tests run through a fixture that records each
 * launch request and keeps its completion callback, so a test decides when and how a launch
 * finishes and then reads the reply.
 */
#include "core/bridge.hpp"
#include "core/opener_scope.hpp"
#include "services/opener_service.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ScopeCase {
    const char* url;
    bool names_application;
    bool allowed;
};

TEST(OpenerScope, DefaultUrlsAllowTheFourSchemesOnly) {
    auto built = orvane::build_authority();
    ASSERT_TRUE(built.authority);
    const auto scope = built.authority->global_scope("opener");
    // Only the four scheme prefixes pass, with exact case and no leading space; a URL of an
    // allowed scheme is still refused once the caller names an application to open it with.
    const ScopeCase cases[] = {
        {"https://example.org/auth", false, true},
        {"http://127.0.0.1:54321/auth", false, true},
        {"mailto:someone@example.org", false, true},
        {"tel:+4712345678", false, true},
        {"https://example.org/auth", true, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"orvane://localhost/index.html", false, false},
        {"ftp://example.org/", false, false},
        {"HTTPS://example.org/", false, false},
        {" https://example.org/", false, false},
        {"https:example.org", false, false},
        {"", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::opener_allows(scope, c.url, c.names_application), c.allowed) << c.url;
}

TEST(OpenerScope, DeniedEntriesWin) {
    // The first list holds allowed entries and the second denied ones; each entry maps the key
    // "url" to a glob pattern.
    orvane::ServiceScope scope{{{{"url", "https://*"}}}, {{{"url", "https://blocked.example/*"}}}};
    EXPECT_TRUE(orvane::opener_allows(scope, "https://ok.example/", false));
    EXPECT_FALSE(orvane::opener_allows(scope, "https://blocked.example/x", false));
    // Entries without a url key name nothing.
    orvane::ServiceScope odd{{{{"path", "*"}}}, {}};
    EXPECT_FALSE(orvane::opener_allows(odd, "https://ok.example/", false));
}

// Records each URI and keeps its callback without calling it, so a test can finish the launch
// later with success or an error.
class RecordingOpener : public orvane::UriOpener {
public:
    void open(const std::string& uri, Done done) override {
        opened.push_back(uri);
        pending.push_back(std::move(done));
    }
    std::vector<std::string> opened;
    std::vector<Done> pending;
};

struct Outcome {
    bool called = false;
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

class OpenerServiceTest : public ::testing::Test {
protected:
    // The outcome is shared with the reply, which may run after call() returns.
    std::shared_ptr<Outcome> call(std::string_view command, nlohmann::json args) {
        auto outcome = std::make_shared<Outcome>();
        const orvane::Caller caller{orvane::PageKind::Local, "orvane://localhost/", "main", "main"};
        const std::vector<orvane::CommandGrant> grants;
        service.call(orvane::Invocation{command, args, caller, grants, *built.authority},
                     [outcome](orvane::CommandResult r) {
                         outcome->called = true;
                         outcome->ok = r.ok();
                         outcome->value = r.value();
                         outcome->error = r.error_text();
                     });
        return outcome;
    }
    orvane::AuthorityBuild built = orvane::build_authority();
    RecordingOpener opener;
    // Declared after opener because members are built in declaration order and the service is
    // constructed with a reference to the opener.
    orvane::OpenerService service{opener};
};

TEST_F(OpenerServiceTest, OpensAllowedAddressesAndAnswersWhenTheLaunchFinishes) {
    auto outcome = call("open_url", {{"url", "https://example.org/auth"}});
    EXPECT_FALSE(outcome->called); // the launch is asynchronous
    ASSERT_EQ(opener.opened, std::vector<std::string>{"https://example.org/auth"});
    // An empty optional finishes the launch as a success.
    opener.pending[0](std::nullopt);
    EXPECT_TRUE(outcome->called);
    EXPECT_TRUE(outcome->ok);
}

TEST_F(OpenerServiceTest, RefusesOutsideTheScopeWithoutTouchingTheSystem) {
    auto file = call("open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_TRUE(file->called);
    EXPECT_FALSE(file->ok);
    EXPECT_EQ(file->error, "Not allowed to open url file:///etc/passwd");

    // Adding "with" to name an application makes an allowed URL fail with the same refusal text.
    auto with_app = call("open_url", {{"url", "https://example.org/"}, {"with", "firefox"}});
    EXPECT_EQ(with_app->error, "Not allowed to open url https://example.org/");

    auto no_url = call("open_url", nlohmann::json::object());
    EXPECT_TRUE(no_url->called);
    EXPECT_FALSE(no_url->ok);
    // None of the three refused calls reached the opener.
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(OpenerServiceTest, LaunchFailureAndUnprovidedCommands) {
    auto outcome = call("open_url", {{"url", "mailto:a@b.c"}});
    ASSERT_EQ(opener.pending.size(), 1u);
    // A string passed to the callback becomes the reply's error text unchanged.
    opener.pending[0](std::string("no handler for mailto"));
    EXPECT_TRUE(outcome->called);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->error, "no handler for mailto");

    // reveal_item_in_dir is among the granted permission keys, yet this service answers it as a
    // command it does not provide.
    EXPECT_EQ(call("reveal_item_in_dir", {{"path", "/tmp"}})->error,
              "Command reveal_item_in_dir not found");
}

} // namespace
