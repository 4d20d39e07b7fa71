// The real program, from an empty data directory: a provider added over
// HTTP is tested and then answers a chat over /ws, without a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "db/chat_queries.h"
#include "db/store.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One chunk of a chat completion stream. The text sits in choices[0].delta.content, where a client
// of this format looks for it.
std::string delta(std::string_view text) {
    return json{{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump();
}

// An OpenAI-compatible service: every chat completion streams the same words.
orvo::test::ScriptedResponse completion(const orvo::test::RecordedRequest& req) {
    // Any other method or path gets a 404, so a wrongly joined base URL fails the test instead of
    // being answered by chance.
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                  "application/json");
    }
    std::string body;
    // The blank line after each piece is what ends a server-sent event.
    for (const char* piece : {"Hello", " from", " the fake"}) body += "data: " + delta(piece) + "\n\n";
    // The last chunk carries a finish reason and no text, and the [DONE] line then ends the
    // stream.
    body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
            "\n\n"
            "data: [DONE]\n\n";
    // The cuts fall inside events: byte 7 is just past the first brace, byte 40 comes after the H
    // of "Hello" and byte 90 lies in the second event. A client that took each network read for a
    // whole event would lose text here.
    return orvo::test::ScriptedResponse::split_at(body, {7, 40, 90});
}

TEST(ProviderChatProgram, ProviderAddedOverHttpAnswersAChatWithoutRestart) {
    // Declared before the program, so it is destroyed after it and stays reachable for as long as
    // the program runs.
    orvo::test::FakeHttpServer vendor;
    // The same answer serves both the connection test and the chat turn.
    vendor.set_handler(completion);
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;

    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e-secret");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << "\n" << orvo.output();
    const std::string id = json::parse(created->body)["id"];
    // The answer to the creation must not repeat the key.
    EXPECT_EQ(created->body.find("sk-e2e-secret"), std::string::npos);

    // Sent straight after the creation: the provider has to be usable with no restart in between.
    auto tested =
        http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/providers/" + id + "/test", "{}"));
    ASSERT_TRUE(tested);
    ASSERT_EQ(tested->status, 200);
    // The escaped bytes are the UTF-8 form of a long dash.
    EXPECT_EQ(json::parse(tested->body),
              (json{{"message", "Connection successful \xE2\x80\x94 provider responded"},
                    {"provider", "deepseek"},
                    {"success", true}}));

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    EXPECT_TRUE(ws.before_auth().empty()) << "the connect frame's answer is auth_ok";

    // The session_id given here is the key under which the stored chat is looked up at the end.
    ws.send(R"({"type":"chat","message_id":"m-e2e","data":{"prompt":"Hi there","session_id":"e2e"}})");
    std::vector<std::string> types;
    std::string streamed;
    // The 60 seconds apply to each frame, not to the whole turn. The loop ends at chat_complete,
    // or at a wait that yields no frame, which fails the test.
    while (true) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "no chat_complete; got so far: " << json(types).dump() << "\n" << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        // The title job runs beside the turn, and the running runs are
        // broadcast on a timer: their frames may come at any point.
        if (type == "chat_title_updated" || type == "agent_progress") continue;
        // Repeats in a row are kept once, because the number of chat_stream frames depends on how
        // the text was grouped on its way. The order of the types is still checked exactly.
        if (types.empty() || types.back() != type) types.push_back(type);
        if (type == "chat_stream") streamed += f["data"]["content"].get<std::string>();
        // Noted as a failure without leaving the loop, so any later frames are still read.
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") break;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"chat_ack", "chat_created", "chat_stream", "chat_complete"}));
    // The joined text must be whole whatever the number of frames.
    EXPECT_EQ(streamed, "Hello from the fake");
    ws.close();

    // The vendor saw our key and the user's words.
    bool saw_prompt = false;
    // Covers the connection test's request as well as the chat's; both must carry the stored key.
    for (const auto& r : vendor.requests()) {
        EXPECT_EQ(r.headers.value_or("authorization"), "Bearer sk-e2e-secret");
        // The connection test sends words of its own, so it is enough for one request to hold the
        // prompt.
        if (r.body.find("Hi there") != std::string::npos) saw_prompt = true;
    }
    EXPECT_TRUE(saw_prompt);

    // Stopped before its database is opened here, so that the rows are read after the program has
    // finished with them.
    auto status = orvo.stop();
    ASSERT_TRUE(status);

    // The answer was stored with the user's message.
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    agent::SessionManager sessions(agent::sqlite_session_store(*store));
    // Two lookups lead to the rows: the client's key gives the session id, and that gives the chat
    // id.
    auto session_id = sessions.session_id_for_key("e2e");
    ASSERT_TRUE(session_id) << session_id.error().to_string();
    auto messages = db::get_chat_messages(**store, sessions.resolve_chat_id(*session_id));
    ASSERT_TRUE(messages) << messages.error().to_string();
    // Exactly one question and one answer: the connection test's exchange must not appear in the
    // chat.
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ((*messages)[0].role, "user");
    EXPECT_EQ((*messages)[0].content, "Hi there");
    EXPECT_EQ((*messages)[1].role, "assistant");
    EXPECT_EQ((*messages)[1].content, "Hello from the fake");
}

}  // namespace
}  // namespace orvo::server::test
