// Small readers of the inbound side: the function record of the agent-to-UI
// catalog, account notices, the embedded widget's origin note and the
// session keys that join cloud chats to local ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/chat_queries.h"
#include "db/store.h"
#include "server/inbound/cloud_notices.h"
#include "server/inbound/cloud_session_keys.h"
#include "server/inbound/embed_context.h"
#include "server/surfaces/function_definition.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Feeds literal input to small readers and compares what comes back with literal results, so
// wording and defaults are pinned as well as the choice to accept or refuse. The first three tests
// work on text or JSON alone and share nothing. The session key test needs a migrated SQLite file,
// and its steps build on each other: chats added early stay for the later lookups, with times set
// by hand because recency decides the answer.
TEST(FunctionDefinitionRecord, ReadsStrictly) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    const std::string fields = "one of `name`, `description`, `parameters`, `returnType`";
    // parameters may be null but not absent, while description may be either. Field names and
    // variants are matched with their case, so VOID and returntype are refused. The number 1 given
    // for parameters in the failing cases is not what their errors complain about.
    const std::vector<Case> cases = {
        {R"({"name":"f","parameters":{},"returnType":"void"})", ""},
        {R"({"returnType":"string","description":null,"parameters":null,"name":"f"})", ""},
        {R"({"name":"f","returnType":"void"})", "missing field `parameters`"},
        {R"({"parameters":1,"returnType":"void"})", "missing field `name`"},
        {R"({"name":"f","parameters":1})", "missing field `returnType`"},
        {R"({"name":"f","parameters":1,"returnType":"VOID"})",
         "unknown variant `VOID`, expected one of `string`, `number`, `boolean`, `array`, `object`, `any`, `void`"},
        {R"({"name":"f","parameters":1,"returnType":"String"})", "unknown variant `String`"},
        {R"({"name":"f","parameters":1,"returntype":"void"})", "unknown field `returntype`, expected " + fields},
        {R"({"name":"f","name":"g","parameters":1,"returnType":"void"})", "duplicate field `name`"},
        {R"({"name":5,"parameters":1,"returnType":"void"})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"f","description":true,"parameters":1,"returnType":"void"})",
         "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_function_definition(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->name, "f");
            // One reading case leaves description out, the other gives null; both come back as no
            // value.
            EXPECT_FALSE(r->description);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
        }
    }
    auto r = parse_function_definition(R"({"name":"f","description":"d","parameters":{"a":[1]},"returnType":"array"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->description, "d");
    // Compared as JSON values, so spacing and key order don't matter.
    EXPECT_EQ(json(r->parameters), json::parse(R"({"a":[1]})"));
    EXPECT_EQ(r->return_type, FunctionReturnType::Array);
    EXPECT_EQ(to_string(r->return_type), "array");
}

// The plan falls back to free when it is absent or no string, as with 3. The token has no
// fallback: without one, or with the number 1, there is no notice. Text that isn't JSON and an
// array give none either, without throwing.
TEST(AccountNotice, OnlyATokenRefreshWithATokenIsOne) {
    EXPECT_EQ(parse_account_notice(R"({"type":"tokenRefresh","token":"t"})"), (AccountNotice{"t", "free"}));
    EXPECT_EQ(parse_account_notice(R"({"type":"tokenRefresh","token":"t","plan":"pro"})"), (AccountNotice{"t", "pro"}));
    EXPECT_EQ(parse_account_notice(R"({"type":"tokenRefresh","token":"t","plan":3})"), (AccountNotice{"t", "free"}));
    for (auto bad : {R"({"type":"tokenRefresh","plan":"pro"})", R"({"type":"other","token":"t"})",
                     R"({"type":"tokenRefresh","token":1})", "tokenRefresh", "[]"}) {
        EXPECT_FALSE(parse_account_notice(bad)) << bad;
    }
}

TEST(EmbedOriginContext, SentencesFromWhatIsKnown) {
    // Null context and no verified app give nothing at all; an empty object is enough for the bare
    // first sentence.
    EXPECT_FALSE(build_embed_origin_context(nullptr, std::nullopt));
    const json empty = json::object();
    EXPECT_EQ(build_embed_origin_context(&empty, std::nullopt), "The user is chatting from an embedded widget.");
    const json ctx = json::parse(R"({"app":"Tracker","task":{"id":"T-1"},"project":{"id":42},"method":"review"})");
    // The project's numeric id 42 leaves no trace, method is told as the intent, and the tools are
    // named after app rather than the verified name.
    EXPECT_EQ(build_embed_origin_context(&ctx, "Tracker Cloud"),
              "The user is chatting from inside Tracker (verified app: Tracker Cloud). Current location: task id T-1, "
              "intent: review. Use your Tracker tools (MCP) to look up or act on this context when relevant.");
    // An empty app reads like a missing one, and without a verified app the sentence about tools
    // is left out.
    const json named = json::parse(R"({"app":"","project":{"name":"P","id":"9"},"url":"https://x"})");
    EXPECT_EQ(build_embed_origin_context(&named, std::nullopt),
              "The user is chatting from an embedded widget. Current location: project \"P\" (id 9), page https://x.");
    EXPECT_EQ(build_embed_origin_context(nullptr, "V"),
              "The user is chatting from an embedded widget (verified app: V). Use your V tools (MCP) to look up or "
              "act on this context when relevant.");
}

TEST(CloudSessionKeys, TheLocalConversationContinues) {
    orvo::test::TempDir dir;
    orvo::test::copy_migrated_db(dir.path() / "orvo.db");
    auto store = *db::open_store((dir.path() / "orvo.db").string());
    // With no chat stored yet, the answer is a default key built from the id, or plain web for an
    // empty id.
    EXPECT_EQ(resolve_agent_session_key(*store, "a_1"), "agent:a_1:web");
    EXPECT_EQ(resolve_agent_session_key(*store, ""), "web");
    EXPECT_EQ(resolve_companion_session_key(*store), "web");
    ASSERT_TRUE(db::create_chat(*store, "c1", "agent:a_1:thread:c1", "T", std::nullopt));
    ASSERT_TRUE(db::create_chat(*store, "c2", "agent:a_1:web", "W", std::nullopt));
    // "_" in the id is no wildcard: another agent's chat is never taken.
    ASSERT_TRUE(db::create_chat(*store, "c3", "agent:aX1:thread:c3", "X", std::nullopt));
    auto conn = db::get_conn(*store);
    ASSERT_TRUE(conn);
    // c3 has the latest time of the three, so if the underscore of a_1 matched any letter, the
    // chat of aX1 at 900 would beat c1 at 100.
    ASSERT_TRUE((*conn)->execute("UPDATE chats SET updated_at = 100 WHERE id = 'c1'", {}));
    ASSERT_TRUE((*conn)->execute("UPDATE chats SET updated_at = 50 WHERE id = 'c2'", {}));
    ASSERT_TRUE((*conn)->execute("UPDATE chats SET updated_at = 900 WHERE id = 'c3'", {}));
    EXPECT_EQ(resolve_agent_session_key(*store, "a_1"), "agent:a_1:thread:c1");
    // The newest message counts before the chat's own time.
    ASSERT_TRUE(db::create_chat_message(*store, "m1", "c2", "user", "hi", std::nullopt));
    ASSERT_TRUE((*conn)->execute("UPDATE chat_messages SET created_at = 200 WHERE id = 'm1'", {}));
    // c2 stood at 50 against 100 for c1; its message at 200 now puts it first.
    EXPECT_EQ(resolve_agent_session_key(*store, "a_1"), "agent:a_1:web");

    ASSERT_TRUE(db::create_companion_chat(*store, "comp", "companion-default"));
    // A NULL session name falls back to the chat id, but an empty one is returned as it stands.
    ASSERT_TRUE((*conn)->execute("UPDATE chats SET session_name = NULL WHERE id = 'comp'", {}));
    EXPECT_EQ(resolve_companion_session_key(*store), "comp");
    ASSERT_TRUE((*conn)->execute("UPDATE chats SET session_name = '' WHERE id = 'comp'", {}));
    EXPECT_EQ(resolve_companion_session_key(*store), "");
}

}  // namespace
}  // namespace orvo::server::test
