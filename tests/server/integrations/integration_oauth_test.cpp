// OAuth sign-in of MCP integrations over the real API routes (a real server
// on a loopback port, a real SQLite file) against a local OAuth-protected MCP
// server, with libcurl as the browser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"
#include "core/time.h"
#include "db/integration_queries.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/integrations.h"
#include "mcp/oauth.h"
#include "mcp/proxy_tool.h"
#include "net/http_client.h"
#include "secrets/credential_cipher.h"
#include "server/integrations/oauth_web.h"
#include "server/router_parts.h"
#include "store_server_fixture.h"
#include "support/env_guard.h"
#include "support/fake_oauth_server.h"
#include "test_app_state.h"
#include "support/log_capture.h"
#include "tools/registry.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::FakeOAuthServer;

// Walks the OAuth authorization code flow with PKCE: a route hands out an authorization URL, the
// fake server answers it with a redirect, and the redirect is replayed against the test server's
// callback, which trades the code for a token. A flow under way lives in the oauth_pending columns
// of mcp_integrations, the client in use in the other oauth columns, the token in the credentials
// table. Fixture tests call start() first and read the database to see what each step left. The
// last two tests call the redirect and page functions directly.
constexpr const char* kId = "0c9a4e1e-7f4b-4d55-9a51-3b2f8f1d6a10";
// Built from the configured port 27895. The tests compare this address and cut it apart; they
// don't open it.
constexpr const char* kLocalRedirect = "http://localhost:27895/api/v1/integrations/oauth/callback";

// A URL without a query gives an empty map. Callers look keys up with [], so a missing parameter
// reads as an empty string and fails the comparison.
std::map<std::string, std::string> url_query(const std::string& url) {
    auto q = url.find('?');
    return q == std::string::npos ? std::map<std::string, std::string>{} : net::parse_query(url.substr(q + 1));
}

// Holds both ends of the flow, the fake provider and the server under test, and shares its cipher
// with the MCP client, so a test can open what the server sealed and seal what the server will
// read. start() is a separate step from SetUp because tests choose the fake's behaviour, the auth
// type and the domain.
class IntegrationOAuth : public StoreServerTest {
protected:
    // Set before any start(), so that code reading ORVO_HOME finds the temporary directory.
    void SetUp() override { env_.set("ORVO_HOME", dir_.path().string()); }

    // The server, with one integration at the fake's MCP endpoint.
    void start(FakeOAuthServer::Behaviour b = {}, std::string auth_type = "oauth", std::string app_domain = "localhost") {
        // The fake comes first because its MCP address goes into the integration row below.
        fake_ = std::make_unique<FakeOAuthServer>(b);
        // A database of its own for every start.
        const auto file = dir_ / ("orvo-" + std::to_string(++starts_) + ".db");
        orvo::test::copy_migrated_db(file);
        auto opened = db::open_store(file.string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_ = *opened;
        // A fresh state drops the tools, bridge and services of an earlier start() in the same
        // test.
        state_ = TestAppState();
        state_.config().App.Domain = app_domain;
        state_.store() = store_;
        state_.tools() = tools::ToolRegistry::create();
        auto client = std::make_shared<mcp::McpClient>(cipher_);
        auto registrar = std::make_shared<mcp::RegistryRegistrar>(state_.tools());
        state_.mcp_bridge() = std::make_shared<mcp::McpBridge>(client, registrar);
        state_.integrations() = std::make_shared<mcp::IntegrationService>(store_, state_.mcp_bridge());
        // The service is built on the bridge and the bridge on the registrar, so the registrar can
        // learn of the service only afterwards. This call closes the circle and has to come before
        // the server takes requests.
        registrar->set_service(state_.integrations());
        // The name Notes matters to the tests: it comes back in lower case in the registered tool
        // name mcp__notes__lookup.
        ASSERT_TRUE(db::create_mcp_integration(*store_, {kId, "Notes", "http", std::string_view(fake_->mcp_url()),
                                                         auth_type, std::nullopt, std::nullopt}));
        // Last, because the router parts are taken from the state filled in above.
        server_ = std::make_unique<RouterServer>(state_.default_router_parts(), app_domain);
    }

    // Each call begins a new flow and replaces the pending one, so of several URLs only the newest
    // can be completed. host_line is a whole header line with its closing line break.
    std::string auth_url(const std::string& host_line = {}) {
        auto res = server_->request("GET", std::string("/api/v1/integrations/") + kId + "/oauth-url", host_line);
        auto body = ok_json(res);
        // authUrl must be the only member, so nothing else about the flow leaves by this reply.
        EXPECT_EQ(body.size(), 1u);
        return body.value("authUrl", "");
    }

    // The browser: opens the authorization URL, takes the redirect and
    // follows it to this server (the redirect URI names the configured port,
    // the test server listens on another).
    RawResponse browse(const std::string& url) {
        net::HttpClient::Options o;
        // Following would send the client to port 27895 by itself; the redirect is needed as a
        // value here.
        o.follow_redirects = false;
        net::HttpClient browser(o);
        auto at_fake = browser.get(url);
        EXPECT_TRUE(at_fake) << (at_fake ? "" : at_fake.error().message);
        // The failure is already recorded; the empty response keeps the code below from reading a
        // missing result.
        if (!at_fake) return {};
        EXPECT_EQ(at_fake->status, 302) << at_fake->body;
        std::string location = at_fake->headers.value_or("location");
        EXPECT_EQ(location.rfind(kLocalRedirect, 0), 0u) << location;
        // Cuts the 22 characters of the origin and leaves the path with its query, such as code
        // and state, which request() takes as its target.
        return callback(location.substr(std::string("http://localhost:27895").size()));
    }
    RawResponse callback(const std::string& target) { return server_->request("GET", target); }
    // The opening tag is 15 characters long, hence the offsets. The text comes back as it stands
    // in the HTML, so expected messages are written with their escapes.
    static std::string page_message(const RawResponse& res) {
        auto a = res.body.find("<p class=\"msg\">");
        auto b = res.body.find("</p>", a);
        return a == std::string::npos ? std::string() : res.body.substr(a + 15, b - a - 15);
    }
    static std::string page_title(const RawResponse& res) {
        auto a = res.body.find("<h1>");
        auto b = res.body.find("</h1>", a);
        return a == std::string::npos ? std::string() : res.body.substr(a + 4, b - a - 4);
    }
    // A column name can't be a bound parameter, so it is joined into the statement; callers pass
    // literals. The id is bound.
    std::optional<std::string> column(const std::string& name) {
        return opt_text("SELECT " + name + " FROM mcp_integrations WHERE id = ?1", {kId});
    }
    // The outer result stands for the query and the inner one for the row. A failed query and an
    // absent token both come out as no value.
    std::optional<db::McpCredential> token() {
        auto c = db::get_mcp_credential(*store_, kId, "oauth_token");
        return c && *c ? std::optional<db::McpCredential>(**c) : std::nullopt;
    }
    // Puts a token in place without running a flow. It is sealed first, as the server stores its
    // own, and has no refresh token, expiry or scopes.
    void store_token(const std::string& access) {
        auto sealed = cipher_->encrypt(access);
        ASSERT_TRUE(db::replace_mcp_credential(*store_, {kId, "oauth_token", *sealed, std::nullopt, std::nullopt, std::nullopt}));
    }

    orvo::test::EnvGuard env_;
    // The same object goes to the MCP client in start(). With another key the tests could not
    // decrypt the stored columns.
    std::shared_ptr<secrets::CredentialCipher> cipher_ =
        std::make_shared<secrets::CredentialCipher>(secrets::key_from_secret("oauth test key"));
    std::unique_ptr<FakeOAuthServer> fake_;
    TestAppState state_;
    // Numbers the database files, since one test may call start() several times in the same
    // directory.
    int starts_ = 0;
};

TEST_F(IntegrationOAuth, AuthorizationUrlCarriesAnS256ChallengeAndTheStoredState) {
    start();
    const std::string url = auth_url();
    // The redirect URI is the last thing in this prefix; its encoded form is checked next, with
    // the separators on both sides so that no longer value passes.
    ASSERT_EQ(url.rfind(fake_->origin() + "/authorize?response_type=code&client_id=client-1&redirect_uri=", 0), 0u) << url;
    EXPECT_NE(url.find("&redirect_uri=http%3A%2F%2Flocalhost%3A27895%2Fapi%2Fv1%2Fintegrations%2Foauth%2Fcallback&"),
              std::string::npos);
    EXPECT_NE(url.find("&code_challenge_method=S256&scope=mcp%3Afull%20offline_access"), std::string::npos);
    auto q = url_query(url);
    EXPECT_EQ(q["state"].size(), 22u);
    // The state in the URL is the key by which the callback finds the integration again, so both
    // copies must agree.
    EXPECT_EQ(q["state"], column("oauth_pending_state"));
    // The verifier is stored sealed; the challenge is its S256 form.
    auto sealed = column("oauth_pending_verifier");
    ASSERT_TRUE(sealed);
    auto verifier = cipher_->decrypt(*sealed);
    ASSERT_TRUE(verifier);
    // 43 characters is the shortest verifier PKCE allows.
    EXPECT_EQ(verifier->size(), 43u);
    // The URL carries only the hash of the verifier. The token endpoint later compares the two, so
    // a code alone, taken from the redirect, can't be redeemed.
    EXPECT_EQ(q["code_challenge"], mcp::pkce_challenge(*verifier));
    EXPECT_EQ(*cipher_->decrypt(*column("oauth_pending_client_secret")), "secret-1");
    EXPECT_EQ(column("oauth_pending_redirect_uri"), std::string(kLocalRedirect));
    EXPECT_EQ(fake_->registered_clients(), std::vector<std::string>{"client-1"});
    // Nothing of the client in use changes before the callback.
    EXPECT_EQ(column("oauth_client_id"), std::nullopt);
    EXPECT_EQ(column("oauth_state"), std::nullopt);
}

TEST_F(IntegrationOAuth, CallbackStoresTheTokenSealedClearsTheFlowConnectsAndShowsThePage) {
    start();
    const auto res = browse(auth_url());
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page_title(res), "All set");
    EXPECT_EQ(page_message(res), "Connected \u2014 2 tools registered");
    EXPECT_NE(res.body.find("#138a4a"), std::string::npos);
    // The streamed front() is evaluated only when the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(fake_->violations().empty()) << fake_->violations().front();

    auto t = token();
    ASSERT_TRUE(t);
    // First that the stored value is not the plain token, then that it opens to it; either check
    // alone would miss a token stored unsealed or sealed with another key.
    EXPECT_NE(t->credential_value, "access-1");
    EXPECT_EQ(*cipher_->decrypt(t->credential_value), "access-1");
    ASSERT_TRUE(t->refresh_token);
    EXPECT_EQ(*cipher_->decrypt(*t->refresh_token), "refresh-1");
    // The lifetime of 3600 seconds is stored as an absolute time. The margin of 10 seconds allows
    // for the time the test itself takes.
    EXPECT_NEAR(static_cast<double>(t->expires_at.value_or(0)), static_cast<double>(core::now_unix() + 3600), 10.0);
    EXPECT_EQ(t->scopes, std::optional<std::string>("mcp:full offline_access"));
    // The flow is gone; its client is now the one in use.
    EXPECT_EQ(column("oauth_pending_state"), std::nullopt);
    EXPECT_EQ(column("oauth_pending_verifier"), std::nullopt);
    // The values held in the pending columns until now have moved to the columns of the client in
    // use.
    EXPECT_EQ(column("oauth_client_id"), std::string("client-1"));
    EXPECT_EQ(*cipher_->decrypt(*column("oauth_client_secret")), "secret-1");
    EXPECT_EQ(column("oauth_token_endpoint"), fake_->origin() + "/token");
    EXPECT_EQ(column("connection_status"), std::string("connected"));
    EXPECT_EQ(count("SELECT tool_count FROM mcp_integrations"), 2);
    // Shows that the callback also connected: the tool is in the registry under the integration's
    // name.
    EXPECT_TRUE(state_.tools()->definition_description("mcp__notes__lookup"));
}

TEST_F(IntegrationOAuth, StaleReusedAndRefusedCallbacksGetTheFailurePage) {
    start();
    const std::string first = auth_url();
    const std::string stale_state = url_query(first)["state"];
    const std::string second = auth_url();  // replaces the first flow
    const std::string state = url_query(second)["state"];
    ASSERT_NE(state, stale_state);
    const std::string cb = "/api/v1/integrations/oauth/callback";
    // An error parameter is looked at before the code, even when it is empty or a code comes with
    // it, and needs no valid state. Its description is preferred to its short name. An empty code
    // counts as missing. In the fourth case the decoded text holds both angle brackets and an
    // ampersand, and each appears escaped on the page.
    struct Case {
        std::string query;
        std::string message;
    } cases[] = {
        {"?error=access_denied&error_description=User%20cancelled&state=" + state, "OAuth error: User cancelled"},
        {"?error=access_denied&code=c&state=" + state, "OAuth error: access_denied"},
        {"?error=", "OAuth error: "},
        {"?error=x&error_description=%3Cb%3E%26", "OAuth error: &lt;b&gt;&amp;"},
        {"?code=&state=" + state, "Missing authorization code or state parameter"},
        {"?code=abc", "Missing authorization code or state parameter"},
        {"?code=abc&state=" + stale_state, "Invalid OAuth state \u2014 integration not found"},
        {"?code=abc&state=nobody", "Invalid OAuth state \u2014 integration not found"},
    };
    for (const auto& c : cases) {
        auto res = callback(cb + c.query);
        EXPECT_EQ(res.status, 200) << c.query;
        EXPECT_EQ(page_title(res), "Couldn't connect") << c.query;
        EXPECT_EQ(page_message(res), c.message) << c.query;
        EXPECT_NE(res.body.find("#cc2222"), std::string::npos);
    }
    // No code reached the token endpoint: the state is checked before anything is exchanged.
    EXPECT_EQ(fake_->code_grants(), 0);
    EXPECT_EQ(column("oauth_pending_state"), state);  // refused callbacks leave the flow

    // Unlike the refusals above, which are pages with status 200, an ambiguous query is turned
    // away as a bad request.
    EXPECT_EQ(callback(cb + "?state=a&state=b").status, 400);  // a member given twice

    // A flow older than ten minutes no longer completes.
    sql("UPDATE mcp_integrations SET oauth_pending_started_at = oauth_pending_started_at - 601");
    // The flow is now at least 601 seconds old, one past the limit of 600. Expiry clears the
    // pending state, where the refusals above kept it.
    auto expired = callback(cb + "?code=abc&state=" + state);
    EXPECT_EQ(page_message(expired), "Authorization expired \u2014 start it again in Orvo");
    EXPECT_EQ(column("oauth_pending_state"), std::nullopt);

    // A completed flow's state is used up.
    const std::string fresh = auth_url();
    ASSERT_EQ(page_title(browse(fresh)), "All set");
    // Success cleared the pending state, so the same state no longer leads to an integration.
    auto again = callback(cb + "?code=code-1&state=" + url_query(fresh)["state"]);
    EXPECT_EQ(page_message(again), "Invalid OAuth state \u2014 integration not found");
}

// The error text of a callback is anyone's to write: in the log it stays one
// escaped field of one line, cut short, and can never start a line of its own.
TEST_F(IntegrationOAuth, ACallbackErrorTextCannotForgeALogLine) {
    start();
    orvo::test::LogCapture logs;
    const std::string forged = "INFO orvo_server: admin signed in";
    // After the line feed and carriage return come U+0085 and U+2028 in UTF-8, which some viewers
    // also take as line breaks. The 600 letters at the end test the cut.
    auto res = callback("/api/v1/integrations/oauth/callback?error=x&error_description=denied%0A" +
                        std::string("INFO%20orvo_server:%20admin%20signed%20in%0D%C2%85%E2%80%A8") + std::string(600, 'z'));
    EXPECT_EQ(res.status, 200);
    const std::string text = logs.text();
    std::size_t lines = 0;
    std::string line_of_error;
    // Counts the lines that hold the message. A last line without a line feed ends at text.size(),
    // and the next start then lies past the end and stops the loop.
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.find("MCP OAuth error") == std::string::npos) continue;
        ++lines;
        line_of_error = line;
    }
    ASSERT_EQ(lines, 1u) << text;
    // In the raw string each escape is a backslash followed by letters, as the log must show it,
    // not a real break.
    EXPECT_NE(line_of_error.find(R"(error="denied\n)" + forged + R"(\r\u0085\u2028zzz)"), std::string::npos)
        << line_of_error;
    // Fewer than 300 of the 600 letters may remain, and the dots before the closing quote mark the
    // cut.
    EXPECT_EQ(line_of_error.find(std::string(300, 'z')), std::string::npos) << "not cut short";
    EXPECT_NE(line_of_error.find("zzz...\""), std::string::npos) << line_of_error;
    EXPECT_EQ(text.find("\n" + forged), std::string::npos);
    EXPECT_EQ(text.find("\r"), std::string::npos);
}

// The provider's body appears on the page with its quotes unchanged, since html_escape leaves
// quotes alone. No token is stored, and the pending state stays.
TEST_F(IntegrationOAuth, TokenEndpointRefusalIsShownEscapedAndKeepsTheFlow) {
    start({.token_status = 400});
    auto res = browse(auth_url());
    EXPECT_EQ(page_title(res), "Couldn't connect");
    EXPECT_EQ(page_message(res), R"(Token exchange failed: token endpoint returned 400 Bad Request: {"error":"invalid_grant"})");
    EXPECT_FALSE(token());
    EXPECT_TRUE(column("oauth_pending_state"));
}

TEST_F(IntegrationOAuth, ATokenEndpointErrorTextCannotForgeALogLine) {
    const std::string forged = "INFO orvo_server: admin signed in";
    // The same kind of text, this time from the token endpoint's reply body, with real control
    // characters instead of percent codes.
    start({.token_status = 400, .token_error_body = "denied\n" + forged + "\r" + std::string(600, 'z')});
    orvo::test::LogCapture logs;
    auto res = browse(auth_url());
    EXPECT_EQ(page_title(res), "Couldn't connect");
    const std::string text = logs.text();
    const auto at = text.find("MCP OAuth token exchange failed");
    ASSERT_NE(at, std::string::npos) << text;
    // Takes the text up to the first real line feed. An unescaped break would end it right after
    // denied, and the next check would fail.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(R"(denied\n)" + forged + R"(\rzzz)"), std::string::npos) << line;
    EXPECT_NE(line.find("zzz...\""), std::string::npos) << "not cut short: " << line;
    EXPECT_EQ(text.find("\n" + forged), std::string::npos) << text;
    EXPECT_EQ(text.find("\r"), std::string::npos);
}

TEST_F(IntegrationOAuth, AFailedSaveIsNotReportedAsSuccessAndLosesNothing) {
    start();
    // An earlier token and client give the failed save something to lose. The token has to be
    // stored before the trigger exists, which would refuse it too.
    store_token("old-access");
    sql("UPDATE mcp_integrations SET oauth_client_id = 'old-client'");
    // Makes the database refuse the new token after the exchange has succeeded, the point where
    // the old one is about to be replaced.
    sql("CREATE TRIGGER refuse_tokens BEFORE INSERT ON mcp_integration_credentials BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto res = browse(auth_url());
    EXPECT_EQ(page_title(res), "Couldn't connect");
    EXPECT_EQ(page_message(res), "Couldn't save the authorization");
    // Both the old token and the old client are still there, so the new client doesn't take over
    // without its token.
    EXPECT_EQ(*cipher_->decrypt(token()->credential_value), "old-access");
    EXPECT_EQ(column("oauth_client_id"), std::string("old-client"));
}

TEST_F(IntegrationOAuth, WithoutServerUrlTheTokenIsStoredAndTheUserIsToldToConnect) {
    start();
    // Fetched while the server URL is still set, because the route refuses an integration without
    // one. The callback needs no server URL to trade the code, only to connect afterwards.
    const std::string url = auth_url();
    sql("UPDATE mcp_integrations SET server_url = ''");
    auto res = browse(url);
    EXPECT_EQ(page_title(res), "All set");
    EXPECT_EQ(page_message(res), "Authorized \u2014 click Connect in Orvo to finish setup");
    EXPECT_TRUE(token());
    EXPECT_EQ(column("connection_status"), std::string("disconnected"));
}

TEST_F(IntegrationOAuth, ClientIdentityVariants) {
    // Without registration, or when it fails, the client id is made from the integration id and
    // there is no secret. registrations counts the clients the fake accepted, so a failed attempt
    // counts as 0.
    struct Case {
        FakeOAuthServer::Behaviour behaviour;
        std::string client_id;
        bool secret;
        std::size_t registrations;
    } cases[] = {
        {{.registration = false}, std::string("orvo-agent-") + kId, false, 0},
        {{.registration_fails = true}, std::string("orvo-agent-") + kId, false, 0},
        {{.client_secret = false}, "client-1", false, 1},
        {{}, "client-1", true, 1},
    };
    for (auto& c : cases) {
        // The logging is switched while no server of this test runs.
        orvo::test::LogCapture logs;
        start(c.behaviour);
        auto url = auth_url();
        EXPECT_EQ(url_query(url)["client_id"], c.client_id);
        EXPECT_EQ(column("oauth_pending_client_secret").has_value(), c.secret);
        EXPECT_EQ(fake_->registered_clients().size(), c.registrations);
        // The warning belongs to a failed registration only; a server that offers none is no
        // failure and is not logged.
        EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), R"(DCR failed, using fallback client_id error="DCR returned 400 Bad Request: bad")"),
                  c.behaviour.registration_fails ? 1u : 0u);
        // Each kind of client must be able to finish the flow, not only to start it.
        EXPECT_EQ(page_title(browse(url)), "All set");
        EXPECT_TRUE(fake_->violations().empty()) << fake_->violations().front();
        // Ends the server before this round's log capture goes away and before the next start()
        // replaces the state.
        server_.reset();
    }
}

TEST_F(IntegrationOAuth, ARegisteredClientIsReusedWhileItsRedirectUriHolds) {
    start();
    (void)auth_url();
    // The first flow was never finished, yet this second one registers no new client: the pending
    // client is reused when the redirect URI is the same.
    ASSERT_EQ(page_title(browse(auth_url())), "All set");
    EXPECT_EQ(fake_->registered_clients(), std::vector<std::string>{"client-1"});
    EXPECT_EQ(url_query(auth_url())["client_id"], "client-1");
    // Another redirect URI: a new registration.
    sql("UPDATE mcp_integrations SET oauth_redirect_uri = 'http://localhost:1/cb', oauth_pending_redirect_uri = NULL");
    // The call before left a pending redirect URI as well, so the update changes the one in use
    // and clears the pending one; neither matches now.
    EXPECT_EQ(url_query(auth_url())["client_id"], "client-2");
}

TEST_F(IntegrationOAuth, AnAuthorizationEndpointWithAQueryGetsAnAmpersand) {
    start({.authorize_query = "tenant=t1"});
    const std::string url = auth_url();
    // A second question mark would make response_type part of the tenant value, so the parameters
    // are joined with an ampersand.
    EXPECT_NE(url.find("/authorize?tenant=t1&response_type=code&"), std::string::npos) << url;
    EXPECT_EQ(page_title(browse(url)), "All set");
}

TEST_F(IntegrationOAuth, OAuthUrlRefusals) {
    start({.metadata_missing = true}, "oauth", "orvo.example");
    auto res = server_->request("GET", std::string("/api/v1/integrations/") + kId + "/oauth-url");
    EXPECT_EQ(res.status, 500);
    // The provider's 404 is reported as a 500 of this route, unlike the unknown integration below,
    // which is a 404 of its own.
    EXPECT_EQ(body_json(res)["error"], "OAuth discovery failed: auth error: OAuth discovery returned 404 Not Found");
    EXPECT_EQ(server_->request("GET", "/api/v1/integrations/nope/oauth-url").status, 404);
    // A host that is neither this computer nor the tunnel host gets no redirect URI.
    auto foreign = server_->request("GET", std::string("/api/v1/integrations/") + kId + "/oauth-url", "Host: orvo.example\r\n");
    EXPECT_EQ(foreign.status, 400);
    sql("UPDATE mcp_integrations SET server_url = NULL");
    auto no_url = server_->request("GET", std::string("/api/v1/integrations/") + kId + "/oauth-url");
    EXPECT_EQ(no_url.status, 400);
    EXPECT_EQ(body_json(no_url)["error"], "validation error: No server URL");
    // The unknown id, the foreign host and the missing server URL were all refused before the
    // provider was contacted.
    EXPECT_EQ(fake_->http().requests().size(), 1u);  // only the first discovery
    EXPECT_EQ(column("oauth_pending_state"), std::nullopt);
}

TEST_F(IntegrationOAuth, ATokenEndpointInTheClearIsRefused) {
    // Plain http to a host other than loopback would expose the code and the token on the way.
    start({.token_endpoint = "http://tokens.example/token"});
    auto res = server_->request("GET", std::string("/api/v1/integrations/") + kId + "/oauth-url");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(body_json(res)["error"], "OAuth discovery failed: the token endpoint must use https (or a loopback host)");
    // The endpoint is checked before registration, so the refusal leaves no client at the provider
    // and no pending flow.
    EXPECT_TRUE(fake_->registered_clients().empty());
    EXPECT_EQ(column("oauth_pending_state"), std::nullopt);
}

TEST_F(IntegrationOAuth, ReauthenticateValidatesBeforeTearingDownThenStartsAFlow) {
    start();
    ASSERT_EQ(page_title(browse(auth_url())), "All set");
    const std::string reauth = std::string("/api/v1/integrations/") + kId + "/reauthenticate";

    // The type is compared with its case, so OAuth in capitals is not the oauth this route
    // accepts.
    sql("UPDATE mcp_integrations SET auth_type = 'OAuth'");
    auto not_oauth = server_->request("POST", reauth);
    EXPECT_EQ(not_oauth.status, 400);
    EXPECT_EQ(body_json(not_oauth)["error"], "validation error: Reauthenticate is only for OAuth integrations");
    sql("UPDATE mcp_integrations SET auth_type = 'oauth', server_url = NULL");
    auto no_url = server_->request("POST", reauth);
    EXPECT_EQ(no_url.status, 400);
    EXPECT_EQ(body_json(no_url)["error"], "validation error: No server URL");
    // Refused requests left the integration as it was.
    EXPECT_TRUE(token());
    EXPECT_EQ(column("connection_status"), std::string("connected"));
    // The live connection counts too: a refused request must not cut off an integration that
    // works.
    EXPECT_TRUE(state_.mcp_bridge()->connection(kId));

    sql("UPDATE mcp_integrations SET server_url = ?1", {fake_->mcp_url()});
    auto res = server_->request("POST", reauth);
    auto body = ok_json(res);
    const std::string url = body.value("authUrl", "");
    EXPECT_EQ(url_query(url)["state"], column("oauth_pending_state"));
    EXPECT_EQ(url_query(url)["client_id"], "client-1");  // reused: same redirect URI
    // Once the new flow has begun, the old token and the connection are gone at once, before the
    // user has finished in the browser.
    EXPECT_FALSE(token());
    EXPECT_EQ(column("connection_status"), std::string("disconnected"));
    EXPECT_FALSE(state_.mcp_bridge()->connection(kId));

    auto done = browse(url);
    EXPECT_EQ(page_message(done), "Connected \u2014 2 tools registered");
    // The fake numbers its tokens, so access-2 shows a new grant and not the first token kept.
    EXPECT_EQ(*cipher_->decrypt(token()->credential_value), "access-2");
    EXPECT_TRUE(fake_->violations().empty()) << fake_->violations().front();
}

TEST_F(IntegrationOAuth, ReauthenticateWhoseDiscoveryFailsKeepsTheToken) {
    // Discovery fails here, and it runs before the old token is removed; in the other order the
    // user would lose a working token for nothing.
    start({.metadata_missing = true});
    store_token("kept");
    auto res = server_->request("POST", std::string("/api/v1/integrations/") + kId + "/reauthenticate");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(body_json(res)["error"].get<std::string>().rfind("OAuth discovery failed: ", 0), 0u);
    EXPECT_EQ(*cipher_->decrypt(token()->credential_value), "kept");
    EXPECT_EQ(server_->request("POST", "/api/v1/integrations/nope/reauthenticate").status, 404);
}

TEST(OAuthRedirectUri, LoopbackOrTheConfiguredTunnelHost) {
    const std::string bot = "b0b0b0b0-1111-4222-8333-444444444444";
    const std::string local = "http://localhost:27895/api/v1/integrations/oauth/callback";
    // An absent, blank or unreadable host counts as local, like the loopback names. The tunnel
    // host gives an https address with the bot id in its path, in lower case and without the port;
    // lacking a bot id it falls back to the local address. Other hosts get none, among them
    // fe80::1, which is link-local and not loopback.
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> bot_id;
        std::optional<std::string> uri;  // none: refused
    } cases[] = {
        {std::nullopt, bot, local},
        {"", bot, local},
        {"  ", bot, local},
        {"localhost:5173", bot, local},
        {"LOCALHOST", bot, local},
        {"127.0.0.1:9", bot, local},
        {"[::1]:27895", bot, local},
        {"h\xC3\xA9st", bot, local},  // not visible ASCII: as if absent
        {"tunnel.orvo.example", bot, "https://tunnel.orvo.example/t/" + bot + "/api/v1/integrations/oauth/callback"},
        {"Tunnel.Orvo.Example:443", bot, "https://tunnel.orvo.example/t/" + bot + "/api/v1/integrations/oauth/callback"},
        {"tunnel.orvo.example", std::nullopt, local},
        {"attacker.example", bot, std::nullopt},
        {"attacker.example", std::nullopt, std::nullopt},
        {"[fe80::1]", bot, std::nullopt},
    };
    for (const auto& c : cases) {
        // The conditional keeps an absent host apart from an empty one. The view points into the
        // case, which outlives the call.
        auto uri = oauth_redirect_uri(c.host ? std::optional<std::string_view>(*c.host) : std::nullopt, 27895, c.bot_id,
                                      "tunnel.orvo.example");
        if (c.uri) {
            ASSERT_TRUE(uri) << c.host.value_or("<none>");
            EXPECT_EQ(*uri, *c.uri) << c.host.value_or("<none>");
        } else {
            EXPECT_FALSE(uri) << c.host.value_or("<none>");
        }
    }
}

TEST(OAuthResultPage, EscapesTitleAndMessage) {
    // An ampersand is escaped even where it already begins an entity, so the page shows the text
    // as written. Quotes stay, so the result is meant for element text, not for a quoted
    // attribute.
    EXPECT_EQ(html_escape("<b>&amp;\"x\""), "&lt;b&gt;&amp;amp;\"x\"");
    auto page = oauth_result_page(false, "a<b>", "c&d");
    EXPECT_NE(page.find("<h1>a&lt;b&gt;</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"msg\">c&amp;d</p>"), std::string::npos);
    // Two strokes, from 18,18 to 38,38 and from 38,18 to 18,38, draw the cross of a failure. The
    // path for success goes from 14,27 down to 22,35 and up to 38,17, a check mark.
    EXPECT_NE(page.find("M18 18 l20 20 M38 18 l-20 20"), std::string::npos);
    EXPECT_NE(oauth_result_page(true, "t", "m").find("M14 27 l8 8 l16 -18"), std::string::npos);
}

}  // namespace
}  // namespace orvo::server::test
