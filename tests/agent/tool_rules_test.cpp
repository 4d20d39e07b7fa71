// The tool pass follows the rules a tool carries (call keys, approvals,
// what a result means), whatever the tool's name.
#include <mutex>

#include "tool_pass_support.h"

namespace orvo::agent {
namespace {

using namespace test;

// The rules of a tool no part of the run loop knows; records what the pass
// asked of them.
class LedgerRules final : public tools::CallRules {
public:
    std::optional<std::string> read_path(const json& input) const override { return tools::input_text(input, "book"); }
    std::optional<std::string> reference_key(const json& input) const override {
        if (tools::input_text(input, "action") != "manual") return std::nullopt;
        return "ledger:" + tools::input_text(input, "topic").value_or("all");
    }
    tools::ApprovalRule approval(const tools::ToolContext&, const json& input) const override {
        tools::ApprovalRule rule;
        rule.capability = false;
        if (tools::input_text(input, "action") != "pay") return rule;
        tools::OperationApproval a;
        a.operation = "ledger.payment.apply";  // critical: asks without a policy
        a.full_access_passes = full_access_passes;
        a.gate = "ledger";
        a.blocked = "Payments are blocked.";
        a.nobody = "Nobody can approve a payment now.";
        a.declined = "The payment was declined.";
        rule.operation = a;
        return rule;
    }
    tools::CallEffects after_result(const json& input, std::string_view content, bool is_error) const override {
        std::lock_guard lk(mu);
        seen.emplace_back(tools::input_text(input, "action").value_or(""), std::string(content), is_error);
        return {};
    }

    bool full_access_passes = false;
    mutable std::mutex mu;
    mutable std::vector<std::tuple<std::string, std::string, bool>> seen;
};

TEST(ToolRules, TheGenericPassFollowsTheRulesOfAToolItHasNeverHeardOf) {
    PassFixture f;
    f.services.pending_approvals = nullptr;
    const std::string manual = "Post entries with ledger(action: \"post\"). " + std::string(80, '.');
    auto ledger = f.add_tool("ledger", [&](const tools::ToolContext&, const json& in) {
        const std::string action = in.value("action", "");
        if (action == "manual") return tools::tool_result_ok(manual);
        return tools::tool_result_ok("balance 10");
    });
    auto rules = std::make_shared<LedgerRules>();
    ledger->rules = rules;
    f.provider->push(calls({call("r1", "ledger", {{"action", "read"}, {"book", "2026"}}),
                            call("p1", "ledger", {{"action", "pay"}, {"amount", 5}})}));
    f.provider->push(calls({call("r2", "ledger", {{"action", "read"}, {"book", "2026"}, {"page", 2}}),
                            call("m1", "ledger", {{"action", "manual"}, {"topic", "posting"}})}));
    f.provider->push(Script::text({"done"}));
    const auto results = of_kind<ToolResult>(f.run(f.request()));

    // The approval the tool asked for: nobody could answer, so it never ran.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1].tool_id, "p1");
    EXPECT_TRUE(results[1].is_error);
    EXPECT_EQ(results[1].content, "Nobody can approve a payment now.");
    EXPECT_EQ(ledger->runs.load(), 3);

    // The second read of the same book is noted as such.
    const auto stored = f.tool_results();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0][0]["content"], "balance 10");
    EXPECT_EQ(stored[2][0]["content"], "balance 10\n\n(Note: this file was already read earlier in this session)");

    // The documentation result reaches the next request under the tool's key.
    const auto sent = f.provider->requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[2].system.find("[ledger:posting]\n" + manual), std::string::npos) << sent[2].system;

    // Every call's result, the refused one too, went through the tool's hook.
    std::lock_guard lk(rules->mu);
    ASSERT_EQ(rules->seen.size(), 4u);
    EXPECT_EQ(rules->seen[0], std::make_tuple(std::string("read"), std::string("balance 10"), false));
    EXPECT_EQ(rules->seen[1],
              std::make_tuple(std::string("pay"), std::string("Nobody can approve a payment now."), true));
    EXPECT_EQ(std::get<0>(rules->seen[3]), "manual");
}

// An operation the tool lets full access pass: such a run does not ask, and
// one without full access still does.
TEST(ToolRules, FullAccessPassesAnOperationThatSaysSo) {
    for (const bool full : {true, false}) {
        PassFixture f;
        f.services.pending_approvals = nullptr;
        auto ledger = f.add_tool("ledger", [&](const tools::ToolContext&, const json&) {
            return tools::tool_result_ok("paid");
        });
        auto rules = std::make_shared<LedgerRules>();
        rules->full_access_passes = true;
        ledger->rules = rules;
        f.provider->push(calls({call("p1", "ledger", {{"action", "pay"}, {"amount", 5}})}));
        f.provider->push(Script::text({"done"}));
        auto request = f.request();
        request.full_access = full;
        const auto results = of_kind<ToolResult>(f.run(request));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].content, full ? "paid" : "Nobody can approve a payment now.") << full;
        EXPECT_EQ(ledger->runs.load(), full ? 1 : 0);
    }
}

}  // namespace
}  // namespace orvo::agent
