// The real program curates memories as they arrive: one extraction stores
// two near-identical facts, their background embedding (a local embedding
// service stands in for Ollama) finds them close, the curator model is
// asked, answers "merge", and only the older memory remains, holding the
// merged value and embedded again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "memory_program_fixture.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::RecordedRequest;
using orvo::test::ScriptedResponse;
using namespace std::chrono_literals;

// The test drives the real program through three chats against a scripted vendor that picks its
// reply from the request body: the extractor prompt gets two facts, the curator prompt gets a
// merge verdict and other completions get "ok". It then polls until the merged text is embedded,
// the end of the chain from extraction through comparison to merging. After that it checks the
// recorded curator request, stops the program and opens its database file directly to look at the
// surviving row and its chunk.
constexpr std::string_view extractor = "You are a precise fact extractor. Return only valid JSON.";
constexpr std::string_view curator = "You are a precise memory curator. Return only valid JSON.";
constexpr std::string_view first_value = "Writes all code in the Helix editor every single working day at home.";
// Differs from first_value only in the last character, "!" for ".", so the two facts are distinct
// strings that still embed close together. merged_value equals neither, so finding it stored shows
// that the curator's answer was used.
constexpr std::string_view second_value = "Writes all code in the Helix editor every single working day at home!";
constexpr std::string_view merged_value = "Writes all code in the Helix editor, every working day.";

ScriptedResponse sse_text(const std::string& text) {
    const json delta = {{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}};
    std::string body = "data: " + delta.dump() + "\n\n";
    // The blank line after each event ends it. A text with line breaks still fits on one data
    // line, since dump() escapes them inside the JSON string.
    body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
            "\n\ndata: [DONE]\n\n";
    return ScriptedResponse::text(200, body, "text/event-stream");
}

ScriptedResponse vendor_answer(const RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    if (req.body.find(extractor) != std::string::npos) {
        const json facts = {{"entities", json::array({json{{"key", "Code Editor"}, {"value", first_value}, {"explicit", true}},
                                                      json{{"key", "Helix Editor"}, {"value", second_value}, {"explicit", true}}})}};
        return sse_text(facts.dump());
    }
    if (req.body.find(curator) != std::string::npos) {
        // The verdict is wrapped in a Markdown fence, so the merge happens only if the program can
        // read JSON out of a fenced reply.
        return sse_text("```json\n" + json{{"action", "merge"}, {"value", merged_value}}.dump() + "\n```");
    }
    return sse_text("ok");
}

class MemoryCuration : public MemoryProgram {
protected:
    MemoryCuration() : MemoryProgram(vendor_answer) {}

    std::vector<RecordedRequest> curator_requests() const {
        std::vector<RecordedRequest> out;
        for (const auto& r : vendor_.requests()) {
            if (r.body.find(curator) != std::string::npos) out.push_back(r);
        }
        return out;
    }
};

TEST_F(MemoryCuration, NearIdenticalFactsAreMergedIntoTheOlderOne) {
    chat("chat-a", "Tell me about text editors.");
    chat("chat-a", "Thanks.");
    chat("chat-a", "One more thing.");
    ASSERT_TRUE(eventually([&] { return embedded(merged_value); })) << orvo_.output();

    const auto asked = curator_requests();
    // One question for the pair: asking once from each fact's side would make this 2.
    ASSERT_EQ(asked.size(), 1u);
    const json body = json::parse(asked[0].body);
    // Message content can be a plain string or a structured value; dumping the latter keeps the
    // search working for both.
    const std::string prompt = body["messages"].back()["content"].is_string()
                                   ? body["messages"].back()["content"].get<std::string>()
                                   : body["messages"].back()["content"].dump();
    EXPECT_NE(prompt.find("Two memories in the same scope are semantically close."), std::string::npos) << prompt;

    // The program is stopped before its database is opened here, so no later write can change the
    // rows between the checks.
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
    // instr is used instead of equality because a chunk's text holds the key as well as the value.
    auto chunks = (*conn)->query_opt(
        "SELECT COUNT(*) FROM memory_chunks c JOIN memory_embeddings e ON e.chunk_id = c.id WHERE c.memory_id = ?1 "
        "AND instr(c.text, ?2) > 0",
        {(*rows)[0].id, std::string(merged_value)}, [](const db::Row& r) { return r.get_i64(0); });
    ASSERT_TRUE(chunks && *chunks);
    EXPECT_EQ(**chunks, 1);
}

}  // namespace
}  // namespace orvo::server::test
