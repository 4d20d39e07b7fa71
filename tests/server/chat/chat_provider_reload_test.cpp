// A chat turn that is backing off on a provider that cannot answer, while
// the provider is changed or deleted through the real HTTP routes: the turn
// goes on with the new list or ends with chat_error, and the client always
// gets chat_complete. A real server on a loopback port, a migrated SQLite
// file, and vendor fakes speaking the OpenAI-compatible streaming format.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "secrets/credential.h"
#include "core/env.h"
#include "net/http_client.h"
#include "socket_app_fixture.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::ScriptedResponse;
using namespace std::chrono_literals;

std::string delta(std::string_view text) {
    return json{{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump();
}

ScriptedResponse answer(std::string_view text) {
    std::string body = "data: " + delta(text) + "\n\n";
    body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
            "\n\ndata: [DONE]\n\n";
    return ScriptedResponse::text(200, body, "text/event-stream");
}

ScriptedResponse unavailable(const orvo::test::RecordedRequest&) {
    return ScriptedResponse::text(503, R"({"error":{"message":"overloaded"}})", "application/json");
}

struct ReloadServer : SocketApp {
    // Retry pauses of an hour and more: a turn that waits out its pause
    // after a reload is, for the test, a turn that fell silent.
    ReloadServer() : SocketApp({.main_lane = true, .backoff_base = 1h}) {
        static const bool key = [] {
            secrets::init_encryptor(secrets::key_from_secret("chat-provider-reload-test-key"));
            return true;
        }();
        (void)key;
        EXPECT_TRUE(core::env::set("ORVO_HOME", (dir.path() / "home").string()));
        serve();
    }

    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port()) + std::string(path); }

    // A deepseek profile at `base_url`, created over HTTP (which reloads).
    std::string add_profile(const std::string& base_url) {
        auto r = http.send(net::HttpRequest::post_json(url("/api/v1/providers"),
                                                       json{{"name", "Fake vendor"},
                                                            {"provider", "deepseek"},
                                                            {"apiKey", "sk-reload-test"},
                                                            {"model", "fake-model"},
                                                            {"baseUrl", base_url}}
                                                           .dump()));
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : r.error().message);
        return r ? json::parse(r->body).value("id", "") : "";
    }

    net::HttpClient http;
};

// The chat frames of one session up to chat_complete; empty-handed (and a
// failure) when the socket falls silent first.
std::vector<json> turn_frames(orvo::test::WsTestClient& c) {
    return frames_until(c, [](const json& f) { return is_type(f, "chat_complete"); });
}

std::vector<std::string> types_of(const std::vector<json>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        auto t = f.value("type", "");
        if (out.empty() || out.back() != t) out.push_back(t);
    }
    return out;
}

std::string streamed(const std::vector<json>& frames) {
    std::string out;
    for (const auto& f : frames) {
        if (is_type(f, "chat_stream")) out += f["data"].value("content", "");
    }
    return out;
}

// A closed port on loopback: connections to it are refused.
std::string refused_base_url() { return "http://127.0.0.1:" + std::to_string(orvo::test::pick_free_port()) + "/v1"; }

// The answer head of a stream, then the connection is reset: a stream error.
ScriptedResponse reset_after_head(const orvo::test::RecordedRequest&) {
    ScriptedResponse r;
    r.status = 200;
    r.headers.add("Content-Type", "text/event-stream");
    r.framing = ScriptedResponse::Framing::Chunked;
    r.ending = ScriptedResponse::Ending::Reset;
    return r;
}

TEST(ChatProviderReload, AChangedProviderTakesOverTheWaitingTurn) {
    ReloadServer srv;
    orvo::test::FakeHttpServer overloaded;
    overloaded.set_handler(unavailable);
    orvo::test::FakeHttpServer cut;
    cut.set_handler(reset_after_head);
    orvo::test::FakeHttpServer up;
    up.set_handler([](const orvo::test::RecordedRequest&) { return answer("Hello from the new vendor"); });

    struct Case {
        const char* name;
        orvo::test::FakeHttpServer* first;  // null: the first vendor refuses connections
    };
    for (const auto& tc : {Case{"503", &overloaded}, Case{"reset stream", &cut}, Case{"refused", nullptr}}) {
        SCOPED_TRACE(tc.name);
        const std::string id = srv.add_profile(tc.first ? tc.first->url("/v1") : refused_base_url());
        auto c = srv.client();
        const auto before = tc.first ? tc.first->requests().size() : 0;
        c->send(json{{"type", "chat"}, {"data", {{"prompt", "hello"}, {"session_id", std::string("s-") + tc.name}}}}
                    .dump());
        // The turn has failed once and waits to retry. (A refused connection
        // leaves no trace to wait for; either order must end the same way.)
        if (tc.first) {
            ASSERT_TRUE(tc.first->wait_for_requests(before + 1, 20s));
        }
        auto changed = srv.http.send(
            net::HttpRequest::put_json(srv.url("/api/v1/providers/" + id), json{{"baseUrl", up.url("/v1")}}.dump()));
        ASSERT_TRUE(changed && changed->status == 200);

        auto frames = turn_frames(*c);
        EXPECT_EQ(types_of(frames), (std::vector<std::string>{"chat_ack", "chat_created", "chat_stream", "chat_complete"}))
            << json(frames).dump();
        EXPECT_EQ(streamed(frames), "Hello from the new vendor");
        auto gone = srv.http.send(net::HttpRequest::del(srv.url("/api/v1/providers/" + id)));
        ASSERT_TRUE(gone && gone->status == 200);
    }
}

TEST(ChatProviderReload, ADeletedProviderEndsTheWaitingTurnWithAnError) {
    ReloadServer srv;
    orvo::test::FakeHttpServer down;
    down.set_handler(unavailable);
    const std::string id = srv.add_profile(down.url("/v1"));
    auto c = srv.client();
    c->send(R"({"type":"chat","data":{"prompt":"hello","session_id":"s-del"}})");
    ASSERT_TRUE(down.wait_for_requests(1, 20s));
    auto gone = srv.http.send(net::HttpRequest::del(srv.url("/api/v1/providers/" + id)));
    ASSERT_TRUE(gone && gone->status == 200);

    auto frames = turn_frames(*c);
    EXPECT_EQ(types_of(frames), (std::vector<std::string>{"chat_ack", "chat_created", "chat_error", "chat_complete"}))
        << json(frames).dump();
    for (const auto& f : frames) {
        if (is_type(f, "chat_error")) {
            EXPECT_EQ(f["data"]["error"], "Agent error: No AI providers available");
        }
    }
}

}  // namespace
}  // namespace orvo::server::test
