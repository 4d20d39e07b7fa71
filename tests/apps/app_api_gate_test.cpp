// The app API gate: the bearer token of a running app, its refusals, and
// which grants cover what an app asks for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/apps/app_gate.h"
#include "server/apps/app_registry.h"

namespace orvo::server::apps {
namespace {

// As long as the tokens compared with it, so the 64 times 'b' case differs in content and not in
// length.
const std::string kToken(64, 'a');

// Registers an app that holds kToken without starting any process. The returned pointer is the
// registered object itself, so a test can change its credentials afterwards.
std::shared_ptr<AppRuntime> running(AppRegistry& registry, const std::string& id, std::vector<std::string> grants = {}) {
    auto app = std::make_shared<AppRuntime>(id, "/tmp/none", 0);
    app->set_credentials(kToken, std::move(grants));
    registry.insert(app);
    return app;
}

net::Headers with_auth(std::string value) { return net::Headers{{"Authorization", std::move(value)}}; }

TEST(AppGateTest, TokenRefusalsAndAcceptance) {
    AppRegistry registry;
    running(registry, "app1");
    struct Case {
        std::string name;
        std::optional<std::string> header;
        std::string app;
        int status;
        std::string body;
    };
    // The header must start with exactly "Bearer ", and whatever follows is the token. A second
    // space therefore becomes part of the token and gives "invalid app token", while a byte above
    // 0x7e makes the header count as missing. An empty token for app2 gives "app not running", so
    // the app is looked up before its token is compared.
    const std::vector<Case> cases = {
        {"accepted", "Bearer " + kToken, "app1", 200, ""},
        {"no header", std::nullopt, "app1", 401, "missing Authorization: Bearer <token>"},
        {"lower-case scheme", "bearer " + kToken, "app1", 401, "missing Authorization: Bearer <token>"},
        {"no space", "Bearer" + kToken, "app1", 401, "missing Authorization: Bearer <token>"},
        {"byte above 0x7e", "Bearer " + kToken + "\xc3\xa9", "app1", 401, "missing Authorization: Bearer <token>"},
        {"second space", "Bearer  " + kToken, "app1", 401, "invalid app token"},
        {"empty token", "Bearer ", "app1", 401, "invalid app token"},
        {"other token", "Bearer " + std::string(64, 'b'), "app1", 401, "invalid app token"},
        {"prefix of the token", "Bearer " + kToken.substr(0, 63), "app1", 401, "invalid app token"},
        {"app not running", "Bearer " + kToken, "app2", 401, "app not running"},
        {"empty token, not running", "Bearer ", "app2", 401, "app not running"},
    };
    for (const auto& c : cases) {
        net::Headers h = c.header ? with_auth(*c.header) : net::Headers{};
        auto r = authenticate_app(registry, c.app, h);
        if (c.status == 200) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ((*r)->id(), "app1");
            continue;
        }
        // From here on the case expects a refusal. ASSERT is needed because error() may only be
        // read when there is no value.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().status, c.status) << c.name;
        EXPECT_EQ(r.error().body, c.body) << c.name;
        EXPECT_EQ(r.error().headers.value_or("content-type"), "text/plain; charset=utf-8") << c.name;
    }
}

TEST(AppGateTest, AppWithoutTokenYetRefusesEveryToken) {
    AppRegistry registry;
    // No credentials are set, and the header below carries an empty token. The gate must not take
    // "no token yet" and "empty token" as a match.
    registry.insert(std::make_shared<AppRuntime>("app1", "/tmp/none", 0));
    auto r = authenticate_app(registry, "app1", with_auth("Bearer "));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().body, "invalid app token");
}

TEST(AppGateTest, RelaunchWithNewTokenRefusesTheOldOne) {
    AppRegistry registry;
    auto app = running(registry, "app1");
    // Replaces the credentials on the object already in the registry, so the old token stops
    // working without a new insert.
    app->set_credentials(std::string(64, 'c'), {});
    auto r = authenticate_app(registry, "app1", with_auth("Bearer " + kToken));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().body, "invalid app token");
}

TEST(AppGateTest, GrantCoverage) {
    struct Case {
        std::vector<std::string> grants;
        std::string asked;
        bool covered;
    };
    // A grant covers what is asked when both are equal, or when it is the part up to the colon
    // followed by "*" or nothing. "subagent:b*" is therefore no pattern: it misses "subagent:bc"
    // and matches only its own literal text. Case counts, and a bare "*" covers none of the kinds
    // asked for here.
    const std::vector<Case> cases = {
        {{"subagent:b"}, "subagent:b", true},
        {{"subagent:b"}, "subagent:bc", false},
        {{"subagent:*"}, "subagent:any", true},
        {{"subagent:"}, "subagent:any", true},
        {{"Subagent:*"}, "subagent:x", false},
        {{"subagent:b*"}, "subagent:bc", false},
        {{"subagent:b*"}, "subagent:b*", true},
        {{"*"}, "subagent:x", false},
        {{""}, "subagent:x", false},
        {{}, "subagent:x", false},
        {{"network:example.com"}, "network:api.example.com", false},
        {{"sub"}, "subagent:x", false},
        {{"storage:x", "network:*"}, "network:example.com", true},
    };
    for (const auto& c : cases) {
        // The check for empty grants keeps the failure message from reading grants[0] of an empty
        // list.
        EXPECT_EQ(grants_cover(c.grants, c.asked), c.covered) << c.asked << " by " << (c.grants.empty() ? "" : c.grants[0]);
    }
}

TEST(AppGateTest, NetworkGrantsCoverPrivateHostsOnlyByName) {
    AppRegistry registry;
    struct Case {
        std::vector<std::string> grants;
        std::string host;
        HostKind kind;
        bool reached;
    };
    // The wildcard forms reach public hosts only, and a private host must be named in the grant.
    // For machine_local and server_itself even the exact name isn't enough. The kind is given by
    // the table and not derived from the host, which is why "localhost" appears under two kinds.
    const std::vector<Case> cases = {
        {{"network:*"}, "example.com", HostKind::public_host, true},
        {{"network:"}, "example.com", HostKind::public_host, true},
        {{"network:example.com"}, "example.com", HostKind::public_host, true},
        {{"network:*"}, "localhost", HostKind::private_host, false},
        {{"network:"}, "127.0.0.1", HostKind::private_host, false},
        {{"network:localhost"}, "localhost", HostKind::private_host, true},
        {{"network:10.0.0.5"}, "10.0.0.5", HostKind::private_host, true},
        {{"network:169.254.169.254"}, "169.254.169.254", HostKind::machine_local, false},
        {{"network:localhost"}, "localhost", HostKind::server_itself, false},
        {{"network:*"}, "localhost", HostKind::server_itself, false},
    };
    for (const auto& c : cases) {
        auto app = running(registry, "app1", c.grants);
        EXPECT_EQ(app_may_reach_host(*app, c.host, c.kind), c.reached) << c.host << " with " << c.grants[0];
    }
}

TEST(AppGateTest, SubagentRule) {
    AppRegistry registry;
    running(registry, "app1", {"subagent:helper"});
    running(registry, "bare");
    // An empty result means allowed. An app may use its own agent without a grant, as "bare" shows
    // below, and "helper" is open to app1 through its grant.
    EXPECT_FALSE(check_app_permission(registry, "app1", "app1"));
    EXPECT_FALSE(check_app_permission(registry, "app1", "helper"));
    EXPECT_FALSE(check_app_permission(registry, "bare", "bare"));
    auto refused = check_app_permission(registry, "bare", "helper");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, "app lacks permission: subagent:helper");
    // An app that isn't running has no grants to look at and is refused with 403, where the token
    // gate answers 401.
    auto gone = check_app_permission(registry, "stopped", "helper");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 403);
}

}  // namespace
}  // namespace orvo::server::apps
