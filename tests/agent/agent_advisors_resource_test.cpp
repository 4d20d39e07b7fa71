// The advisors resource over a migrated SQLite file (its seeded advisors)
// and a scripted deliberation service.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/statement.h"
#include "db/store.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/advisor_deliberation.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

struct ScriptedAdvisors final : AdvisorDeliberation {
    std::expected<std::string, std::string> answer;
    std::expected<std::string, std::string> run_advisors(std::string_view, const core::CancellationToken&) const override {
        return answer;
    }
};

struct AdvisorsFixture : ::testing::Test {
    AdvisorsFixture() {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        store = *db::open_store((dir / "orvo.db").string());
    }
    ToolResult call(const AgentTool& tool, const char* input) { return tool.execute(ctx, json::parse(input)); }
    void sql(const char* text) {
        auto conn = store->get_conn();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute(text));
    }
    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    ToolContext ctx;
};

TEST_F(AdvisorsFixture, ListAndDeliberateFromTheRows) {
    const AgentTool tool(store, nullptr);
    sql("DELETE FROM advisors");
    EXPECT_EQ(call(tool, R"({"resource":"advisors","action":"list"})").content, "No advisors configured.");
    sql("INSERT INTO advisors (name, role, description, priority, enabled, memory_access, persona, timeout_seconds) "
        "VALUES ('skeptic', 'critic', 'Doubts', 10, 1, 0, 'a doubter', 30), ('quiet', '', '', 5, 0, 0, '', 30), "
        "('plain', '', '', 1, 1, 0, '', 30)");
    EXPECT_EQ(call(tool, R"({"resource":"advisors","action":"list"})").content,
              "3 advisors:\n- skeptic [enabled] \xE2\x80\x94 Doubts\n- quiet [disabled] \xE2\x80\x94 -\n- plain [enabled] "
              "\xE2\x80\x94 -");
    EXPECT_EQ(call(tool, R"({"action":"deliberate","task":"SQLite?"})").content,
              "Advisor deliberation for: SQLite?\n\n**skeptic** (critic): Consider this task from the perspective of a "
              "doubter.\n\n**plain** (advisor): Consider this task from the perspective of general advisor.\n\n"
              "Synthesize these perspectives to form your approach.");
    sql("UPDATE advisors SET enabled = 0");
    EXPECT_EQ(call(tool, R"({"action":"deliberate","task":"SQLite?"})").content,
              "No advisors configured. Proceeding with own judgment on: SQLite?");
    auto missing = call(tool, R"({"resource":"advisors","action":"deliberate","task":""})");
    EXPECT_TRUE(missing.is_error);
    EXPECT_TRUE(missing.content.starts_with("Missing required parameter 'task' for deliberate action."));
    EXPECT_EQ(call(tool, R"({"resource":"advisors","action":"vote"})").content,
              "Unknown advisors action: vote. Available: deliberate, list");
}

TEST_F(AdvisorsFixture, TheServiceAnswersWhenThereIsOne) {
    auto service = std::make_shared<ScriptedAdvisors>();
    const AgentTool tool(store, nullptr, nullptr, service);
    service->answer = "perspectives";
    EXPECT_EQ(call(tool, R"({"action":"deliberate","task":"t"})").content, "perspectives");
    service->answer = "";
    EXPECT_EQ(call(tool, R"({"action":"deliberate","task":"t"})").content,
              "No advisors configured. Proceeding with own judgment on: t");
    service->answer = std::unexpected(std::string("model down"));
    auto failed = call(tool, R"({"action":"deliberate","task":"t"})");
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.content, "Advisor deliberation failed: model down");
}

}  // namespace
}  // namespace orvo::tools
