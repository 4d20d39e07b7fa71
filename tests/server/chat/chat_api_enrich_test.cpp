// The assistant metadata that message listings send: tool calls with their
// outcome and content blocks, rewritten per listing, never stored.
#include "chat_api_fixture.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Drives the message listing through a table of seeds and expected texts. For one row the test
// creates a chat, stores its messages, requests the listing and compares the metadata of the
// message under test with the expected string. The builders produce seeds with short ids, which
// gain the chat's name just before insertion, so that rows can share one store. Afterwards the
// metadata column is read back, which shows that the rewriting happens in the reply and leaves the
// table alone.
class EnrichListing : public ChatApiTest {};

// The message looked at must be the first element, because the closing check compares the metadata
// of messages[0] with the stored row.
struct EnrichCase {
    const char* name;
    std::vector<SeedMessage> messages;        // chat ids filled in; "a" is the message looked at
    // Compared as text and not as parsed JSON, so spacing and member order count: {"z":1, "a":2}
    // and its compact, sorted form are different answers.
    std::optional<std::string> metadata;      // the listed metadata of "a" (absent: null)
};

// Stamped 10, so the tool results at 11 and 12 come later. std::nullopt for tool_calls means no
// list at all, which is a different case from the empty list "[]".
SeedMessage assistant(std::string content, std::optional<std::string> tool_calls,
                      std::optional<std::string> metadata = std::nullopt, std::string role = "assistant") {
    return {.id = "a", .role = std::move(role), .content = std::move(content), .created_at = 10,
            .metadata = std::move(metadata), .tool_calls = std::move(tool_calls)};
}

// The rows with two results for t1 stamp them 11 and 12 and insert them in that order, so time and
// insertion agree on which one is later.
SeedMessage tool_result(std::string id, std::int64_t at, std::string results) {
    return {.id = std::move(id), .role = "tool", .created_at = at, .tool_results = std::move(results)};
}

// The input names path before a, while the expected text is {"a":1,"path":"x"}: the object is
// written out sorted and travels as a string, hence the escaped quotes.
const char* kOneCall = R"([{"id":"t1","name":"read","input":{"path":"x","a":1}}])";
// Covers both forms of input: the object comes back as its JSON text {}, the string comes back as
// raw text without added quotes.
const char* kTwoCalls = R"([{"id":"t1","name":"read","input":{}},{"id":"t2","name":"write","input":"raw text"}])";

// Three outcomes are told apart. Metadata without toolCalls, or unreadable, gives way to blocks
// and calls built from a usable call list. Metadata that has toolCalls is kept, minus the outputs
// inside that array. Without a usable list, or with a role other than exactly "assistant", text
// that has no toolCalls comes back byte for byte.
TEST_F(EnrichListing, RewritesAssistantMetadataForDisplay) {
    // Default blocks are a text block when the content is not empty, then one tool block per call
    // with its index. "Done" with one call gives text and tool 0; "" with two calls gives tool 0
    // and tool 1.
    const std::vector<EnrichCase> cases = {
        {"calls without results in the list are complete",
         {assistant("Done", kOneCall)},
         R"({"contentBlocks":[{"text":"Done","type":"text"},{"toolCallIndex":0,"type":"tool"}],)"
         R"("toolCalls":[{"id":"t1","input":"{\"a\":1,\"path\":\"x\"}","name":"read","status":"complete"}]})"},
        {"the later result for an id decides (error)",
         {assistant("", kOneCall), tool_result("r1", 11, R"([{"tool_call_id":"t1","is_error":false}])"),
          tool_result("r2", 12, R"([{"tool_call_id":"t1","is_error":true}])")},
         R"({"contentBlocks":[{"toolCallIndex":0,"type":"tool"}],)"
         R"("toolCalls":[{"id":"t1","input":"{\"a\":1,\"path\":\"x\"}","name":"read","status":"error"}]})"},
        {"the later result for an id decides (complete)",
         {assistant("", kOneCall), tool_result("r1", 11, R"([{"tool_call_id":"t1","is_error":true}])"),
          tool_result("r2", 12, R"([{"tool_call_id":"t1","is_error":false}])")},
         R"({"contentBlocks":[{"toolCallIndex":0,"type":"tool"}],)"
         R"("toolCalls":[{"id":"t1","input":"{\"a\":1,\"path\":\"x\"}","name":"read","status":"complete"}]})"},
        {"is_error as a string or a number is false",
         {assistant("", kTwoCalls),
          tool_result("r1", 11, R"([{"tool_call_id":"t1","is_error":"true"},{"tool_call_id":"t2","is_error":1}])")},
         R"({"contentBlocks":[{"toolCallIndex":0,"type":"tool"},{"toolCallIndex":1,"type":"tool"}],)"
         R"("toolCalls":[{"id":"t1","input":"{}","name":"read","status":"complete"},)"
         R"({"id":"t2","input":"raw text","name":"write","status":"complete"}]})"},
        {"results of a tool message in another case are not read",
         {assistant("", kOneCall),
          {.id = "r1", .role = "TOOL", .created_at = 11, .tool_results = R"([{"tool_call_id":"t1","is_error":true}])"}},
         R"({"contentBlocks":[{"toolCallIndex":0,"type":"tool"}],)"
         R"("toolCalls":[{"id":"t1","input":"{\"a\":1,\"path\":\"x\"}","name":"read","status":"complete"}]})"},
        {"an empty call list keeps the stored text",
         {assistant("x", "[]", R"({ "b": 1,  "a": 2 })")}, R"({ "b": 1,  "a": 2 })"},
        {"no call list keeps the stored text", {assistant("x", std::nullopt, R"({"z":1, "a":2})")},
         R"({"z":1, "a":2})"},
        {"an unreadable call list keeps the stored text", {assistant("x", "[{", "not json")}, "not json"},
        {"a call list that is no array keeps the stored text", {assistant("x", R"({"id":"t1"})")}, std::nullopt},
        {"odd call elements give empty names and a null input",
         {assistant("hi", R"([7,{"id":5,"name":"n"},{"id":"t3","name":"m","input":null}])")},
         R"({"contentBlocks":[{"text":"hi","type":"text"},{"toolCallIndex":0,"type":"tool"},)"
         R"({"toolCallIndex":1,"type":"tool"},{"toolCallIndex":2,"type":"tool"}],)"
         R"("toolCalls":[{"id":"","input":"null","name":"","status":"complete"},)"
         R"({"id":"","input":"null","name":"n","status":"complete"},)"
         R"({"id":"t3","input":"null","name":"m","status":"complete"}]})"},
        {"stored empty blocks stay empty", {assistant("text", kOneCall, R"({"contentBlocks":[]})")},
         R"({"contentBlocks":[],)"
         R"("toolCalls":[{"id":"t1","input":"{\"a\":1,\"path\":\"x\"}","name":"read","status":"complete"}]})"},
        {"every stored text block carries the whole content; other blocks pass; other members go",
         {assistant("All of it", kOneCall,
                    R"({"artifacts":[1],"contentBlocks":[{"type":"text","extra":1},{"type":"tool","toolCallIndex":0},)"
                    R"({"type":"text"},"odd",{"type":"image","url":"u"}]})")},
         R"({"contentBlocks":[{"text":"All of it","type":"text"},{"toolCallIndex":0,"type":"tool"},)"
         R"({"text":"All of it","type":"text"},"odd",{"type":"image","url":"u"}],)"
         R"("toolCalls":[{"id":"t1","input":"{\"a\":1,\"path\":\"x\"}","name":"read","status":"complete"}]})"},
        {"blocks that are no array give the default blocks",
         {assistant("c", kOneCall, R"({"contentBlocks":"nope"})")},
         R"({"contentBlocks":[{"text":"c","type":"text"},{"toolCallIndex":0,"type":"tool"}],)"
         R"("toolCalls":[{"id":"t1","input":"{\"a\":1,\"path\":\"x\"}","name":"read","status":"complete"}]})"},
        {"unreadable metadata is replaced", {assistant("c", kOneCall, "{oops")},
         R"({"contentBlocks":[{"text":"c","type":"text"},{"toolCallIndex":0,"type":"tool"}],)"
         R"("toolCalls":[{"id":"t1","input":"{\"a\":1,\"path\":\"x\"}","name":"read","status":"complete"}]})"},
        {"metadata with toolCalls loses only their outputs and comes back compact and sorted",
         {assistant("c", kOneCall,
                    R"({"z": 1, "toolCalls": [{"output": "big", "id": "x", "status": "complete"}, 5, []],)"
                    R"( "a": {"output": "kept"}})")},
         R"({"a":{"output":"kept"},"toolCalls":[{"id":"x","status":"complete"},5,[]],"z":1})"},
        {"toolCalls of another type are kept as they are",
         {assistant("c", std::nullopt, R"({"toolCalls": {"output": "x"}, "b": 2})")},
         R"({"b":2,"toolCalls":{"output":"x"}})"},
        {"an empty metadata object takes the call list",
         {assistant("c", kOneCall, "{}")},
         R"({"contentBlocks":[{"text":"c","type":"text"},{"toolCallIndex":0,"type":"tool"}],)"
         R"("toolCalls":[{"id":"t1","input":"{\"a\":1,\"path\":\"x\"}","name":"read","status":"complete"}]})"},
        {"a role in another case is not rewritten", {assistant("c", kOneCall, R"({"k": 1})", "Assistant")},
         R"({"k": 1})"},
    };
    // Rows use the chats e0, e1 and so on. The store is not emptied between rows, so a new chat
    // keeps earlier messages out of the listing.
    int n = 0;
    for (const auto& c : cases) {
        const std::string chat = "e" + std::to_string(n++);
        add_chat(chat, 1);
        // A copy, because the table is const and its first message is read again after the
        // request.
        for (auto m : c.messages) {
            // The ids a and r1 recur across rows; in chat e1 they become e1-a and e1-r1.
            m.id = chat + "-" + m.id;
            m.chat_id = chat;
            // The unchecked insert is for the two rows that spell a role in another case, TOOL and
            // Assistant.
            if (m.role == "assistant" || m.role == "tool") add_message(m);
            else add_unchecked_message(m);
        }
        auto body = ok_json(get("/chats/" + chat + "/messages"));
        // Points into body, which therefore has to outlive the comparisons below. It stays null if
        // the listing left the message out.
        const json* found = nullptr;
        for (const auto& m : body["messages"]) {
            if (m["id"] == chat + "-a") found = &m;
        }
        // Must stop here, since found is dereferenced next; the rows after a failing one are then
        // not run.
        ASSERT_NE(found, nullptr) << c.name;
        if (c.metadata) {
            EXPECT_EQ((*found)["metadata"], *c.metadata) << c.name;
        } else {
            EXPECT_TRUE((*found)["metadata"].is_null()) << c.name;
        }
        // Tool messages keep their results text, and the store keeps its rows.
        for (const auto& m : body["messages"]) {
            // The match is exact, so the row with the role TOOL is not covered by this check.
            if (m["role"] == "tool") {
                EXPECT_TRUE(m["toolResults"].is_string()) << c.name;
            }
        }
        // Both sides are optional: a seed without metadata has to read back as SQL NULL, not as an
        // empty string.
        EXPECT_EQ(text("SELECT metadata FROM chat_messages WHERE id = ?1", {chat + "-a"}), c.messages[0].metadata)
            << c.name;
    }
}

}  // namespace
}  // namespace orvo::server::test
