// The real program with a provider added over HTTP: the requests of one
// chat run, as the OpenAI-compatible service receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string chunk(const json& delta, const json& finish) {
    return "data: " +
           json{{"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}.dump() +
           "\n\n";
}

// The first completion is empty, so that the run asks a second time; the
// second answers.
struct Vendor {
    orvo::test::ScriptedResponse answer(const orvo::test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions") {
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                      "application/json");
        }
        std::lock_guard lk(mu);
        // The objective classifier's side call gets an empty answer and is
        // not one of the run's own requests.
        if (orvo::test::is_side_call(req.body)) {
            return orvo::test::ScriptedResponse::split_at(chunk(json::object(), "stop") + "data: [DONE]\n\n", {});
        }
        completions.push_back(req);
        std::string body;
        if (completions.size() > 1) body += chunk({{"content", "Second time lucky"}}, nullptr);
        body += chunk(json::object(), "stop") + "data: [DONE]\n\n";
        return orvo::test::ScriptedResponse::split_at(body, {});
    }
    std::mutex mu;
    std::vector<orvo::test::RecordedRequest> completions;
};

TEST(TurnRequestProgram, RequestsOfOneRunShareToolsRunIdAndLimits) {
    orvo::test::FakeHttpServer server;
    Vendor vendor;
    server.set_handler([&](const orvo::test::RecordedRequest& r) { return vendor.answer(r); });
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto created = orvo::test::add_compatible_provider(orvo, server.url("/v1"), "sk-turn-secret");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << "\n" << orvo.output();

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m-turn","data":{"prompt":"Hi there","session_id":"turn"}})");
    std::string streamed;
    while (true) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "no chat_complete\n" << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type == "chat_stream") streamed += f["data"]["content"].get<std::string>();
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") break;
    }
    EXPECT_EQ(streamed, "Second time lucky");
    ws.close();

    std::vector<orvo::test::RecordedRequest> sent;
    {
        std::lock_guard lk(vendor.mu);
        sent = vendor.completions;
    }
    ASSERT_EQ(sent.size(), 2u);
    const json first = json::parse(sent[0].body);
    const json second = json::parse(sent[1].body);
    for (const auto* body : {&first, &second}) {
        EXPECT_EQ((*body)["max_completion_tokens"], 16384);
        EXPECT_FLOAT_EQ((*body)["temperature"].get<float>(), 0.7f);
    }
    // One run: the same run id, and the same tool offer in sorted order.
    const std::string run_id = sent[0].headers.value_or("x-run-id");
    EXPECT_EQ(run_id.size(), 36u);
    EXPECT_EQ(sent[1].headers.value_or("x-run-id"), run_id);
    EXPECT_EQ(first.value("tools", json()).dump(), second.value("tools", json()).dump());
    std::vector<std::string> names;
    for (const auto& t : first.value("tools", json::array())) names.push_back(t["function"]["name"]);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // The first request ends with the time the message was sent, after the
    // conversation; it is not stored, so the second request lacks it.
    const json& m1 = first["messages"];
    ASSERT_GE(m1.size(), 3u);
    EXPECT_EQ(m1[m1.size() - 2]["content"], "Hi there");
    const std::string reminder = m1.back()["content"];
    EXPECT_EQ(m1.back()["role"], "user");
    EXPECT_TRUE(std::regex_search(reminder, std::regex("^<system-reminder>\nMessage sent at [A-Z][a-z]{2} "
                                                       "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} ")))
        << reminder;
    const json& m2 = second["messages"];
    EXPECT_EQ(m2.back()["content"], "Hi there");
    EXPECT_EQ(m2.size(), m1.size() - 1);
}

}  // namespace
}  // namespace orvo::server::test
