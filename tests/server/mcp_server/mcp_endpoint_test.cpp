// The MCP endpoint over a real server on a loopback port: the key check and
// its refusals, the JSON-RPC answers byte for byte, registry tool calls
// through the run loop's gates, and the "orvo" tool against a scripted
// model with the real session store.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/mcp_api_key.h"
#include "core/process.h"
#include "db/session_queries.h"
#include "server/mcp_server/mcp_endpoint.h"
#include "server/mcp_server/mcp_guard.h"
#include "server/mcp_server/orvo_tool.h"
#include "server/state_parts.h"
#include "socket_app_fixture.h"
#include "support/fake_provider.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/header_relay.h"
#include "tools/registry.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Serves the endpoint in process, with a ScriptedProvider in place of a model and two ProbeTools
// in the registry. A request passes the origin and host checks, then the key check, then reaches
// handle_mcp_request, which answers it directly, calls a registry tool or runs a chat through the
// agent Runner. Chats take the provider's scripts in the order they were pushed, so a script has
// to be pushed before its chat. Chats of one session wait for each other, which the cancellation
// and time-out tests rely on. The peer tests at the end run Node clients against the same fixture.
constexpr const char* kKey = "test-mcp-key-0123456789";

// A registry tool that records its use instead of doing work. The returned text repeats the name
// and the input, so a test can compare exactly what arrived. Giving it an McpOrigin makes it count
// as a tool of an outside MCP server, which needs approval before it may run.
class ProbeTool : public tools::Tool {
public:
    explicit ProbeTool(std::string name, std::optional<tools::McpOrigin> origin = std::nullopt)
        : name_(std::move(name)), origin_(std::move(origin)) {}
    std::string_view name() const override { return name_; }
    std::string description() const override { return "Probe " + name_; }
    json input_schema() const override { return json{{"type", "object"}}; }
    std::optional<tools::McpOrigin> mcp_origin() const override { return origin_; }
    tools::ToolResult execute(const tools::ToolContext& ctx, json input) const override {
        // execute() is const, so both records are mutable. The counter is atomic because the test
        // thread can read it while a server thread runs the tool.
        ++calls;
        origin_seen = tools::origin_name(ctx.origin);
        return tools::tool_result_ok("ran " + name_ + " with " + input.dump());
    }
    mutable std::atomic<int> calls{0};
    // A plain string without a lock: read it after the response to the call has arrived, not
    // during the call.
    mutable std::string origin_seen;

private:
    std::string name_;
    std::optional<tools::McpOrigin> origin_;
};

// Joins the state of SocketApp to a runner and a router. The member initializers below run before
// the constructor body, so `echo`, `remote` and `provider` already exist when the body uses them.
struct McpServer : SocketApp {
    McpServer() : SocketApp({.backoff_base = std::chrono::milliseconds(1)}) {
        // The new registry goes in before the services take state.tools(), so the runner and the
        // endpoint work with the same two tools.
        state.tools() = tools::ToolRegistry::create();
        state.tools()->register_tool(echo);
        state.tools()->register_tool(remote);
        agent::RunnerServices services;
        services.sessions = sessions;
        services.providers = state.providers();
        services.store = store;
        services.tool_registry = state.tools();
        services.data_dir = dir / "data";
        // One millisecond keeps a retried provider call from slowing the tests.
        services.timings.backoff_base = std::chrono::milliseconds(1);
        state.set_runner(std::make_shared<agent::Runner>(std::move(services)));
        // Done after the runner is built: runner and state share this provider set, so a later
        // replace() is seen by the next chat too.
        state.providers()->replace({provider});
        RouterParts parts;
        parts.mcp_api_key = kKey;
        // The handler captures `this` and asks for the server parts on each request, so state
        // changed by a test after construction still counts.
        parts.handle_mcp_request = [this](const net::Request& req, std::string body) {
            return mcp_server::handle_mcp_request(state.mcp_server_parts(), req, body);
        };
        router = std::make_unique<RouterServer>(std::move(parts));
    }

    // An empty `auth` leaves the header out altogether, which is how the missing-header case is
    // made.
    RawResponse post(std::string_view body, std::string auth = std::string("Bearer ") + kKey) const {
        std::string headers = "Content-Type: application/json\r\n";
        if (!auth.empty()) headers += "Authorization: " + auth + "\r\n";
        return router->request("POST", "/agent/mcp", headers, body);
    }
    // `body` sent in the session `session` opened by initialize.
    RawResponse post_in(const std::string& session, std::string_view body) const {
        // An empty `session` still sends the header, with no value. That is a different request
        // from post(), which sends no session header.
        return router->request("POST", "/agent/mcp",
                               std::string("Content-Type: application/json\r\nAuthorization: Bearer ") + kKey +
                                   "\r\nMcp-Session-Id: " + session + "\r\n",
                               body);
    }
    // A new session's id, as initialize gives it.
    std::string open_session() const {
        // The id comes in a response header, not in the JSON body.
        auto res = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
        EXPECT_EQ(res.status, 200);
        return res.header("mcp-session-id");
    }
    // The tools/call result of "orvo" with `args`.
    json orvo(const json& args) const {
        auto res = post(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                             {"params", {{"name", "orvo"}, {"arguments", args}}}}
                            .dump());
        // The status is 200 even when the tool fails; the failure shows as isError in the result.
        EXPECT_EQ(res.status, 200);
        return json::parse(res.body)["result"];
    }

    std::shared_ptr<ProbeTool> echo = std::make_shared<ProbeTool>("echo");
    // The registered name holds the server and the tool between double underscores. The refusal
    // text tested below speaks of 'read' on server 'files'.
    std::shared_ptr<ProbeTool> remote =
        std::make_shared<ProbeTool>("mcp__files__read", tools::McpOrigin{"integration-1", "read"});
    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
    // Declared last and so destroyed first, while the tools, the provider and the state its
    // handler uses still exist.
    std::unique_ptr<RouterServer> router;
};

// Members stand in alphabetical order with a null id, so comparing with this checks exact bytes.
// The message is inserted unescaped and must hold no quotes or backslashes.
std::string refusal_body(std::string_view message) {
    return R"({"error":{"code":-32000,"message":")" + std::string(message) + R"("},"id":null,"jsonrpc":"2.0"})";
}

TEST(McpEndpoint, KeyCheckRefusesAsItsTableSays) {
    McpServer s;
    // A row without a `refusal` expects the request to be let through.
    struct Case {
        const char* name;
        std::string auth;  // empty: no header
        std::optional<std::string_view> refusal;
    };
    const std::string key = kKey;
    // The first space ends the scheme: `Bearer` alone has none and is a format error, while two
    // spaces leave a key that starts with a space and is simply wrong. A non-ASCII byte makes the
    // header count as absent. The scheme matches in any case, but the key must match to the
    // letter.
    const std::vector<Case> cases = {
        {"no header", "", mcp_server::kKeyRequired},
        {"non-ASCII byte", "Bearer " + key + "\xC3\xA9", mcp_server::kKeyRequired},
        {"Basic scheme", "Basic " + key, mcp_server::kBadHeaderFormat},
        {"scheme alone", "Bearer", mcp_server::kBadHeaderFormat},
        {"wrong key", "Bearer wrong", mcp_server::kInvalidKey},
        {"key with a letter changed", "Bearer " + key.substr(0, key.size() - 1) + "X", mcp_server::kInvalidKey},
        {"two spaces", "Bearer  " + key, mcp_server::kInvalidKey},
        {"empty key after the space", "Bearer x", mcp_server::kInvalidKey},
        {"lower-case scheme", "bearer " + key, std::nullopt},
        {"upper-case scheme", "BEARER " + key, std::nullopt},
        {"exact", "Bearer " + key, std::nullopt},
    };
    for (const auto& c : cases) {
        // The request carries the id 5, yet a refusal answers with a null id: the body plays no
        // part in it.
        auto res = s.post(R"({"jsonrpc":"2.0","id":5,"method":"initialize"})", c.auth);
        if (c.refusal) {
            EXPECT_EQ(res.status, 401) << c.name;
            EXPECT_EQ(res.header("content-type"), "application/json") << c.name;
            EXPECT_EQ(res.body, refusal_body(*c.refusal)) << c.name;
            // A request that offers no usable credentials gets a bare challenge. The other two
            // name what was wrong, with the error codes of the bearer scheme.
            const std::string challenge = *c.refusal == mcp_server::kKeyRequired ? R"(Bearer realm="orvo")"
                                          : *c.refusal == mcp_server::kBadHeaderFormat
                                              ? R"(Bearer realm="orvo", error="invalid_request")"
                                              : R"(Bearer realm="orvo", error="invalid_token")";
            EXPECT_EQ(res.header("www-authenticate"), challenge) << c.name;
        } else {
            EXPECT_EQ(res.status, 200) << c.name << ": " << res.body;
        }
    }
    EXPECT_EQ(s.echo->calls, 0);
}

// Calls the check directly, because the fixture is built with a key. With an empty configured key,
// `Bearer ` offers an empty key that would be equal to it as a string, and it must still be
// refused.
TEST(McpEndpoint, AProcessWithoutAKeyRefusesEveryRequest) {
    EXPECT_EQ(mcp_server::mcp_api_key_refusal("", "Bearer "), mcp_server::KeyRefusal::InvalidKey);
    EXPECT_EQ(mcp_server::mcp_api_key_refusal("", "Bearer anything"), mcp_server::KeyRefusal::InvalidKey);
    EXPECT_EQ(mcp_server::mcp_api_key_refusal("k", "Bearer k"), std::nullopt);
}

// Neither request sends a key. Getting 403 and 421 instead of 401 shows that the origin and host
// checks come first.
TEST(McpEndpoint, ForeignOriginAndHostAreRefusedBeforeTheKey) {
    McpServer s;
    auto foreign = s.router->request("POST", "/agent/mcp", "Origin: https://evil.example\r\n",
                                     R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    EXPECT_EQ(foreign.status, 403);
    auto host = s.router->request("POST", "/agent/mcp", "Host: rebind.example:27895\r\n",
                                  R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    EXPECT_EQ(host.status, 421);
}

// Sends the rows one after another to a single server with the right key. Protocol errors such as
// an unknown method still come with HTTP status 200; the error is in the body.
TEST(McpEndpoint, AnswersAsItsEdgeCasesSay) {
    McpServer s;
    // The fixed result of initialize, spliced into the expected answers behind the varying id.
    const std::string init =
        R"({"capabilities":{"tools":{}},"protocolVersion":"2025-03-26","serverInfo":{"name":"orvo","version":"0.12.14"}})";
    struct Case {
        const char* name;
        std::string body;
        std::string answer;  // exact; "PARSE" checks the -32700 form, "ACCEPTED" a 202 without a body
    };
    // A string or number id comes back as sent, and a missing or null id is left out of the
    // answer. The jsonrpc member must be there, but its value is not compared: 1.0 is answered
    // like 2.0. Batches, a repeated member, a method that is no string and text after the value
    // all count as parse errors. Method names are case-sensitive, so `Initialize` is unknown.
    const std::vector<Case> cases = {
        {"empty body", "", "PARSE"},
        {"white space only", " \n\t ", "PARSE"},
        {"no method", R"({"jsonrpc":"2.0"})", "PARSE"},
        {"no jsonrpc", R"({"method":"initialize","id":1})", "PARSE"},
        {"text after the value", R"({"jsonrpc":"2.0","method":"initialize","id":1} x)", "PARSE"},
        {"a batch", R"([{"jsonrpc":"2.0","method":"initialize","id":1}])", "PARSE"},
        {"method a number", R"({"jsonrpc":"2.0","method":7,"id":1})", "PARSE"},
        {"member twice", R"({"jsonrpc":"2.0","method":"initialize","method":"tools/list","id":1})", "PARSE"},
        {"jsonrpc 1.0", R"({"jsonrpc":"1.0","method":"initialize","id":1})",
         R"({"jsonrpc":"2.0","id":1,"result":)" + init + "}"},
        {"white space around", "\n " R"({"jsonrpc":"2.0","method":"initialize","id":"abc"})" " \n",
         R"({"jsonrpc":"2.0","id":"abc","result":)" + init + "}"},
        {"id null", R"({"jsonrpc":"2.0","method":"initialize","id":null})",
         R"({"jsonrpc":"2.0","result":)" + init + "}"},
        {"id 7", R"({"jsonrpc":"2.0","method":"initialize","id":7,"extra":[1]})",
         R"({"jsonrpc":"2.0","id":7,"result":)" + init + "}"},
        {"initialized without id", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "ACCEPTED"},
        {"capital I", R"({"jsonrpc":"2.0","method":"Initialize","id":2})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: Initialize"}})"},
        {"ping", R"({"jsonrpc":"2.0","method":"ping","id":3})", R"({"jsonrpc":"2.0","id":3,"result":{}})"},
        {"ping without params or id", R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","result":{}})"},
        {"cancellation of nothing running", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})",
         "ACCEPTED"},
        {"unknown notification", R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})", "ACCEPTED"},
        {"a client's result", R"({"jsonrpc":"2.0","id":"srv-1","result":{"roots":[]}})", "ACCEPTED"},
        {"a client's error", R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"no"}})", "ACCEPTED"},
        {"result and error together", R"({"jsonrpc":"2.0","id":3,"result":{},"error":{"code":1}})", "PARSE"},
        {"result without id", R"({"jsonrpc":"2.0","result":{}})", "PARSE"},
        {"initialized with an id is answered as before", R"({"jsonrpc":"2.0","method":"notifications/initialized","id":9})",
         R"({"jsonrpc":"2.0","id":9,"result":{}})"},
        {"unknown method without id", R"({"jsonrpc":"2.0","method":"resources/list"})",
         R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: resources/list"}})"},
        {"call without params", R"({"jsonrpc":"2.0","method":"tools/call","id":4})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Missing tool name"}})"},
        {"params not an object", R"({"jsonrpc":"2.0","method":"tools/call","id":4,"params":[1]})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Missing tool name"}})"},
        {"name a number", R"({"jsonrpc":"2.0","method":"tools/call","id":4,"params":{"name":1}})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Missing tool name"}})"},
        {"empty name", R"({"jsonrpc":"2.0","method":"tools/call","id":4,"params":{"name":""}})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Missing tool name"}})"},
        {"orvo without arguments", R"({"jsonrpc":"2.0","method":"tools/call","id":5,"params":{"name":"orvo"}})",
         R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"text":"Unknown orvo action '' on resource ''","type":"text"}],"isError":true}})"},
        {"Orvo goes to the registry",
         R"({"jsonrpc":"2.0","method":"tools/call","id":6,"params":{"name":"Orvo","arguments":{}}})", "REGISTRY"},
        {"registry tool", R"({"jsonrpc":"2.0","method":"tools/call","id":8,"params":{"name":"echo","arguments":{"a":1}}})",
         R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"text":"ran echo with {\"a\":1}","type":"text"}],"isError":false}})"},
    };
    for (const auto& c : cases) {
        auto res = s.post(c.body);
        // Two sorts of message end here: notifications/ methods without an id, known or not, and a
        // client's own result or error with an id. The same method sent with an id is answered,
        // and a result without an id, or next to an error, is a parse error.
        if (c.answer == "ACCEPTED") {
            EXPECT_EQ(res.status, 202) << c.name;
            EXPECT_EQ(res.body, "") << c.name;
            continue;
        }
        EXPECT_EQ(res.status, 200) << c.name;
        EXPECT_EQ(res.header("content-type"), "application/json") << c.name;
        if (c.answer == "PARSE") {
            auto j = json::parse(res.body);
            // The id is left out even where the body held a readable one, as in the row with text
            // after the value.
            EXPECT_FALSE(j.contains("id")) << c.name;
            EXPECT_EQ(j["jsonrpc"], "2.0");
            EXPECT_EQ(j["error"]["code"], -32700) << c.name;
            EXPECT_TRUE(j["error"]["message"].get<std::string>().starts_with("Parse error: ")) << c.name;
            // Position 1 is just behind the opening brace, so jsonrpc comes first and the error
            // follows it with no id between.
            EXPECT_EQ(res.body.find("\"jsonrpc\":\"2.0\",\"error\""), 1u) << res.body;
        } else if (c.answer == "REGISTRY") {
            // `Orvo` differs from the built-in name by its capital, so it is looked up in the
            // registry, which has no such tool. The start of the text is compared, not the wording
            // after it.
            auto j = json::parse(res.body);
            EXPECT_TRUE(j["result"]["isError"].get<bool>()) << res.body;
            EXPECT_TRUE(j["result"]["content"][0]["text"].get<std::string>().starts_with("TOOL ERROR: Orvo"))
                << res.body;
        } else {
            EXPECT_EQ(res.body, c.answer) << c.name;
        }
    }
    // One row in the table names echo, so one run is the right count. The other rows must not
    // reach a tool of the registry.
    EXPECT_EQ(s.echo->calls, 1);
    EXPECT_EQ(s.echo->origin_seen, "Mcp");
}

TEST(McpEndpoint, AClientAcceptingOnlyEventStreamsGetsEachAnswerAsOne) {
    McpServer s;
    const std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":3})";
    const std::string auth = std::string("Authorization: Bearer ") + kKey + "\r\n";
    struct Case {
        const char* accept;
        bool stream;
    };
    for (const auto& c : std::vector<Case>{{"text/event-stream", true},
                                           {"Text/Event-Stream; q=1", true},
                                           {"application/json, text/event-stream", false},
                                           {"text/event-stream, */*", false},
                                           {"application/json", false}}) {
        auto res = s.router->request("POST", "/agent/mcp",
                                     "Content-Type: application/json\r\nAccept: " + std::string(c.accept) + "\r\n" + auth,
                                     ping);
        EXPECT_EQ(res.status, 200) << c.accept;
        if (c.stream) {
            EXPECT_EQ(res.header("content-type"), "text/event-stream") << c.accept;
            // The same JSON as in the plain case, wrapped in one message event that the blank line
            // ends.
            EXPECT_EQ(res.body, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n\n") << c.accept;
        } else {
            EXPECT_EQ(res.header("content-type"), "application/json") << c.accept;
            EXPECT_EQ(res.body, R"({"jsonrpc":"2.0","id":3,"result":{}})") << c.accept;
        }
    }
    // A notification stays a bare 202 whatever the client accepts.
    auto note = s.router->request("POST", "/agent/mcp", "Content-Type: application/json\r\nAccept: text/event-stream\r\n" + auth,
                                  R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(note.status, 202);
    EXPECT_EQ(note.body, "");
}

// Uses a tool call instead of ping, so that the count at the end can show whether a refused
// request still ran something.
TEST(McpEndpoint, AnUnsupportedProtocolVersionHeaderIsABadRequest) {
    McpServer s;
    const std::string supported = "2024-11-05, 2025-03-26, 2025-06-18, 2025-11-25";
    struct Case {
        const char* name;
        std::optional<std::string> version;  // none: no header
        int status;
    };
    // The header may be absent; if present it must equal a supported version as a string.
    // 2025-3-26 names the same day as a supported version and is refused all the same.
    const std::vector<Case> cases = {
        {"no header", std::nullopt, 200},      {"ours", "2025-03-26", 200},
        {"newer", "2025-06-18", 200},          {"newest", "2025-11-25", 200},
        {"oldest", "2024-11-05", 200},         {"unknown", "2099-01-01", 400},
        {"a version of another form", "2025-3-26", 400},
    };
    for (const auto& c : cases) {
        std::string headers = std::string("Content-Type: application/json\r\nAuthorization: Bearer ") + kKey + "\r\n";
        if (c.version) headers += "MCP-Protocol-Version: " + *c.version + "\r\n";
        auto res = s.router->request("POST", "/agent/mcp", headers, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})");
        EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
        // `c.version` may be dereferenced here because both rows that expect 400 carry a version.
        if (c.status == 400) {
            EXPECT_EQ(res.header("content-type"), "application/json");
            EXPECT_EQ(res.body, R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: Unsupported protocol version: )" +
                                    *c.version + " (supported versions: " + supported + std::string(")\"}}"))
                << c.name;
        }
    }
    EXPECT_EQ(s.echo->calls, 5);  // the refused requests ran nothing
}

// The endpoint takes a key, not OAuth: a client that looks for OAuth
// metadata learns there is none, in JSON, not from the interface's page.
TEST(McpEndpoint, OAuthDiscoveryPathsAnswerAJsonNotFound) {
    McpServer s;
    for (const char* path : {"/.well-known/oauth-protected-resource", "/.well-known/oauth-protected-resource/agent/mcp",
                             "/.well-known/oauth-authorization-server",
                             "/.well-known/oauth-authorization-server/agent/mcp", "/.well-known/openid-configuration"}) {
        // Sent without a key: these paths answer 404, not the 401 of the endpoint itself.
        auto res = s.router->request("GET", path, "", "");
        EXPECT_EQ(res.status, 404) << path;
        EXPECT_EQ(res.header("content-type"), "application/json") << path;
        EXPECT_EQ(json::parse(res.body, nullptr, false).value("error", ""), "not found") << path << ": " << res.body;
    }
}

// notifications/cancelled names a running chat by its request id: the run
// stops (its session is free for the next chat) and the call answers at once.
TEST(McpEndpoint, ACancelledChatStopsItsRun) {
    McpServer s;
    // hold_open keeps the scripted answer unfinished after its first text, so the chat runs on
    // until something stops it.
    agent::test::Script hold;
    hold.hold_open = true;
    hold.events = {ai::StreamEvent::text_delta("started")};
    s.provider->push(hold);
    const auto start = std::chrono::steady_clock::now();
    // post() blocks until the chat ends, so it needs its own thread. `s` is captured by reference,
    // which holds even if an ASSERT returns early: the future of std::async waits in its
    // destructor, and it is destroyed before `s`.
    auto chat = std::async(std::launch::async, [&] {
        return s.post(json{{"jsonrpc", "2.0"}, {"id", "chat-41"}, {"method", "tools/call"},
                           {"params", {{"name", "orvo"},
                                       {"arguments", {{"action", "send"}, {"resource", "chat"}, {"message", "wait"},
                                                      {"session_id", "cancel"}, {"timeout_secs", 120}}}}}}
                          .dump());
    });
    // Waits for the provider call, because a cancellation sent earlier could find no running
    // request to stop.
    ASSERT_TRUE(orvo::test::eventually([&] { return s.provider->calls() == 1; }, std::chrono::seconds(30)));
    // An id that names no running call is accepted with 202 like any other, and the chat must
    // still be running 200 milliseconds later.
    auto other = s.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"chat-other"}})");
    EXPECT_EQ(other.status, 202);
    EXPECT_EQ(chat.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    auto cancel = s.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"chat-41","reason":"user"}})");
    EXPECT_EQ(cancel.status, 202);
    EXPECT_EQ(cancel.body, "");
    auto res = chat.get();
    // Half of the chat's own 120 seconds, so the end cannot have come from its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ASSERT_EQ(res.status, 200);
    auto result = json::parse(res.body)["result"];
    // Text that arrived before the stop is kept; the mark follows after a blank line.
    EXPECT_EQ(result["content"][0]["text"], "started\n\n[Cancelled]");
    EXPECT_EQ(result["isError"], true);

    // The stopped run let go of its session: the next chat there runs.
    s.provider->push(agent::test::Script::text({"Next"}));
    // Same session_id as the cancelled chat, so this one could not start while the old run still
    // held the session.
    auto next = s.orvo(json{{"action", "send"}, {"resource", "chat"}, {"message", "again"}, {"session_id", "cancel"},
                            {"timeout_secs", 60}});
    EXPECT_EQ(next["content"][0]["text"], "Next");
}

// Two callers that number their requests alike: a cancellation from one
// session never stops the other's call of the same id.
TEST(McpEndpoint, ACancellationStopsOnlyItsOwnSessionsCall) {
    McpServer s;
    // Both callers send the same key, so the session id is what tells them apart.
    const std::string mine = s.open_session();
    const std::string theirs = s.open_session();
    ASSERT_EQ(mine.size(), 32u);
    ASSERT_EQ(theirs.size(), 32u);
    ASSERT_NE(mine, theirs);
    agent::test::Script hold;
    hold.hold_open = true;
    hold.events = {ai::StreamEvent::text_delta("started")};
    s.provider->push(hold);
    auto chat = std::async(std::launch::async, [&] {
        // The id is a number here, where the test above used a string; a cancellation has to match
        // either kind.
        return s.post_in(mine, json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                                    {"params", {{"name", "orvo"},
                                                {"arguments", {{"action", "send"}, {"resource", "chat"}, {"message", "wait"},
                                                               {"session_id", "two-callers"}, {"timeout_secs", 120}}}}}}
                                   .dump());
    });
    ASSERT_TRUE(orvo::test::eventually([&] { return s.provider->calls() == 1; }, std::chrono::seconds(30)));
    const std::string cancel = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})";
    // With the next line this makes three senders of the right request id that do not own the
    // call: another session, an empty session header and no session header. They all get 202, so
    // the status does not tell a sender whether anything was stopped.
    for (const std::string& other : {theirs, std::string()}) EXPECT_EQ(s.post_in(other, cancel).status, 202);
    EXPECT_EQ(s.post(cancel).status, 202);
    EXPECT_EQ(chat.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The same body again, now from the session that opened the call, and this time the chat ends.
    EXPECT_EQ(s.post_in(mine, cancel).status, 202);
    auto res = chat.get();
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(json::parse(res.body)["result"]["content"][0]["text"], "started\n\n[Cancelled]");
}

TEST(McpEndpoint, ToolsListGivesTheRegistryThenOrvo) {
    McpServer s;
    auto res = s.post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ASSERT_EQ(res.status, 200);
    auto tools = json::parse(res.body)["result"]["tools"];
    ASSERT_EQ(tools.size(), 3u);
    // The registry's tools in the registry's order.
    const auto defs = s.state.tools()->list_tool_definitions();
    ASSERT_EQ(defs.size(), 2u);
    // The expected entries are built from the registry's own list, so the order of registration is
    // not written into the test.
    for (std::size_t i = 0; i < defs.size(); ++i) {
        EXPECT_EQ(tools[i], (json{{"description", "Probe " + defs[i].name},
                                  {"inputSchema", {{"type", "object"}}},
                                  {"name", defs[i].name}}));
    }
    const auto& orvo = tools[2];
    EXPECT_EQ(orvo["name"], "orvo");
    const std::string description = orvo["description"];
    // The length and the number of line ends pin the text without repeating it here. An edit to
    // the description that shifts either one needs its number changed too.
    EXPECT_EQ(description.size(), 468u);
    EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 12);
    // The schema requires `action` alone. Whether a resource fits the action is checked when the
    // tool is called.
    EXPECT_EQ(orvo["inputSchema"]["required"], json::array({"action"}));
    EXPECT_EQ(orvo["inputSchema"]["type"], "object");
    EXPECT_EQ(orvo["inputSchema"]["properties"]["timeout_secs"],
              (json{{"description", "Max wait seconds for chat (default: 300, max: 600)"}, {"type", "integer"}}));
    // The probe tools have no properties, so the first such member in the body belongs to orvo.
    // Equal positions mean it starts with `action` and goes on with `message`; the parsed JSON
    // would not show that order.
    EXPECT_EQ(res.body.find(R"("properties":{"action":{"description":"send, list, history, reset, emit","type":"string"},"message")"),
              res.body.find("\"properties\""));
    // The last three characters close the tool list, the result and the envelope, so nothing
    // follows the tools and the id must stand before them.
    EXPECT_EQ(res.body.rfind("]}}"), res.body.size() - 3);
}

TEST(McpEndpoint, ARegistryToolARunWouldAskAboutIsRefused) {
    McpServer s;
    // The tool has an McpOrigin and the test stores no permission for it, so running it would need
    // a question to the user. This call has nobody to ask, and the refusal comes back as a tool
    // result with isError, before execute() is reached.
    auto res = s.post(
        R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"mcp__files__read","arguments":{"path":"/"}}})");
    ASSERT_EQ(res.status, 200);
    auto result = json::parse(res.body)["result"];
    EXPECT_TRUE(result["isError"].get<bool>());
    // The escaped bytes are the UTF-8 form of an arrow.
    EXPECT_EQ(result["content"][0]["text"],
              "The MCP tool 'read' on server 'files' needs the user's approval (Settings \xE2\x86\x92 MCP \xE2\x86\x92 "
              "Tool permissions) and no one is available to approve it in this run. Report this and stop.");
    EXPECT_EQ(s.remote->calls, 0);
}

TEST(McpEndpoint, TheChatTimeOutReadsOnlyNonNegativeIntegers) {
    struct Case {
        std::string args;
        long long secs;
    };
    // The default is 300 seconds and the ceiling 600, so 900 becomes 600. Zero is a valid value
    // and stays. A negative number, a fraction or a string is treated as absent and gives 300, not
    // the nearest allowed value; arguments that are no object do the same.
    for (const auto& c : std::vector<Case>{{R"({})", 300},
                                           {R"({"timeout_secs":0})", 0},
                                           {R"({"timeout_secs":45})", 45},
                                           {R"({"timeout_secs":900})", 600},
                                           {R"({"timeout_secs":-5})", 300},
                                           {R"({"timeout_secs":12.5})", 300},
                                           {R"({"timeout_secs":"30"})", 300},
                                           {R"([])", 300}}) {
        EXPECT_EQ(mcp_server::orvo_chat_timeout(json::parse(c.args)).count(), c.secs) << c.args;
    }
    // The prefix is added once: a name that already has it comes back unchanged. A caller may
    // therefore use the short or the full name.
    EXPECT_EQ(mcp_server::orvo_session_name("debug"), "mcp-debug");
    EXPECT_EQ(mcp_server::orvo_session_name("mcp-debug"), "mcp-debug");
}

TEST(McpEndpoint, OrvoActionsWithoutAChat) {
    McpServer s;
    struct Case {
        json args;
        std::string text;
        bool is_error;
    };
    // The action and resource are checked as a pair before other parameters: `send` goes with
    // `chat` and `list` with `sessions`, while `history` and `reset` need a resource that is not
    // empty. Anything else gives one message quoting both values. Arguments that are no object act
    // like empty ones, and an empty message counts as missing. Listing sessions when there are
    // none is a success with an empty array.
    const std::vector<Case> cases = {
        {json::object(), "Unknown orvo action '' on resource ''", true},
        {"text", "Unknown orvo action '' on resource ''", true},
        {json{{"action", "list"}}, "Unknown orvo action 'list' on resource ''", true},
        {json{{"action", "send"}, {"resource", "sessions"}}, "Unknown orvo action 'send' on resource 'sessions'", true},
        {json{{"action", "reset"}}, "Unknown orvo action 'reset' on resource ''", true},
        {json{{"action", "history"}, {"resource", ""}}, "Unknown orvo action 'history' on resource ''", true},
        {json{{"action", "send"}, {"resource", "chat"}}, "Missing 'message' parameter", true},
        {json{{"action", "send"}, {"resource", "chat"}, {"message", ""}}, "Missing 'message' parameter", true},
        {json{{"action", "emit"}}, "Missing 'source' parameter", true},
        {json{{"action", "list"}, {"resource", "sessions"}}, "[]", false},
    };
    for (const auto& c : cases) {
        auto r = s.orvo(c.args);
        EXPECT_EQ(r["content"][0]["text"], c.text) << c.args.dump();
        EXPECT_EQ(r["isError"], c.is_error) << c.args.dump();
    }
    // None of these rows may reach the model, not even the two that ask for a chat without a
    // message.
    EXPECT_EQ(s.provider->calls(), 0u);
}

TEST(McpEndpoint, EmitPublishesOnTheToolEventBus) {
    McpServer s;
    // The test keeps the receiving end and hands the sender to the state, so it can read what the
    // endpoint publishes.
    auto [tx, rx] = tools::tool_event_bus();
    s.state.tool_events() = std::make_shared<tools::ToolEventSender>(tx);
    auto r = s.orvo(json{{"action", "emit"}, {"source", "my.event"}, {"payload", {{"n", 1}}}});
    EXPECT_EQ(r["content"][0]["text"], "Event 'my.event' emitted");
    EXPECT_EQ(r["isError"], false);
    // try_recv does not wait, so this relies on the event being on the bus before the answer is
    // returned.
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->source, "my.event");
    EXPECT_EQ(event->origin, "mcp");
    EXPECT_EQ(*event->payload, (json{{"n", 1}}));
    EXPECT_GT(event->timestamp, 0u);
}

TEST(McpEndpoint, ChatStoresItsConversationInTheMcpSession) {
    McpServer s;
    // Two pieces, so the expected `Hello there` also shows that the parts are joined without a
    // separator.
    s.provider->push(agent::test::Script::text({"Hello", " there"}));
    auto r = s.orvo(json{{"action", "send"}, {"resource", "chat"}, {"message", "hi"}, {"session_id", "debug"}});
    EXPECT_EQ(r["content"][0]["text"], "Hello there");
    EXPECT_EQ(r["isError"], false);
    ASSERT_EQ(s.provider->calls(), 1u);

    // Another client's agent session is not listed.
    s.sql("INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at) "
          "VALUES ('other', 'agent:a1:web', 'agent', '', 1, 1)");
    // The tool's text is itself JSON and needs a second parse.
    auto listed = json::parse(s.orvo(json{{"action", "list"}, {"resource", "sessions"}})["content"][0]["text"].get<std::string>());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "mcp-debug");

    // The chat was opened as `debug` and is stored as `mcp-debug`; both names must lead to the
    // same two messages.
    for (const char* resource : {"debug", "mcp-debug"}) {
        auto h = s.orvo(json{{"action", "history"}, {"resource", resource}});
        EXPECT_EQ(h["isError"], false);
        const std::string text = h["content"][0]["text"];
        // Checks the layout before parsing: an indent of two spaces per level, with the id as the
        // first member of a message.
        EXPECT_NE(text.find("\n  {\n    \"id\": "), std::string::npos) << text;
        auto messages = json::parse(text);
        ASSERT_EQ(messages.size(), 2u) << resource;
        EXPECT_EQ(messages[0]["role"], "user");
        EXPECT_EQ(messages[0]["content"], "hi");
        EXPECT_EQ(messages[1]["content"], "Hello there");
    }
    // No chat was held under this name, so the history is a failure and not an empty list. The
    // start of the text is compared, since the reason follows it.
    auto missing = s.orvo(json{{"action", "history"}, {"resource", "mcp-default"}});
    EXPECT_EQ(missing["isError"], true);
    EXPECT_TRUE(missing["content"][0]["text"].get<std::string>().starts_with("Failed to get history: "));

    auto reset = s.orvo(json{{"action", "reset"}, {"resource", "debug"}});
    // The answer quotes the name as it was given, without the prefix.
    EXPECT_EQ(reset["content"][0]["text"], "Session 'debug' reset");
    EXPECT_EQ(reset["isError"], false);
    // The session outlives its reset: history still succeeds, with no messages, where an unknown
    // session would fail.
    auto after = json::parse(s.orvo(json{{"action", "history"}, {"resource", "debug"}})["content"][0]["text"].get<std::string>());
    EXPECT_TRUE(after.empty());
    auto reset_missing = s.orvo(json{{"action", "reset"}, {"resource", "nobody"}});
    EXPECT_EQ(reset_missing["isError"], true);
    EXPECT_TRUE(reset_missing["content"][0]["text"].get<std::string>().starts_with("Failed to reset session: "));
}

TEST(McpEndpoint, ChatNamesItsToolsAndReportsErrorsAndTimeOuts) {
    McpServer s;
    ai::ToolCall call{"call-1", "echo", json{{"x", 1}}, std::nullopt};
    ai::ToolCall again{"call-2", "echo", json{{"x", 2}}, std::nullopt};
    // The first script ends with tool_calls, so the runner executes both calls and asks the
    // provider again, which takes the second script. The closing line names one entry per call, so
    // two calls to echo give `echo, echo`.
    s.provider->push(agent::test::Script::answer(
        {ai::StreamEvent::tool(call), ai::StreamEvent::tool(again), ai::StreamEvent::done("tool_calls")}));
    s.provider->push(agent::test::Script::text({"Done."}));
    auto r = s.orvo(json{{"action", "send"}, {"resource", "chat"}, {"message", "use echo"}});
    EXPECT_EQ(r["content"][0]["text"], "Done.\n\n[Tools used: echo, echo]");
    EXPECT_EQ(r["isError"], false);
    EXPECT_EQ(s.echo->calls, 2);
    // With no session_id the chat is stored under this name. The chats below leave it out as well,
    // so they share the session.
    EXPECT_TRUE(db::get_session_by_name(*s.store, "mcp-mcp-default").value().has_value());

    agent::test::Script hold;
    hold.hold_open = true;
    hold.events = {ai::StreamEvent::text_delta("partial")};
    s.provider->push(hold);
    // The held script never ends by itself, so the one-second limit stops it. The text received so
    // far is kept in front of the mark.
    auto timed = s.orvo(json{{"action", "send"}, {"resource", "chat"}, {"message", "wait"}, {"timeout_secs", 1}});
    EXPECT_EQ(timed["content"][0]["text"], "partial\n\n[Timed out]");
    EXPECT_EQ(timed["isError"], true);

    // With a limit of zero there is no partial text, so the mark stands alone without the blank
    // line.
    auto at_once = s.orvo(json{{"action", "send"}, {"resource", "chat"}, {"message", "now"}, {"timeout_secs", 0}});
    EXPECT_EQ(at_once["content"][0]["text"], "[Timed out]");
    EXPECT_EQ(at_once["isError"], true);

    // The next chat of the session waits until the stopped runs have ended.
    s.provider->push(agent::test::Script::text({"Bye"}));
    // Pushed twice because the chat with the zero limit may or may not have reached the provider
    // before it was stopped, and may have used up one script. Either way the next chat finds one.
    s.provider->push(agent::test::Script::text({"Bye"}));
    auto next = s.orvo(json{{"action", "send"}, {"resource", "chat"}, {"message", "bye"}, {"timeout_secs", 60}});
    EXPECT_EQ(next["content"][0]["text"], "Bye");
    EXPECT_EQ(next["isError"], false);
}

TEST(McpEndpoint, ARefusedRunIsARunnerError) {
    McpServer s;
    // Empties the provider set after the runner was built. The refusal arrives as a tool result
    // with isError, not as a JSON-RPC error.
    s.state.providers()->replace({});
    auto r = s.orvo(json{{"action", "send"}, {"resource", "chat"}, {"message", "hi"}});
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["content"][0]["text"],
              "Runner error: No AI providers configured. Add API keys in Settings > Providers.");
}


// ---- the pinned peers: the SDK client and the conformance suite ----

std::filesystem::path peers_dir() { return ORVO_MCP_PEERS_DIR; }
// Node is taken from the peers folder and not from PATH, so the tests run with the one installed
// there.
std::filesystem::path peer_node() { return peers_dir() / "node_modules/node/bin/node"; }
// Looks for Node and the SDK. A missing install skips the peer tests instead of failing them, and
// the Inspector test checks for its own program as well.
bool peers_installed() {
    return std::filesystem::exists(peer_node()) &&
           std::filesystem::exists(peers_dir() / "node_modules/@modelcontextprotocol/sdk/package.json");
}

// Starts from the allowlisted environment rather than the full one, then lets `extra` override it.
// NO_COLOR keeps the output plain for text searches. The working folder matters: the inline
// scripts import packages by name, and Node finds those from there. The exit code is left to the
// callers, because one of them expects a failure.
core::ProcessResult run_node(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    core::ProcessOptions po;
    po.program = peer_node();
    po.args = std::move(args);
    po.cwd = peers_dir();
    auto env = core::allowlisted_environment();
    env["NO_COLOR"] = "1";
    for (auto& [k, v] : extra) env[k] = v;
    po.env = env;
    po.timeout = std::chrono::seconds(120);
    auto r = core::run_process(po);
    EXPECT_TRUE(r);
    return r ? *r : core::ProcessResult{};
}

// The two connections that must be refused come first, and their errors are kept as data so the
// script can go on. Everything is printed as one JSON object at the end; the test parses the whole
// of stdout, so nothing else may be written there. The address and the key arrive through the
// environment.
constexpr const char* kSdkProbe = R"js(
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
const url = new URL(process.env.MCP_URL);
const out = {};
for (const [name, key] of [["bare", null], ["wrong", "wrong-key"]]) {
  try {
    const c = new Client({ name: "probe", version: "1.0.0" });
    const init = key ? { requestInit: { headers: { Authorization: "Bearer " + key } } } : {};
    await c.connect(new StreamableHTTPClientTransport(url, init));
    out[name] = "connected";
  } catch (e) {
    out[name] = { code: e.code ?? null, message: String(e.message) };
  }
}
const client = new Client({ name: "probe", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(url, {
  requestInit: { headers: { Authorization: "Bearer " + process.env.MCP_KEY } } }));
out.server = client.getServerVersion();
out.tools = (await client.listTools()).tools.map((t) => t.name);
const r = await client.callTool({ name: "orvo", arguments: { resource: "chat", action: "send", message: "hi",
  session_id: "sdk", timeout_secs: 30 } }, undefined, { timeout: 120000 });
out.text = r.content[0].text;
out.isError = r.isError;
const empty = await client.callTool({ name: "orvo", arguments: {} });
out.emptyText = empty.content[0].text;
out.emptyIsError = empty.isError;
await client.close();
console.log(JSON.stringify(out));
)js";

TEST(McpEndpointPeers, TheSdkClientListsChatsAndIsRefusedWithoutTheKey) {
    if (!peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    McpServer s;
    // One script is enough: the refused connections and the call without arguments never reach the
    // model.
    s.provider->push(agent::test::Script::text({"SDK", " answer"}));
    // The module flag is needed because the inline script uses import and top-level await.
    auto r = run_node({"--input-type=module", "-e", kSdkProbe},
                      {{"MCP_URL", "http://127.0.0.1:" + std::to_string(s.router->port()) + "/agent/mcp"},
                       {"MCP_KEY", kKey}});
    ASSERT_TRUE(r.exited_ok()) << r.stdout_text << r.stderr_text;
    auto out = json::parse(r.stdout_text);
    EXPECT_EQ(out["bare"]["code"], 401) << out.dump();
    EXPECT_NE(out["bare"]["message"].get<std::string>().find("MCP API key required"), std::string::npos);
    EXPECT_NE(out["wrong"]["message"].get<std::string>().find("invalid MCP API key"), std::string::npos);
    EXPECT_EQ(out["server"], (json{{"name", "orvo"}, {"version", "0.12.14"}}));
    EXPECT_EQ(out["tools"].back(), "orvo");
    EXPECT_EQ(out["text"], "SDK answer");
    EXPECT_EQ(out["isError"], false);
    EXPECT_EQ(out["emptyText"], "Unknown orvo action '' on resource ''");
    EXPECT_EQ(out["emptyIsError"], true);
    // The script sent the session id `sdk`, which is stored with the prefix.
    EXPECT_TRUE(db::get_session_by_name(*s.store, "mcp-sdk").value().has_value());
}

TEST(McpEndpointPeers, ConformanceServerScenariosPassThroughAKeyedRelay) {
    if (!peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    McpServer s;
    // The suite is given an address and no key, so the relay stands between them and adds the
    // Authorization header to what it forwards.
    orvo::test::HeaderRelay relay("http://127.0.0.1:" + std::to_string(s.router->port()) + "/agent/mcp",
                                  "Authorization", std::string("Bearer ") + kKey);
    const auto suite = (peers_dir() / "node_modules/@modelcontextprotocol/conformance/dist/index.js").string();
    for (const char* scenario : {"server-initialize", "tools-list", "ping"}) {
        SCOPED_TRACE(scenario);
        auto r = run_node({suite, "server", "--url", relay.url("/mcp"), "--scenario", scenario});
        const std::string all = r.stdout_text + r.stderr_text;
        // The summary and the exit code are both checked, so a clean exit without a passed
        // scenario does not count.
        EXPECT_NE(all.find("Passed: 1/1"), std::string::npos) << all;
        EXPECT_TRUE(r.exited_ok()) << all;
    }
}

// The Inspector's command line lists our tools and calls one; without the
// key it is refused and says so.
TEST(McpEndpointPeers, TheInspectorCliListsAndCallsTools) {
    const auto inspector = peers_dir() / "node_modules/@modelcontextprotocol/inspector/clients/launcher/build/index.js";
    if (!peers_installed() || !std::filesystem::exists(inspector))
        GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    McpServer s;
    orvo::test::TempDir home;
    const std::string url = "http://127.0.0.1:" + std::to_string(s.router->port()) + "/agent/mcp";
    // The home folder and the catalog path point into a temp folder, away from any Inspector
    // settings of the user.
    const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                    {"MCP_CATALOG_PATH", (home.path() / "mcp.json").string()}};
    // Builds the full command line for one run. With `keyed` false the header is left out, which
    // is the sole difference of the refused run.
    auto cli = [&](std::vector<std::string> args, bool keyed = true) {
        std::vector<std::string> all = {inspector.string(), "--cli", url, "--transport", "http"};
        if (keyed) all.insert(all.end(), {"--header", std::string("Authorization: Bearer ") + kKey});
        all.insert(all.end(), args.begin(), args.end());
        return run_node(std::move(all), env);
    };
    auto listed = cli({"--method", "tools/list"});
    ASSERT_TRUE(listed.exited_ok()) << listed.stdout_text << listed.stderr_text;
    // The last argument turns parse exceptions off, so output that is no JSON fails the next check
    // with its text shown.
    auto tools = json::parse(listed.stdout_text, nullptr, false);
    ASSERT_TRUE(tools.is_object()) << listed.stdout_text;
    std::vector<std::string> names;
    for (const auto& t : tools["tools"]) names.push_back(t.value("name", ""));
    // The expected names come from the registry, with orvo last, so this holds for whatever order
    // the registry uses.
    std::vector<std::string> expected;
    for (const auto& def : s.state.tools()->list_tool_definitions()) expected.push_back(def.name);
    expected.push_back("orvo");
    EXPECT_EQ(names, expected) << listed.stdout_text;

    auto called = cli({"--method", "tools/call", "--tool-name", "echo", "--tool-arg", "text=hi"});
    ASSERT_TRUE(called.exited_ok()) << called.stdout_text << called.stderr_text;
    auto result = json::parse(called.stdout_text, nullptr, false);
    // The argument text=hi has to arrive at the tool as an object with one string member.
    EXPECT_EQ(result["content"][0]["text"], R"(ran echo with {"text":"hi"})") << called.stdout_text;
    EXPECT_EQ(s.echo->calls, 1);

    // Refused, it looks for OAuth (the discovery paths answer that there is
    // none) and names the refusal instead of waiting for a browser.
    auto refused = cli({"--method", "tools/list", "--stored-auth-only"}, false);
    EXPECT_FALSE(refused.exited_ok());
    EXPECT_NE((refused.stdout_text + refused.stderr_text).find("auth"), std::string::npos)
        << refused.stdout_text << refused.stderr_text;
}

// The SDK client with a request time-out shorter than the chat: progress
// while the chat runs keeps it waiting, and the answer comes. A call the
// client aborts stops its chat: the session's next chat runs at once.
constexpr const char* kSdkLongChatProbe = R"js(
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
const client = new Client({ name: "probe", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(new URL(process.env.MCP_URL), {
  requestInit: { headers: { Authorization: "Bearer " + process.env.MCP_KEY } } }));
const out = { progress: 0 };
const chat = (message, options) => client.callTool({ name: "orvo", arguments: { resource: "chat", action: "send",
  message, session_id: "long", timeout_secs: 120 } }, undefined, options);
try {
  const r = await chat("slow", { timeout: 4000, resetTimeoutOnProgress: true, onprogress: () => { out.progress++; } });
  out.text = r.content[0].text;
} catch (e) {
  out.error = String(e.message);
}
const abort = new AbortController();
setTimeout(() => abort.abort(), 1500);
try {
  await chat("held", { signal: abort.signal, timeout: 120000, onprogress: () => {} });
  out.aborted = "answered";
} catch (e) {
  out.aborted = String(e.name);
}
const started = Date.now();
const next = await chat("next", { timeout: 60000 });
out.next = next.content[0].text;
out.nextMs = Date.now() - started;
await client.close();
console.log(JSON.stringify(out));
)js";

TEST(McpEndpointPeers, AChatLongerThanTheSdkTimeOutKeepsTheClientInformedAndAnAbortStopsIt) {
    if (!peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    McpServer s;
    // The answer takes nine seconds while the client gives up after four. A progress notice starts
    // that limit anew, so at least two must arrive in time, for instance before seconds 4 and 8,
    // and the check below asks for three.
    auto slow = agent::test::Script::text({"Slow", " answer"});
    slow.while_answering = [] { std::this_thread::sleep_for(std::chrono::seconds(9)); };
    s.provider->push(std::move(slow));
    // The second script never ends by itself. The client aborts it after 1.5 seconds, and the
    // third script is left for the chat that follows in the same session.
    agent::test::Script hold;
    hold.hold_open = true;
    hold.events = {ai::StreamEvent::text_delta("held")};
    s.provider->push(hold);
    s.provider->push(agent::test::Script::text({"Next"}));
    auto r = run_node({"--input-type=module", "-e", kSdkLongChatProbe},
                      {{"MCP_URL", "http://127.0.0.1:" + std::to_string(s.router->port()) + "/agent/mcp"},
                       {"MCP_KEY", kKey}});
    ASSERT_TRUE(r.exited_ok()) << r.stdout_text << r.stderr_text;
    auto out = json::parse(r.stdout_text);
    EXPECT_EQ(out.value("text", ""), "Slow answer") << out.dump();
    EXPECT_GE(out["progress"].get<int>(), 3) << out.dump();
    // The name of the error is up to the client; the one wrong outcome is that the held chat was
    // answered.
    EXPECT_NE(out["aborted"], "answered") << out.dump();
    EXPECT_EQ(out["next"], "Next") << out.dump();
    // The held chat had a limit of 120 seconds. A next chat answered within 30 cannot have waited
    // for it, so the abort must have freed the session.
    EXPECT_LT(out["nextMs"].get<int>(), 30000) << out.dump();
    // Three chats and three provider calls: no chat was sent to the model a second time.
    EXPECT_EQ(s.provider->calls(), 3u);
}
}  // namespace
}  // namespace orvo::server::test
