// The real program inside a private network namespace made by the test
// (unshare): a documentation-range address on the namespace's loopback
// stands for the public internet, names come from a bind-mounted hosts
// file. A scripted model fetches a public page (its text comes back under
// the status line) and three private targets (127.0.0.1, a public page that
// redirects there, a name that resolves there), which are refused while the
// private listener accepts no connection. Nothing leaves the namespace.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/private_network.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::tools::web {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPublicIp = "192.0.2.10";

std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }
std::string finish(const char* reason) {
    return sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", reason}}})}});
}

// Fetches the URL named after "FETCH " in the person's last message, then
// answers "Fetched." once the tool result is back.
orvo::test::ScriptedResponse fetching_model(const orvo::test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no route"}})", "application/json");
    }
    if (orvo::test::is_side_call(req.body)) {
        return orvo::test::ScriptedResponse::split_at(finish("stop") + "data: [DONE]\n\n", {});
    }
    const json body = json::parse(req.body, nullptr, false);
    bool answered = false;
    std::string url;
    if (body.is_object() && body.contains("messages")) {
        const auto& messages = body["messages"];
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            const std::string role = it->value("role", "");
            if (role == "tool") answered = true;
            const std::string text = it->dump();
            if (role == "user" && text.find("<system-reminder>") == std::string::npos) {
                auto p = text.find("FETCH ");
                if (p != std::string::npos) {
                    url = text.substr(p + 6);
                    url = url.substr(0, url.find_first_of("\" \\"));
                }
                break;
            }
        }
    }
    std::string out;
    if (!answered && !url.empty()) {
        const json call = {{"index", 0},
                           {"id", "call_0"},
                           {"type", "function"},
                           {"function",
                            {{"name", "web"}, {"arguments", json{{"action", "fetch"}, {"url", url}}.dump()}}}};
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}});
        out += finish("tool_calls");
    } else {
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", "Fetched."}}}}})}});
        out += finish("stop");
    }
    return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
}

json fetch_through_model(orvo::test::WsTestClient& ws, const std::string& id, const std::string& url) {
    ws.send(json{{"type", "chat"},
                 {"message_id", id},
                 {"data", {{"prompt", "FETCH " + url}, {"session_id", "netns-" + id}}}}
                .dump());
    json result;
    while (true) {
        auto t = ws.next_text(60s);
        if (!t) {
            ADD_FAILURE() << "no chat_complete for " << url;
            return result;
        }
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type == "tool_result") result = f["data"];
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") return result;
    }
}

// Runs inside the namespace.
void inner_test() {
    orvo::test::TempDir dir;
    auto local = orvo::test::make_local_public_address(kPublicIp, {{kPublicIp, "public.test"}, {"127.0.0.1", "sneaky.test"}},
                                                       dir.path().string());
    ASSERT_TRUE(local) << local.error();

    orvo::test::FakeHttpServer private_listener;  // 127.0.0.1
    orvo::test::FakeHttpServer page(kPublicIp);
    const std::string public_base = "http://public.test:" + std::to_string(page.port());
    const std::string private_url = "http://127.0.0.1:" + std::to_string(private_listener.port()) + "/secret";
    page.set_handler([&](const orvo::test::RecordedRequest& r) {
        if (r.target == "/hop") {
            auto resp = orvo::test::ScriptedResponse::text(302, "");
            resp.headers.set("Location", private_url);
            return resp;
        }
        return orvo::test::ScriptedResponse::text(200, "<html><body><p>Harbour tide at noon</p></body></html>",
                                                  "text/html");
    });

    orvo::test::OrvoProcess::Options options;
    options.env["ORVOAI_RAVIK_URL"] = "";
    orvo::test::OrvoProcess orvo(options);
    ASSERT_TRUE(orvo.running()) << orvo.error();
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(fetching_model);
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-netns");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();

    const json ok = fetch_through_model(ws, "public", public_base + "/page");
    EXPECT_EQ(ok.value("result", ""), "HTTP GET " + public_base + "/page — Status: 200\n\nHarbour tide at noon") << ok.dump();
    const std::string refused = "Cannot fetch private/internal URLs (SSRF protection)";
    EXPECT_EQ(fetch_through_model(ws, "loop", private_url).value("result", ""), refused);
    EXPECT_EQ(fetch_through_model(ws, "hop", public_base + "/hop").value("result", ""), refused);
    EXPECT_EQ(fetch_through_model(ws, "name", "http://sneaky.test:" + std::to_string(private_listener.port()) + "/")
                  .value("result", ""),
              refused + " — sneaky.test resolves to a private address");
    EXPECT_EQ(private_listener.connections(), 0);
    EXPECT_EQ(page.requests().size(), 2u);
    ws.close();
    ASSERT_TRUE(orvo.stop());
}

TEST(WebNetnsProgram, PrivateTargetsAreRefusedInsideANamespace) {
    orvo::test::test_in_private_network(inner_test);
}

}  // namespace
}  // namespace orvo::tools::web
