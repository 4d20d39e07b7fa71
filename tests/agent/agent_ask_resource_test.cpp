#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/run_events.h"
#include "support/eventually.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/ask_user.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kHitl =
    "Asking the user is only available in direct chat (HITL). This is an automated, workflow, or channel run — make "
    "a reasonable decision and proceed, and tell the user what you assumed.";

struct AskFixture : ::testing::Test {
    AskFixture() {
        ctx.session_key = "agent:a1:web";
        ctx.pending_asks = table;
        ctx.ask_announcer = [this](const std::string& id, const std::string& prompt, json widgets) {
            std::lock_guard lk(mu);
            asked.push_back({{"request_id", id}, {"prompt", prompt}, {"widgets", std::move(widgets)}});
            return true;
        };
    }
    // Runs the call while a client answers its question with `reply`.
    std::pair<ToolResult, json> ask(const std::string& input, const std::string& reply) {
        ToolResult r;
        std::thread t([&] { r = tool.execute(ctx, json::parse(input)); });
        json q;
        if (orvo::test::eventually([&] {
                std::lock_guard lk(mu);
                return !asked.empty();
            })) {
            std::lock_guard lk(mu);
            q = asked.back();
            asked.clear();
            std::lock_guard tl(table->mu);
            auto node = table->value.extract(q["request_id"].get<std::string>());
            if (!node.empty()) node.mapped().send(reply);
        }
        t.join();
        return {r, q};
    }
    std::size_t sent() {
        std::lock_guard lk(mu);
        return asked.size();
    }

    std::mutex mu;
    std::vector<json> asked;
    std::shared_ptr<PendingAsks> table = std::make_shared<PendingAsks>();
    AgentTool tool{nullptr, nullptr};
    ToolContext ctx;
};

TEST_F(AskFixture, WidgetOfEachAction) {
    struct Case {
        std::string input;
        json options;
        bool multi;
    };
    const std::vector<Case> cases = {
        {R"({"resource":"ask","action":"confirm","text":"Go?"})", json::array({"Yes", "No"}), false},
        {R"({"resource":"ask","action":"confirm","text":"Go?","options":[]})", json::array({"Yes", "No"}), false},
        {R"({"resource":"ask","action":"confirm","text":"Go?","options":"a"})", json::array({"Yes", "No"}), false},
        {R"({"resource":"ask","action":"confirm","text":"Go?","options":["Delete","Keep"],"multi_select":true})",
         json::array({"Delete", "Keep"}), false},
        {R"({"resource":"ask","action":"select","text":"Pick","options":["r","b"],"multi_select":"true"})",
         json::array({"r", "b"}), false},
        {R"({"resource":"ask","action":"select","text":"Pick","options":["r","b"],"multi_select":true})",
         json::array({"r", "b"}), true},
        {R"({"action":"prompt","text":"Name?","options":7})", json(7), false},
        {R"({"action":"prompt","text":"Name?"})", json::array(), false},
    };
    for (const auto& c : cases) {
        auto [r, q] = ask(c.input, "Yes");
        EXPECT_FALSE(r.is_error) << c.input;
        EXPECT_EQ(r.content, R"({"response":"Yes"})") << c.input;
        EXPECT_EQ(q["widgets"], json::array({json{{"type", "options"}, {"multiSelect", c.multi}, {"options", c.options}}}))
            << c.input;
        EXPECT_EQ(q["request_id"].get<std::string>().size(), 36u);
    }
    EXPECT_EQ(table->value.size(), 0u);
}

TEST_F(AskFixture, AnswersSkipAndNoUser) {
    auto [skipped, q] = ask(R"({"resource":"ask","action":"confirm","text":"Go?"})", "__skip__");
    EXPECT_FALSE(skipped.is_error);
    EXPECT_EQ(skipped.content,
              "The user skipped this question. Make a reasonable assumption and carry on, but tell the user what "
              "assumption you made.");
    EXPECT_EQ(q["prompt"], "Go?");
    auto [quoted, q2] = ask(R"({"resource":"ask","action":"prompt","text":"?"})", "say \"hi\"");
    EXPECT_EQ(quoted.content, R"({"response":"say \"hi\""})");
    // A run without an event stream: nobody can answer.
    ctx.ask_announcer = nullptr;
    auto none = tool.execute(ctx, json::parse(R"({"resource":"ask","action":"prompt","text":"?"})"));
    EXPECT_TRUE(none.is_error);
    EXPECT_TRUE(none.content.starts_with("Ask prompt not supported in this context — no UI is connected."));
}

TEST_F(AskFixture, RefusalsSendNothing) {
    EXPECT_EQ(tool.execute(ctx, json::parse(R"({"resource":"ask","action":"shout","text":"x"})")).content,
              "Unknown ask action: shout. Available: prompt, confirm, select");
    auto empty = tool.execute(ctx, json::parse(R"({"resource":"ask","action":"prompt","text":""})"));
    EXPECT_TRUE(empty.is_error);
    EXPECT_EQ(empty.content,
              "Missing required parameter 'text' for prompt action.\nExample: agent(resource: \"ask\", action: "
              "\"prompt\", text: \"What would you like to do?\")");
    // A workflow run is unattended: the refusal, and no question leaves.
    ctx.unattended = true;
    ctx.origin = Origin::Workflow;
    auto wf = tool.execute(ctx, json::parse(R"({"resource":"ask","action":"confirm","text":"Go?"})"));
    EXPECT_TRUE(wf.is_error);
    EXPECT_EQ(wf.content, kHitl);
    // An unknown action is named before the run's kind is looked at.
    EXPECT_TRUE(tool.execute(ctx, json::parse(R"({"resource":"ask","action":"x"})")).content.starts_with("Unknown"));
    ctx.unattended = false;
    ctx.pending_asks = nullptr;
    EXPECT_EQ(tool.execute(ctx, json::parse(R"({"resource":"ask","action":"confirm","text":"Go?"})")).content, kHitl);
    EXPECT_EQ(sent(), 0u);
}

TEST(AgentToolTimeouts, AskTenMinutesWorkOneHour) {
    using namespace std::chrono_literals;
    const AgentTool tool(nullptr, nullptr);
    EXPECT_EQ(tool.timeout_for(json::parse(R"({"resource":"ask","action":"confirm"})")), 10min);
    EXPECT_EQ(tool.timeout_for(json::parse(R"({"action":"confirm"})")), 10min);
    EXPECT_EQ(tool.timeout_for(json::parse(R"({"action":"delegate","name":"x"})")), 1h);
    EXPECT_EQ(tool.timeout_for(json::parse(R"({"action":"spawn","prompt":"x"})")), 1h);
    EXPECT_EQ(tool.timeout_for(json::parse(R"({"action":"spawn","prompt":"x","wait":false})")), std::nullopt);
    EXPECT_EQ(tool.timeout_for(json::parse(R"({"resource":"memory","action":"store"})")), std::nullopt);
}

}  // namespace
}  // namespace orvo::tools
