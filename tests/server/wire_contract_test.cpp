// The wire contract (contract/routes.json, contract/frames.json) against the
// real program on a loopback port: each GET route that is built, and each
// frame the program can be made to send, answers in the shape its schema
// gives (required members, types).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "core/json_schema.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_test_client.h"
#include "wire/contract.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

const json& contract() { return wire::contract_document(); }

// The issues of `value` against `schema`, with the contract's definitions.
std::string issues(json schema, const json& value) {
    schema["definitions"] = contract()["definitions"];
    std::string out;
    for (const auto& i : core::validate_json_schema(schema, value)) out += "\n  " + i.path + ": " + i.message;
    return out;
}

// The checks themselves: a member missing or of another type is found.
TEST(WireContract, AnAnswerMissingAMemberOrOfAnotherTypeFails) {
    json schema;
    for (const auto& e : contract()["routes"]["top_level"]) {
        if (e["path"] == "/health") schema = e["answer"];
    }
    ASSERT_TRUE(schema.is_object());
    EXPECT_EQ(issues(schema, json{{"status", "ok"}, {"version", "1"}}), "");
    EXPECT_NE(issues(schema, json{{"status", "ok"}}), "");
    EXPECT_NE(issues(schema, json{{"status", "ok"}, {"version", 1}}), "");
}

struct Program {
    orvo::test::OrvoProcess orvo;
    net::HttpClient http;

    std::string url(const std::string& path) const { return orvo.base_url() + path; }
    json send(net::HttpRequest req) const {
        auto r = http.send(std::move(req));
        EXPECT_TRUE(r);
        if (!r) return nullptr;
        EXPECT_GE(r->status, 200) << r->body;
        EXPECT_LT(r->status, 300) << r->body;
        return json::parse(r->body, nullptr, false);
    }
    json post(const std::string& path, const json& body) const {
        return send(net::HttpRequest::post_json(url("/api/v1" + path), body.dump()));
    }
};

// Rows no route writes yet, written into the program's database as the
// tools that own them would: a notice for the local user and a memory fact.
void seed_rows(const orvo::test::OrvoProcess& orvo) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((orvo.home() / "data" / "orvo.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db,
                                "INSERT INTO notifications (id, user_id, type, title, body, created_at) "
                                "SELECT 'n1', id, 'system', 'A notice', 'Body', unixepoch() FROM users "
                                "ORDER BY (role = 'admin' AND password_hash = '') DESC, created_at, rowid LIMIT 1;"
                                "INSERT INTO memories (key, value) VALUES ('user/name', 'Ann');",
                                nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A value for each path parameter, so that the route finds a record.
std::string filled(std::string path, const std::map<std::string, std::string>& values) {
    static const std::regex param(R"(\{([A-Za-z_]+)\})");
    std::smatch m;
    while (std::regex_search(path, m, param)) {
        auto name = m[1].str();
        std::string value = "assistant";
        for (const auto& [prefix, v] : values) {
            if (path.starts_with(prefix) || name == prefix) value = v;
        }
        path.replace(m.position(0), m.length(0), value);
    }
    return path;
}

TEST(WireContract, EveryBuiltGetRouteAnswersInTheShapeOfItsSchema) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    // A chat with a message, a provider and a session, so that lists have rows.
    auto chat = p.post("/agents/assistant/chats", json::object())["chat"];
    ASSERT_TRUE(chat.is_object());
    const std::string chat_id = chat["id"];
    p.post("/chats/message", {{"chatId", chat_id}, {"content", "hello"}});
    auto provider = p.post("/providers", {{"name", "P"}, {"provider", "openai"}, {"apiKey", "sk-x"}, {"model", "m"}});
    const std::string provider_id = provider.value("id", "");
    seed_rows(p.orvo);
    p.post("/skills", {{"name", "notes"}, {"content", "Body"}});
    auto sessions = p.send(net::HttpRequest::get(p.url("/api/v1/agent/sessions")));
    ASSERT_FALSE(sessions["sessions"].empty()) << sessions.dump();
    const std::map<std::string, std::string> values = {
        {"/chats/", chat_id}, {"chat_id", chat_id},       {"/providers/", provider_id},
        {"/agent/sessions/", sessions["sessions"][0]["id"]}, {"day", "2026-01-01"}, {"entity_type", "agent"},
        {"provider", "openai"}, {"modelId", "m"}, {"tool_call_id", "t1"}, {"/memories/", "1"}, {"/skills/", "notes"},
    };

    std::set<std::string> checked;
    for (const auto* section : {"api", "top_level"}) {
        const std::string prefix = std::string(section) == "api" ? "/api/v1" : "";
        for (const auto& e : contract()["routes"][section]) {
            const std::string path = e["path"];
            const std::string key = e["method"].get<std::string>() + " " + path;
            if (e["method"] != "GET" || path.find("{*") != std::string::npos) continue;
            if (e.value("websocket", false) || path == "/ws" || path.starts_with("/ws/") || path == "/agent/ws") {
                continue;
            }
            auto r = p.http.get(p.url(prefix + filled(path, values)));
            ASSERT_TRUE(r) << key;
            if (r->status == 501) continue;  // not built yet
            if (r->status != 200) continue;  // no record for it here; errors share one shape
            auto value = json::parse(r->body, nullptr, false);
            if (value.is_discarded()) continue;  // a page or a file, not JSON
            ASSERT_TRUE(e.contains("answer")) << key << " answers JSON but has no answer schema: " << r->body;
            EXPECT_EQ(issues(e["answer"], value), "") << key << " answered " << r->body.substr(0, 2000);
            checked.insert(key);
        }
    }
    // The routes the fixture above gives a record to are all reached.
    for (const auto* key : {"GET /chats", "GET /chats/{id}", "GET /chats/{id}/messages", "GET /agents",
                            "GET /providers/{id}", "GET /agent/sessions/{id}/messages", "GET /memories/{id}",
                            "GET /notifications", "GET /health", "GET /extensions",
                            "GET /skills/{name}", "GET /skills/{name}/secrets"}) {
        EXPECT_TRUE(checked.contains(key)) << key << " was not checked";
    }
    EXPECT_GE(checked.size(), 40u);
}

// The frames of one connection, each checked against its schema as it comes.
struct Frames {
    orvo::test::WsTestClient& ws;
    std::vector<std::string> problems;
    std::set<std::string> seen;

    // Frames until one of `type` came; false when none came in time.
    bool until(const std::string& type) {
        for (int i = 0; i < 50; ++i) {
            auto text = ws.next_text(std::chrono::seconds(20));
            if (!text) return false;
            auto frame = json::parse(*text, nullptr, false);
            const std::string got = frame.is_object() ? frame.value("type", "") : "";
            seen.insert(got);
            const auto& server = contract()["frames"]["server"];
            if (!server.contains(got)) {
                problems.push_back("frame \"" + got + "\" has no schema: " + *text);
            } else if (auto bad = issues(server[got], frame); !bad.empty()) {
                problems.push_back(got + ": " + *text + bad);
            }
            if (got == type) return true;
        }
        return false;
    }
};

// An OpenAI-compatible service that answers every completion with "Hello".
orvo::test::ScriptedResponse hello(const orvo::test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    auto event = [](json choice) { return "data: " + json{{"choices", json::array({std::move(choice)})}}.dump() + "\n\n"; };
    return orvo::test::ScriptedResponse::split_at(
        event({{"index", 0}, {"delta", {{"content", "Hello"}}}}) +
            event({{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}) + "data: [DONE]\n\n",
        {});
}

TEST(WireContract, TheFramesTheServerSendsHaveTheShapeOfTheirSchemas) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(hello);
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    auto provider = orvo::test::add_compatible_provider(p.orvo, vendor.url("/v1"), "sk-contract");
    ASSERT_TRUE(provider);
    ASSERT_EQ(provider->status, 200) << provider->body;
    orvo::test::WsTestClient ws(p.orvo.port(), "/ws");
    ASSERT_TRUE(ws.ok()) << ws.error().message;
    Frames frames{ws};
    ASSERT_TRUE(frames.until("connected"));
    const std::pair<const char*, const char*> asks[] = {
        {R"({"type":"connect"})", "auth_ok"},
        {R"({"type":"auth","data":{"token":"x"}})", "auth_ok"},
        {R"({"type":"ping"})", "pong"},
        {R"({"type":"check_stream","data":{"session_id":"s1"}})", "stream_status"},
        {R"({"type":"list_active_runs"})", "active_runs"},
        {R"({"type":"list_run_children","data":{"run_id":"r1"}})", "run_children"},
        {R"({"type":"cancel","data":{"session_id":"s1"}})", "chat_cancelled"},
    };
    for (const auto& [ask, answer] : asks) {
        ASSERT_TRUE(ws.send(ask));
        EXPECT_TRUE(frames.until(answer)) << ask;
    }
    // A chat turn: its acknowledgement, the run's frames and its end.
    ASSERT_TRUE(ws.send(json{{"type", "chat"}, {"message_id", "m1"}, {"data", {{"prompt", "hi"}, {"session_id", "s-contract"}}}}
                            .dump()));
    EXPECT_TRUE(frames.until("chat_ack"));
    EXPECT_TRUE(frames.until("chat_complete")) << p.orvo.output();
    // Events of the hub that a route sends.
    p.post("/agents/assistant/deactivate", json::object());
    EXPECT_TRUE(frames.until("agent_deactivated"));
    p.post("/agents/assistant/activate", json::object());
    EXPECT_TRUE(frames.until("agent_activated"));
    for (const auto& problem : frames.problems) ADD_FAILURE() << problem;
    EXPECT_TRUE(frames.seen.contains("chat_stream"));
}

}  // namespace
}  // namespace orvo::server::test
