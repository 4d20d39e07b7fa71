// The `agent` tool's memory resource over a migrated SQLite file with the
// agent area's memory checks: facts of one owner, the scopes a recall may
// read, the text search and the namespace prefixes taken as plain text,
// and credential-shaped values sent to the keyring (an in-memory one, and
// gnome-keyring's Secret Service on a private bus).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/memory_queries.h"
#include "db/store.h"
#include "platform/keyring.h"
#include "server/agents/agent_memory_services.h"
#include "support/migrated_db.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/tool_context.h"

namespace orvo::server {
namespace {

using nlohmann::json;

constexpr const char* kAwsKey = "AKIAIOSFODNN7EXAMPLE";

struct MemoryResource : ::testing::Test {
    MemoryResource() {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        store = *db::open_store((dir / "orvo.db").string());
        tool = make_tool(ring);
        ctx.user_id = "u1";
        ctx.memory_owner_id = "u1:agent:a1";
    }
    std::shared_ptr<tools::AgentTool> make_tool(std::shared_ptr<platform::Keyring> keyring) {
        auto t = std::make_shared<tools::AgentTool>(store, nullptr);
        t->set_links({std::nullopt, nullptr, nullptr, std::make_shared<AgentMemoryServices>(nullptr, nullptr),
                      std::move(keyring)});
        return t;
    }
    tools::ToolResult call(const json& input) { return tool->execute(ctx, input); }
    tools::ToolResult memory(json input) {
        input["resource"] = "memory";
        return call(input);
    }
    void put(const std::string& ns, const std::string& key, const std::string& value, const std::string& owner) {
        ASSERT_TRUE(db::upsert_memory(*store, ns, key, value, std::nullopt, std::nullopt, owner));
    }

    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<platform::MemoryKeyring> ring = std::make_shared<platform::MemoryKeyring>();
    std::shared_ptr<tools::AgentTool> tool;
    tools::ToolContext ctx;
};

TEST_F(MemoryResource, StoreRecallAndTheGuard) {
    auto r = memory({{"action", "store"}, {"key", "user/name"}, {"value", "Alice"}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "Stored memory: [tacit/general] user/name = Alice");
    EXPECT_EQ(memory({{"action", "recall"}, {"key", "user/name"}}).content, "[tacit/general] user/name: Alice");
    auto row = *db::get_memory_by_key(*store, "tacit/general", "user/name", "u1:agent:a1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->access_count, 1);

    r = memory({{"action", "save"}, {"key", "answer"}, {"value", "42"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Memory store rejected (bare-number): this value is not a durable fact"))
        << r.content;
    EXPECT_FALSE(*db::get_memory_by_key(*store, "tacit/general", "answer", "u1:agent:a1"));

    // Layers, a declared topic and a given namespace.
    ctx.memory_topics = {"recipes"};
    for (const auto& [layer, ns] : std::vector<std::pair<std::string, std::string>>{
             {"entity", "entity/default"}, {"project", "project"}, {"recipes", "recipes"}, {"tacit", "tacit/general"}})
        EXPECT_EQ(memory({{"action", "store"}, {"key", "k-" + layer}, {"value", "A fact about " + layer}, {"layer", layer}})
                      .content,
                  "Stored memory: [" + ns + "] k-" + layer + " = A fact about " + layer);
    EXPECT_EQ(memory({{"action", "store"}, {"key", "k"}, {"value", "A fact"}, {"layer", "entity"}, {"namespace", "own"}})
                  .content,
              "Stored memory: [own] k = A fact");

    ctx.missing_context = true;
    for (const char* action : {"store", "save", "delete", "clear"})
        EXPECT_TRUE(memory({{"action", action}, {"key", "k"}, {"value", "v"}, {"namespace", "own"}})
                        .content.starts_with("Memory writes are disabled for this run"))
            << action;
    EXPECT_EQ(memory({{"action", "recall"}, {"key", "k"}, {"namespace", "own"}}).content, "[own] k: A fact");
}

TEST_F(MemoryResource, RecallReadsTheOwnersScopesOnly) {
    // An unrelated owner's row stored first, then the user's own.
    put("tacit/general", "tz", "Lisbon (other)", "u2");
    put("tacit/general", "tz", "Berlin", "u1");
    put("prefs", "drink", "Tea", "u1:agent:a1:ctx:c9");
    put("prefs", "food", "Soup", "u3");
    EXPECT_EQ(memory({{"action", "recall"}, {"key", "tz"}}).content, "[tacit/general] tz: Berlin");
    EXPECT_EQ((*db::get_memory_by_key(*store, "tacit/general", "tz", "u1"))->access_count, 1);
    // A narrower scope than the owner's is not its to read, nor another owner's.
    EXPECT_EQ(memory({{"action", "recall"}, {"key", "drink"}, {"namespace", "prefs"}}).content,
              "No memory found for key: drink");
    EXPECT_EQ(memory({{"action", "recall"}, {"key", "food"}}).content, "No memory found for key: food");
    // Another namespace of a readable scope answers in its own namespace.
    put("people", "boss", "Dana", "u1");
    EXPECT_EQ(memory({{"action", "recall"}, {"key", "boss"}}).content, "[people] boss: Dana");
}

TEST_F(MemoryResource, SearchListAndClearTakeTheirTextLiterally) {
    put("tacit/general", "discount", "100% off on Mondays", "u1:agent:a1");
    put("tacit/general", "plain", "one hundred off", "u1:agent:a1");
    put("tacit/preferences", "x_y", "snake", "u1:agent:a1");
    put("tacit/general", "other", "100% theirs", "u2");
    EXPECT_EQ(memory({{"action", "search"}, {"query", "%"}}).content,
              "Found 1 memories:\n- [tacit/general] discount: 100% off on Mondays");
    EXPECT_EQ(memory({{"action", "search"}, {"query", "X_Y"}}).content,
              "Found 1 memories:\n- [tacit/preferences] x_y: snake");
    EXPECT_EQ(memory({{"action", "search"}, {"query", "zebra"}}).content, "No memories found matching: zebra");
    EXPECT_TRUE(memory({{"action", "list"}}).content.starts_with("3 memories:\n"));
    EXPECT_EQ(memory({{"action", "list"}, {"limit", 2.5}}).content.substr(0, 12), "3 memories:\n");
    put("%", "wild", "card", "u1:agent:a1");

    EXPECT_EQ(memory({{"action", "clear"}, {"namespace", "%"}}).content, "Cleared 1 memories in namespace: %");
    EXPECT_EQ(memory({{"action", "clear"}, {"namespace", "tacit/"}}).content, "Cleared 3 memories in namespace: tacit/");
    EXPECT_TRUE(*db::get_memory_by_key(*store, "tacit/general", "other", "u2"));
    EXPECT_EQ(memory({{"action", "list"}}).content, "No memories stored.");
    EXPECT_EQ(memory({{"action", "delete"}, {"key", "discount"}}).content, "No memory found with key: discount");
}

TEST_F(MemoryResource, RefusalsOfTheInput) {
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"action", "store"}, {"key", "k"}, {"value", ""}},
         "Missing required parameter 'key and value' for store action.\nExample: agent(resource: \"memory\", action: "
         "\"store\", key: \"user/name\", value: \"Alice\")"},
        {{{"action", "recall"}, {"key", 7}},
         "Missing required parameter 'key' for recall action.\nExample: agent(resource: \"memory\", action: "
         "\"recall\", key: \"user/name\")"},
        {{{"action", "clear"}},
         "Missing required parameter 'namespace' for clear action.\nExample: agent(resource: \"memory\", action: "
         "\"clear\", namespace: \"tacit/general\")"},
        {{{"action", "forget"}}, "Unknown memory action: forget. Available: store, recall, search, list, delete, clear"},
    };
    for (const auto& [input, text] : cases) {
        auto r = memory(input);
        EXPECT_TRUE(r.is_error) << input.dump();
        EXPECT_EQ(r.content, text) << input.dump();
    }
}

TEST_F(MemoryResource, ACredentialGoesToTheKeyringOrNowhere) {
    ring->fail_write("the keyring is locked");
    auto r = memory({{"action", "store"}, {"key", "aws"}, {"value", kAwsKey}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Memory store refused: the value is credential-shaped (")) << r.content;
    EXPECT_NE(r.content.find("OS keychain write failed (the keyring is locked)"), std::string::npos) << r.content;
    EXPECT_EQ(*db::count_memories(*store), 0);

    ring->fail_write(std::nullopt);
    r = memory({{"action", "store"}, {"key", "aws"}, {"value", kAwsKey}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(r.content.starts_with("Stored memory: [tacit/general] aws = (stored in system keychain: orvo-memory/aws). "
                                      "The value was credential-shaped ("))
        << r.content;
    EXPECT_EQ(ring->stored("orvo-memory", "aws"), kAwsKey);
    EXPECT_EQ((*db::get_memory_by_key(*store, "tacit/general", "aws", "u1:agent:a1"))->value,
              "(stored in system keychain: orvo-memory/aws)");
}

// libsecret keeps the first session bus of a process: the store runs in a
// child process of its own (a death test's re-run of this program).
TEST_F(MemoryResource, ACredentialOnARealSecretService) {
    if (auto why = orvo::test::PrivateBus::missing({"gnome-keyring-daemon", "secret-tool"})) GTEST_SKIP() << *why;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The bus and its keyring daemon end before the child exits, so that
    // nothing of them holds the test's pipe.
    const auto stored = [this]() -> int {
        orvo::test::PrivateBus bus;
        if (!bus.start_secret_service()) return 2;
        tool = make_tool(platform::secret_service_keyring());
        auto r = memory({{"action", "store"}, {"key", "aws"}, {"value", kAwsKey}});
        if (r.is_error) return 3;
        if (orvo::test::command_output("secret-tool lookup service orvo-memory account aws") != kAwsKey) return 4;
        auto row = db::get_memory_by_key(*store, "tacit/general", "aws", "u1:agent:a1");
        return row && *row && (*row)->value == "(stored in system keychain: orvo-memory/aws)" ? 0 : 5;
    };
    // _Exit: the child ends without tearing down what the test built, so
    // nothing of it is reported as left behind; it removes its own copy of
    // the fixture's folder first, which nothing else would.
    const auto end_child = [this](int rc) {
        std::error_code ec;
        std::filesystem::remove_all(dir.path(), ec);
        std::_Exit(rc);
    };
    EXPECT_EXIT(end_child(stored()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvo::server
