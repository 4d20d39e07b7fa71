// The real program curates memories as they arrive: one extraction stores
// two near-identical facts, their background embedding (a local embedding
// service stands in for Ollama) finds them close, the curator model is
// asked, answers "merge", and only the older memory remains, holding the
// merged value and embedded again.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "net/http_client.h"
#include "support/fake_embedding_server.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::RecordedRequest;
using orvo::test::ScriptedResponse;
using namespace std::chrono_literals;

// These two sentences are searched for in the raw request body, so they pick out a side call only
// while they match the program's prompts word for word. Neither holds a quote or backslash, which
// JSON would escape and so hide from a plain search.
constexpr std::string_view extractor = "You are a precise fact extractor. Return only valid JSON.";
constexpr std::string_view curator = "You are a precise memory curator. Return only valid JSON.";
// The two facts differ only in their last character, a full stop against an exclamation mark.
constexpr std::string_view first_value = "Writes all code in the Helix editor every single working day at home.";
constexpr std::string_view second_value = "Writes all code in the Helix editor every single working day at home!";
// The comma after "editor" keeps this from being a substring of either fact, so finding it in
// embedded text can't be a match on the originals.
constexpr std::string_view merged_value = "Writes all code in the Helix editor, every working day.";

// Builds a streamed completion: one event with the whole text, one with the finish reason, then
// the [DONE] marker. A line break inside the text is escaped by dump(), so the JSON stays on a
// single data: line.
ScriptedResponse sse_text(const std::string& text) {
    const json delta = {{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}};
    std::string body = "data: " + delta.dump() + "\n\n";
    body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
            "\n\ndata: [DONE]\n\n";
    return ScriptedResponse::text(200, body, "text/event-stream");
}

ScriptedResponse vendor_answer(const RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    if (req.body.find(extractor) != std::string::npos) {
        // The keys differ, so it is the values alone that make the pair near-identical.
        const json facts = {{"entities", json::array({json{{"key", "Code Editor"}, {"value", first_value}, {"explicit", true}},
                                                      json{{"key", "Helix Editor"}, {"value", second_value}, {"explicit", true}}})}};
        return sse_text(facts.dump());
    }
    if (req.body.find(curator) != std::string::npos) {
        // The answer comes inside a Markdown code fence, so the merge goes through only if the
        // program reads JSON out of a fenced reply.
        return sse_text("```json\n" + json{{"action", "merge"}, {"value", merged_value}}.dump() + "\n```");
    }
    // Ordinary chat turns, and requests matching neither phrase, end here.
    return sse_text("ok");
}

class MemoryCuration : public ::testing::Test {
protected:
    void SetUp() override {
        vendor_.set_handler(vendor_answer);
        ASSERT_TRUE(orvo_.running()) << orvo_.error();
        auto created = orvo::test::add_compatible_provider(orvo_, vendor_.url("/v1"), "sk-e2e");
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 200) << created->body;
        const json local = {{"name", "local embeddings"},
                            {"provider", "ollama"},
                            {"authType", "local"},
                            {"baseUrl", embeddings_.base_url()}};
        auto r = http_.send(net::HttpRequest::post_json(orvo_.base_url() + "/api/v1/providers", local.dump()));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        // The embedding provider is chosen at start-up, so the one just added takes effect only
        // after a restart.
        ASSERT_TRUE(orvo_.restart()) << orvo_.error();
    }

    // Each call opens its own connection; the session id is what ties the chats together. A failed
    // ASSERT leaves only this helper, and the calling test carries on.
    void chat(const std::string& session, const std::string& prompt) {
        orvo::test::WsTestClient ws(orvo_.port(), "/ws");
        ASSERT_TRUE(ws.ok());
        ASSERT_TRUE(ws.next_text(20s));
        ws.send(R"({"type":"connect"})");
        ASSERT_TRUE(ws.next_text(20s));
        ws.send(json{{"type", "chat"},
                     {"message_id", "m-" + std::to_string(++sent_)},
                     {"data", {{"prompt", prompt}, {"session_id", session}}}}
                    .dump());
        while (true) {
            // The 60 seconds apply to each message, not to the whole chat. An error event is
            // recorded as a failure and also ends the loop, since waiting on for a completion
            // could use up the timeout.
            auto t = ws.next_text(60s);
            ASSERT_TRUE(t) << orvo_.output();
            auto f = json::parse(*t);
            if (f.value("type", "") == "chat_error") ADD_FAILURE() << f.dump();
            if (f.value("type", "") == "chat_complete" || f.value("type", "") == "chat_error") break;
        }
        ws.close();
    }

    std::vector<RecordedRequest> curator_requests() const {
        std::vector<RecordedRequest> out;
        for (const auto& r : vendor_.requests()) {
            if (r.body.find(curator) != std::string::npos) out.push_back(r);
        }
        return out;
    }

    bool embedded(std::string_view value) const {
        for (const auto& batch : embeddings_.embedded_batches()) {
            for (const auto& text : batch) {
                if (text.find(value) != std::string::npos) return true;
            }
        }
        return false;
    }

    // The condition is tested before the clock, so it runs at least once even with a zero limit. A
    // slow condition or the last pause can carry the wait past the limit.
    template <class F>
    bool eventually(F&& done, std::chrono::milliseconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // Members are destroyed in reverse order, so the program goes before the two fake services it
    // calls.
    orvo::test::FakeHttpServer vendor_;
    orvo::test::FakeEmbeddingServer embeddings_;
    orvo::test::OrvoProcess orvo_;
    net::HttpClient http_;
    int sent_ = 0;
};

TEST_F(MemoryCuration, NearIdenticalFactsAreMergedIntoTheOlderOne) {
    chat("chat-a", "Tell me about text editors.");
    chat("chat-a", "Thanks.");
    chat("chat-a", "One more thing.");
    // The merged text reaching the embedding service is the signal that the background work got
    // past the merge; the checks below rely on this wait.
    ASSERT_TRUE(eventually([&] { return embedded(merged_value); })) << orvo_.output();

    const auto asked = curator_requests();
    // Fatal, because the next line indexes the first request.
    ASSERT_EQ(asked.size(), 1u);
    const json body = json::parse(asked[0].body);
    // Message content may be a plain string or a structured value; dumping the latter still leaves
    // the phrase searchable.
    const std::string prompt = body["messages"].back()["content"].is_string()
                                   ? body["messages"].back()["content"].get<std::string>()
                                   : body["messages"].back()["content"].dump();
    EXPECT_NE(prompt.find("Two memories in the same scope are semantically close."), std::string::npos) << prompt;

    // Stopped before the database is opened, so the program can't change the rows while they are
    // read.
    ASSERT_TRUE(orvo_.stop());
    EXPECT_NE(orvo_.output().find("micro-curation: merged pair"), std::string::npos) << orvo_.output();
    auto store = db::open_store((orvo_.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    auto conn = (*store)->get_conn();
    ASSERT_TRUE(conn);
    struct Row {
        std::int64_t id;
        std::string key;
        std::string value;
    };
    auto rows = (*conn)->query_all("SELECT id, key, value FROM memories WHERE namespace LIKE 'entity/%' ORDER BY id", {},
                                   [](const db::Row& r) -> db::DbResult<Row> {
                                       db::RowReader rr(r);
                                       Row row{rr.i64(0), rr.string(1), rr.string(2)};
                                       return rr.finish(std::move(row));
                                   });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].value, merged_value);
    // The join drops chunks without an embedding, and instr() gives 0 for chunks lacking the
    // merged text. A merged value stored but not embedded would therefore count 0, and one
    // embedded twice would count 2.
    auto chunks = (*conn)->query_opt(
        "SELECT COUNT(*) FROM memory_chunks c JOIN memory_embeddings e ON e.chunk_id = c.id WHERE c.memory_id = ?1 "
        "AND instr(c.text, ?2) > 0",
        {(*rows)[0].id, std::string(merged_value)}, [](const db::Row& r) { return r.get_i64(0); });
    // Checks that the query worked and gave a row, not that the count is nonzero: a count of 0
    // passes here and fails on the next line.
    ASSERT_TRUE(chunks && *chunks);
    EXPECT_EQ(**chunks, 1);
}

}  // namespace
}  // namespace orvo::server::test
