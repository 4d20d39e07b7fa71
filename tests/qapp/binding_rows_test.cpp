// What a binding becomes outside its definition: its row's trigger fields,
// the qualified name of its event and its workflow definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_record.h"
#include "qapp/agent/agent_config.h"
#include "qapp/agent/binding_rows.h"
#include "qapp/agent/binding_workflow.h"
#include "workflow/definition.h"

namespace orvo::qapp::agent {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed read is
// recorded and an empty binding returned, so the error is never dereferenced as a value.
WorkflowBinding binding(std::string_view text) {
    auto b = core::read_json<WorkflowBinding>(text);
    EXPECT_TRUE(b) << b.error().text();
    return b ? *b : WorkflowBinding{};
}

// Simple triggers become plain text: a heartbeat joins interval and window with "|", an event
// joins its sources with ",". Watch and folder become JSON with sorted keys and defaults written
// out, such as restart_delay_secs 5 or debounce_secs 2, while an absent event name is left out. A
// manual trigger has an empty config.
TEST(TriggerRowFields, EncodesEachKind) {
    struct Row {
        std::string trigger;
        TriggerRowFields fields;
    };
    for (const auto& row : std::vector<Row>{
             {R"({"type":"schedule","cron":"0 9 * * MON-FRI"})", {"schedule", "0 9 * * MON-FRI"}},
             {R"({"type":"heartbeat","interval":"30m"})", {"heartbeat", "30m"}},
             {R"({"type":"heartbeat","interval":"30m","window":"09:00-17:00"})", {"heartbeat", "30m|09:00-17:00"}},
             {R"({"type":"event","sources":["a.*","b"]})", {"event", "a.*,b"}},
             {R"({"type":"watch","plugin":"mail"})",
              {"watch", R"({"command":"","plugin":"mail","restart_delay_secs":5})"}},
             {R"({"type":"watch","plugin":"mail","command":"w","event":"new","restart_delay_secs":1})",
              {"watch", R"({"command":"w","event":"new","plugin":"mail","restart_delay_secs":1})"}},
             {R"({"type":"folder","path":"/in","extensions":["pdf"]})",
              {"folder", R"({"debounce_secs":2,"extensions":["pdf"],"path":"/in","recursive":true})"}},
             {R"({"type":"manual"})", {"manual", ""}},
         }) {
        auto t = core::read_json<AgentTrigger>(row.trigger);
        ASSERT_TRUE(t) << row.trigger;
        EXPECT_EQ(trigger_row_fields(*t), row.fields) << row.trigger;
    }
}

// Spaces in the agent name become hyphens, and lower-casing reaches beyond ASCII, as É to é shows.
// Without an emit there is no name at all.
TEST(QualifiedEmitName, LowerCasesTheAgentNameAndJoinsTheEmit) {
    EXPECT_EQ(qualified_emit_name("Night Owl", "report_ready"), "night-owl.report_ready");
    EXPECT_EQ(qualified_emit_name("ÉTÉ Bot", "x"), "été-bot.x");
    EXPECT_EQ(qualified_emit_name("Night Owl", std::nullopt), std::nullopt);
}

TEST(BindingToWorkflowJson, DailyGolden) {
    // The activity gives only an id, so the golden text pins each default, among them retry 1 and
    // a token budget of 4096. Keys are sorted at every level, and the second argument serves as
    // both id and name.
    const auto text = binding_to_workflow_json(binding(R"({"trigger":{"type":"manual"},"activities":[{"id":"a"}]})"),
                                               "daily");
    EXPECT_EQ(text,
              R"({"activities":[{"cmds":[],"id":"a","intent":"","mcps":[],"model":"","on_error":{"fallback":"notify_owner","retry":1},)"
              R"("skills":[],"steps":[],"token_budget":{"max":4096},"type":""}],"budget":{"cost_estimate":"","total_per_run":0},)"
              R"("connections":[],"dependencies":{"skills":[],"workflows":[]},"id":"daily","inputs":{},"name":"daily","version":"1.0"})");
    // The engine reads it; only its check that an agent activity has an
    // intent or steps refuses it.
    EXPECT_EQ(workflow::parse_workflow_definition(text).error().message(), "activity 'a' requires an intent or steps");
    // Adding an intent is enough for the engine to accept the same binding, and the default token
    // budget comes through its parser unchanged.
    const auto runnable = binding_to_workflow_json(
        binding(R"({"trigger":{"type":"manual"},"activities":[{"id":"a","intent":"sum up"}]})"), "daily");
    auto def = workflow::parse_workflow_definition(runnable);
    ASSERT_TRUE(def) << def.error().message();
    EXPECT_EQ(def->id, "daily");
    EXPECT_EQ(def->activities.at(0).token_budget.max, 4096u);
}

TEST(BindingToWorkflowJson, CopiesGraphInputsAndBudget) {
    // Inputs are written out of key order and with mixed value types on purpose, and the fallback
    // is capitalised, so that sorting, wrapping and lower-casing all show in the output.
    const auto b = binding(R"({"trigger":{"type":"event","sources":["x"]},"description":"d","emit":"e",
        "inputs":{"z":5,"a":null,"m":{"k":[1]}},
        "activities":[{"id":"a","type":"condition","label":"Check","params":{},"intent":"i",
                       "branches":[{"label":"True","nextId":"b"},{"label":"False"}],"on_error":{"fallback":"Skip","retry":2}},
                      {"id":"b","intent":"go"}],
        "connections":[{"from":"__trigger__","to":"a"},{"from":"a","to":"b","label":"True"}],
        "budget":{"total_per_run":9000,"cost_estimate":"$0.02"}})");
    const auto text = binding_to_workflow_json(b, "w");
    // Each input value becomes the default of a declaration whose type is "string" whatever the
    // value is: 5 stays a number, null stays null and the object stays nested.
    EXPECT_NE(text.find(R"("inputs":{"a":{"default":null,"type":"string"},"m":{"default":{"k":[1]},"type":"string"},"z":{"default":5,"type":"string"}})"),
              std::string::npos)
        << text;
    // Branches keep their order, and the second one, which has no nextId, gets no such key.
    EXPECT_NE(text.find(R"("branches":[{"label":"True","nextId":"b"},{"label":"False"}])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("label":"Check")"), std::string::npos) << text;
    // An empty params object that was given is still written; the last check covers the activity
    // that gave none.
    EXPECT_NE(text.find(R"("params":{})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("on_error":{"fallback":"skip","retry":2})"), std::string::npos) << text;
    // The label appears only on the connection that has one, sorted between from and to.
    EXPECT_NE(text.find(R"("connections":[{"from":"__trigger__","to":"a"},{"from":"a","label":"True","to":"b"}])"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("budget":{"cost_estimate":"$0.02","total_per_run":9000})"), std::string::npos) << text;
    // The trigger, description and emit leave no trace.
    auto other = b;
    // Changes the three fields together on a copy; identical text shows that none of them feeds
    // the workflow.
    other.trigger = ManualTrigger{};
    other.description = "other";
    other.emit.reset();
    EXPECT_EQ(binding_to_workflow_json(other, "w"), text);
    // Searching from b's id skips the params of activity a. Sorted keys put params after id, so
    // one belonging to b would be found here.
    EXPECT_EQ(text.find(R"("params")", text.find(R"("id":"b")")), std::string::npos) << text;
}

}  // namespace
}  // namespace orvo::qapp::agent
