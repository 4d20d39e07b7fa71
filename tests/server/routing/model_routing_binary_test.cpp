// The real program with two local vendors added over HTTP, one as a
// "deepseek" and one as an "ollama" provider: each chat goes to the model
// the saved task routing names for its kind of question, and a changed
// routing or default model steers the next chat at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using orvo::test::RecordedRequest;
using orvo::test::ScriptedResponse;

// The model a request asked for, from its JSON body.
std::string requested_model(const RecordedRequest& req) {
    auto body = json::parse(req.body, nullptr, false);
    return body.is_object() && body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>()
                                                                                   : "";
}

// An OpenAI-compatible vendor answering "deepseek answered as {model}".
ScriptedResponse compatible(const RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    const json delta = {
        {"choices",
         json::array({json{{"index", 0}, {"delta", {{"content", "deepseek answered as " + requested_model(req)}}}}})}};
    std::string body = "data: " + delta.dump() + "\n\n";
    body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
            "\n\ndata: [DONE]\n\n";
    return ScriptedResponse::text(200, body, "text/event-stream");
}

// A local vendor speaking the Ollama chat stream: "ollama answered as {model}".
ScriptedResponse local(const RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/api/chat") {
        return ScriptedResponse::text(404, R"({"error":"no such route"})", "application/json");
    }
    const json line = {{"message", {{"role", "assistant"}, {"content", "ollama answered as " + requested_model(req)}}},
                       {"done", false}};
    return ScriptedResponse::text(200, line.dump() + "\n" + R"({"done":true})" + "\n", "application/x-ndjson");
}

class RoutedProgram : public ::testing::Test {
protected:
    void SetUp() override {
        deepseek_.set_handler(compatible);
        ollama_.set_handler(local);
        ASSERT_TRUE(orvo_.running()) << orvo_.error();
        add_provider("deepseek", deepseek_.url("/v1"));
        add_provider("ollama", ollama_.url(""));
        ws_.emplace(orvo_.port());
        ASSERT_TRUE(ws_->ok()) << ws_->failure();
        ASSERT_TRUE(ws_->before_auth().empty()) << "the connect frame's answer is auth_ok";
    }

    void add_provider(const std::string& provider, const std::string& base_url) {
        const json profile = {{"name", provider + " fake"},
                              {"provider", provider},
                              {"apiKey", "sk-local"},
                              {"model", "own-default"},
                              {"baseUrl", base_url}};
        auto r = http_.send(net::HttpRequest::post_json(orvo_.base_url() + "/api/v1/providers", profile.dump()));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body << "\n" << orvo_.output();
    }

    void put(const std::string& path, const json& body) {
        auto r = http_.send(net::HttpRequest::put_json(orvo_.base_url() + "/api/v1" + path, body.dump()));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
    }

    // The streamed answer of one chat in its own session.
    std::string chat(const std::string& prompt) {
        const std::string session = "route-" + std::to_string(++chats_);
        ws_->send(json{
            {"type", "chat"}, {"message_id", "m-" + session}, {"data", {{"prompt", prompt}, {"session_id", session}}}}
                      .dump());
        std::string streamed;
        while (true) {
            auto t = ws_->next_text(60s);
            if (!t) {
                ADD_FAILURE() << "no chat_complete for \"" << prompt << "\"\n" << orvo_.output();
                return streamed;
            }
            auto f = json::parse(*t);
            const std::string type = f.value("type", "");
            if (type == "chat_stream") streamed += f["data"]["content"].get<std::string>();
            if (type == "chat_error") ADD_FAILURE() << f.dump();
            if (type == "chat_complete" || type == "chat_error") return streamed;
        }
    }

    orvo::test::FakeHttpServer deepseek_;
    orvo::test::FakeHttpServer ollama_;
    orvo::test::OrvoProcess orvo_;
    net::HttpClient http_;
    std::optional<orvo::test::WsSession> ws_;
    int chats_ = 0;
};

TEST_F(RoutedProgram, EachKindOfQuestionGoesToItsRouteAndChangesSteerTheNextChat) {
    put("/models/task-routing", {{"code", "deepseek/coder-x"},
                                 {"general", "ollama/chatty"},
                                 {"reasoning", "openai/thinker"},
                                 {"fallbacks", {{"reasoning", {"anthropic/gone", "ollama/deep-think"}}}}});
    EXPECT_EQ(chat("Please debug this function for me"), "deepseek answered as coder-x");
    EXPECT_EQ(chat("Good morning! How are you?"), "ollama answered as chatty");
    // No "openai" provider is loaded: the first fallback whose provider is.
    EXPECT_EQ(chat("Can you prove this theorem step by step"), "ollama answered as deep-think");

    put("/models/task-routing", {{"code", "ollama/local-coder"}});
    EXPECT_EQ(chat("Refactor my python script"), "ollama answered as local-coder");

    // Without a general route the primary model answers small talk.
    put("/models/task-routing", {{"general", ""}});
    put("/models/config", {{"primary", "deepseek/prime-x"}});
    EXPECT_EQ(chat("Good evening, nice weather today"), "deepseek answered as prime-x");

    ws_->close();
    ASSERT_TRUE(orvo_.stop());
}

// A model preference typed loosely reaches the vendor as the catalogue's
// model of that name.
TEST_F(RoutedProgram, ALooselyTypedModelPreferenceIsSentAsTheCatalogueModel) {
    add_provider("openai", deepseek_.url("/v1"));
    put("/entity-config/main/main", {{"modelPreference", "gpt 5.4 mini"}});
    EXPECT_EQ(chat("Good morning! How are you?"), "deepseek answered as gpt-5.4-mini");
    ws_->close();
    ASSERT_TRUE(orvo_.stop());
}

}  // namespace
}  // namespace orvo::server::test
