// The real program remembers across chats: a fact stated in chat A is
// extracted after A's third run, stored and embedded (a local embedding
// service stands in for Ollama), and chat B's request to the model carries
// it in the recalled-memory reminder while B's stored history does not. A
// SIGTERM right after a third run waits for the pending extraction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "memory_program_fixture.h"
#include "support/model_requests.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::RecordedRequest;
using orvo::test::ScriptedResponse;
using namespace std::chrono_literals;

constexpr std::string_view extractor = "You are a precise fact extractor. Return only valid JSON.";
constexpr std::string_view fact_value = "Writes all code in the Helix editor.";

ScriptedResponse sse_text(const std::string& text) {
    const json delta = {{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}};
    std::string body = "data: " + delta.dump() + "\n\n";
    body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
            "\n\ndata: [DONE]\n\n";
    return ScriptedResponse::text(200, body, "text/event-stream");
}

// An OpenAI-compatible vendor: the extractor gets one fact, everything else "ok".
ScriptedResponse vendor_answer(const RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    if (req.body.find(extractor) != std::string::npos) {
        // An entity fact: not part of the prompt's tacit context, so only
        // the recall can bring it into a later chat.
        const json facts = {
            {"entities", json::array({json{{"key", "Code Editor"}, {"value", fact_value}, {"explicit", true}}})}};
        return sse_text(facts.dump());
    }
    return sse_text("ok");
}

class MemoryChats : public MemoryProgram {
protected:
    MemoryChats() : MemoryProgram(vendor_answer) {}

    std::size_t extractor_calls() const {
        std::size_t n = 0;
        for (const auto& r : vendor_.requests()) n += r.body.find(extractor) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(MemoryChats, FactOfChatAIsRecalledInChatB) {
    chat("chat-a", "I write all my code in the Helix editor.");
    chat("chat-a", "Thanks.");
    EXPECT_EQ(extractor_calls(), 0u);
    chat("chat-a", "One more thing.");
    ASSERT_TRUE(eventually([&] { return extractor_calls() == 1; })) << orvo_.output();
    ASSERT_TRUE(eventually([&] { return embedded(fact_value); })) << orvo_.output();

    // The extraction read the whole chat, its first run included.
    for (const auto& r : vendor_.requests()) {
        if (r.body.find(extractor) == std::string::npos) continue;
        EXPECT_NE(r.body.find("I write all my code in the Helix editor."), std::string::npos);
        EXPECT_NE(r.body.find("One more thing."), std::string::npos);
    }
    auto listed = http_.send(net::HttpRequest::get(orvo_.base_url() + "/api/v1/memories"));
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->body.find(fact_value), std::string::npos) << listed->body;

    const std::size_t before = orvo::test::turn_requests(vendor_.requests()).size();
    chat("chat-b", "Which editor do I write my code in?");
    const auto turns = orvo::test::turn_requests(vendor_.requests());
    ASSERT_GT(turns.size(), before);
    const json sent = json::parse(turns.back().body);
    bool reminded = false;
    for (const auto& m : sent["messages"]) {
        const std::string content = m.value("content", json()).dump();
        if (content.find("Which editor") != std::string::npos) {
            EXPECT_EQ(content.find(fact_value), std::string::npos);  // not in the user's own message
        }
        if (content.find("<system-reminder>") != std::string::npos && content.find(fact_value) != std::string::npos) {
            reminded = true;
        }
    }
    EXPECT_TRUE(reminded) << sent.dump(1);

    ASSERT_TRUE(orvo_.stop());
    auto store = db::open_store((orvo_.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    auto conn = (*store)->get_conn();
    ASSERT_TRUE(conn);
    // No stored message (chat B's included) holds the recalled fact.
    auto leaked = (*conn)->query_opt("SELECT COUNT(*) FROM chat_messages WHERE instr(content, ?1) > 0",
                                     {std::string(fact_value)}, [](const db::Row& r) { return r.get_i64(0); });
    ASSERT_TRUE(leaked && *leaked);
    EXPECT_EQ(**leaked, 0);
    auto embedded = (*conn)->query_opt(
        "SELECT COUNT(*) FROM memory_chunks c JOIN memory_embeddings e ON e.chunk_id = c.id JOIN memories m ON "
        "m.id = c.memory_id WHERE c.source = 'memory' AND m.value = ?1 AND length(e.embedding) = 768 * 4",
        {std::string(fact_value)}, [](const db::Row& r) { return r.get_i64(0); });
    ASSERT_TRUE(embedded && *embedded);
    EXPECT_EQ(**embedded, 1);
}

TEST_F(MemoryChats, SigtermWaitsForThePendingExtraction) {
    chat("chat-a", "I write all my code in the Helix editor.");
    chat("chat-a", "Thanks.");
    chat("chat-a", "One more thing.");
    std::this_thread::sleep_for(1s);  // the extraction waits out its 5 s
    ASSERT_TRUE(orvo_.stop(20s));
    const std::string out = orvo_.output();
    EXPECT_NE(out.find("draining in-flight memory extractions..."), std::string::npos) << out;
    EXPECT_NE(out.find("all in-flight extractions drained"), std::string::npos) << out;
    EXPECT_EQ(extractor_calls(), 1u);

    auto store = db::open_store((orvo_.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    auto conn = (*store)->get_conn();
    ASSERT_TRUE(conn);
    auto stored = (*conn)->query_opt("SELECT COUNT(*) FROM memories WHERE value = ?1", {std::string(fact_value)},
                                     [](const db::Row& r) { return r.get_i64(0); });
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, 1);
}

}  // namespace
}  // namespace orvo::server::test
