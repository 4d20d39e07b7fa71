// The sections of an agent's system prompt that its stored definition
// declares, read by the one definition reader: workflows in name order with
// their trigger texts, skills and custom tools; bindings the reader drops
// are left out alone, a definition it refuses gives none.
#include <gtest/gtest.h>

#include <string>

#include "agent/definitions/agent_sections.h"
#include "qapp/agent/agent_config.h"

namespace orvo::agent {
namespace {

// Checks how a JSON definition becomes prompt text, comparing whole strings so that headings,
// counts and blank lines are fixed too. Two calls are exercised: read_agent_prompt_definition
// gives an optional structure, and agent_sections gives the finished text. The trigger cases also
// send the same JSON through parse_agent_config and prompt_definition, and both routes must agree.
// The remaining tests separate a fault that drops one workflow from a fault that refuses the whole
// definition.
constexpr const char* workflows_tail =
    "\n\nUse work(resource: \"<name>\", action: \"run\") to trigger a workflow manually. Use work(resource: "
    "\"<name>\", action: \"status\") to check its last run.";

// The JSON names zeta before alpha while the expected text has alpha first, so the order comes
// from the names and not from the input. The tool's method and path are given but must not show up
// in the text.
TEST(AgentSections, WorkflowsSkillsAndToolsInTheirOrder) {
    const std::string def = R"({
        "workflows": {
            "zeta": {"trigger": {"type": "manual"}, "activities": [{"id": "a"}, {"id": "b"}]},
            "alpha": {"description": "Morning brief", "trigger": {"type": "schedule", "cron": "0 9 * * *"}}
        },
        "skills": ["acme/research", "notes"],
        "tools": [{"name": "lookup", "description": "Finds a record", "method": "GET", "path": "/lookup"}]
    })";
    // The bytes E2 80 94 are an em dash in UTF-8; the space after them ends the hex escape. alpha
    // has no activities member and counts as 0. The tail is wrapped in std::string because two
    // plain character pointers cannot be added.
    EXPECT_EQ(agent_sections(def),
              "## Your Workflows (2)\n\n"
              "- **alpha** \xE2\x80\x94 Morning brief [schedule: 0 9 * * *] (0 activities)\n"
              "- **zeta** [manual] (2 activities)" +
                  std::string(workflows_tail) +
                  "\n\n## Your Skills (2)\n\n- acme/research\n- notes\n\nThese skills are part of your "
                  "configuration. Use skill(action: \"discover\", query: \"...\") or plugin(action: \"skills\") to "
                  "explore their capabilities."
                  "\n\n## Your Custom Tools (1)\n\n- **lookup** \xE2\x80\x94 Finds a record");
}

TEST(AgentSections, OneSectionHasNoSeparators) {
    // Without a description the dash goes as well, leaving the name followed directly by the
    // trigger in brackets.
    EXPECT_EQ(agent_sections(R"({"workflows": {"w": {"trigger": {"type": "manual"}}}})"),
              "## Your Workflows (1)\n\n- **w** [manual] (0 activities)" + std::string(workflows_tail));
    // The hint about running workflows belongs to the workflows section, so a definition with
    // tools alone must not carry it.
    EXPECT_EQ(agent_sections(R"({"tools": [{"name": "t", "description": "d", "method": "POST", "path": "/t"}]})"),
              "## Your Custom Tools (1)\n\n- **t** \xE2\x80\x94 d");
}

TEST(AgentSections, TriggerTexts) {
    struct Case {
        const char* trigger;
        const char* text;  // nullptr: the binding is left out
    };
    // A schedule text wins over cron, and a null schedule without cron leaves nothing after the
    // colon. A null window counts as absent, while a null interval makes the heartbeat unreadable.
    // The type is matched by exact case, and fields of another type are ignored, as cron is on a
    // manual trigger.
    const Case cases[] = {
        {R"({"type": "schedule", "cron": "0 9 * * MON-FRI"})", "schedule: 0 9 * * MON-FRI"},
        {R"({"cron": "0 9 * * *", "schedule": "weekdays at nine", "type": "schedule"})", "schedule: weekdays at nine"},
        {R"({"type": "schedule", "schedule": null})", "schedule: "},
        {R"({"type": "heartbeat", "interval": "30m", "window": "09:00-17:00"})",
         "heartbeat: every 30m within 09:00-17:00"},
        {R"({"type": "heartbeat", "interval": "1h30m", "window": null})", "heartbeat: every 1h30m"},
        {R"({"type": "event", "sources": ["account.connected", "mail.*"]})", "event: account.connected, mail.*"},
        {R"({"type": "watch", "plugin": "mail", "event": "inbox"})", "watch: mail.inbox"},
        {R"({"type": "watch", "plugin": "mail", "restart_delay_secs": 0})", "watch: mail"},
        {R"({"type": "folder", "path": "/tmp/in", "extensions": ["pdf"], "recursive": false})", "folder: /tmp/in"},
        {R"({"type": "manual", "cron": "ignored"})", "manual"},
        // Triggers that do not read.
        {R"({"type": "Manual"})", nullptr},
        {R"({"type": 5})", nullptr},
        {R"({})", nullptr},
        {R"("manual")", nullptr},
        {R"({"type": "heartbeat"})", nullptr},
        {R"({"type": "heartbeat", "interval": null})", nullptr},
        {R"({"type": "event", "sources": "account.connected"})", nullptr},
        {R"({"type": "watch", "command": "watch"})", nullptr},
        {R"({"type": "watch", "plugin": "mail", "restart_delay_secs": -1})", nullptr},
        {R"({"type": "watch", "plugin": "mail", "restart_delay_secs": 2.5})", nullptr},
        {R"({"type": "folder", "path": "/tmp", "recursive": "false"})", nullptr},
        {R"({"type": "folder"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        // The trigger is pasted in as raw JSON, and the three closing braces end w, workflows and
        // the definition. The binding named bad has a number for a trigger, so it must drop out in
        // each case without taking w along.
        const std::string def =
            std::string(R"({"workflows": {"bad": {"trigger": 1}, "w": {"trigger": )") + c.trigger + "}}}";
        auto read = read_agent_prompt_definition(def);
        // The definition must read even where the trigger does not: here a fault costs the binding
        // alone.
        ASSERT_TRUE(read);
        auto config = qapp::agent::parse_agent_config(def);
        ASSERT_TRUE(config);
        // Keeps the direct reader and the route through the full configuration from drifting
        // apart, for dropped bindings as well as kept ones.
        EXPECT_EQ(prompt_definition(*config), *read);
        if (!c.text) {
            EXPECT_TRUE(read->workflows.empty());
            continue;
        }
        // Has to be an ASSERT, since the next line indexes the first element.
        ASSERT_EQ(read->workflows.size(), 1u);
        EXPECT_EQ(read->workflows[0].trigger, c.text);
    }
}

TEST(AgentSections, BadBindingsAloneAreLeftOut) {
    // Only f survives. Null is refused for description in a but accepted for emit in f; b gives
    // activities as an object, c is an array instead of an object, d lacks a trigger and e has a
    // number for emit.
    const std::string def = R"({"workflows": {
        "a": {"trigger": {"type": "manual"}, "description": null},
        "b": {"trigger": {"type": "manual"}, "activities": {}},
        "c": ["manual"],
        "d": {"description": "no trigger"},
        "e": {"trigger": {"type": "manual"}, "emit": 3},
        "f": {"trigger": {"type": "manual"}, "emit": null, "inputs": {"k": 1}, "connections": []}
    }})";
    auto read = read_agent_prompt_definition(def);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->workflows.size(), 1u);
    EXPECT_EQ(read->workflows[0].name, "f");
}

TEST(AgentSections, DefinitionsThatDoNotReadGiveNone) {
    // The last entry is an ordinary literal, not a raw one, so that \xFF becomes a single byte
    // that is not valid UTF-8.
    for (const char* def : {"", "not json", "null", R"({"skills": "notes"})", R"({"skills": [1]})",
                            R"({"tools": {}})", R"({"tools": [{"name": "t", "description": "d"}]})",
                            R"({"tools": [{"name": "t", "method": "GET"}]})",
                            R"({"tools": [{"name": "t", "description": "d", "method": "POST"}]})",
                            // An event trigger without sources fails the whole definition.
                            R"({"workflows": {"w": {"trigger": {"type": "event"}}}})",
                            R"({"workflows": {"w": {"trigger": {"type": "event", "sources": []}}}})",
                            "{\"skills\": [\"\xFF\"]}"}) {
        SCOPED_TRACE(def);
        // agent_sections returns the same empty text for a refused definition and for one with
        // nothing to show; only the optional tells them apart.
        EXPECT_FALSE(read_agent_prompt_definition(def));
        EXPECT_EQ(agent_sections(def), "");
    }
    // An empty definition (also in the array form of its fields), or one
    // whose workflows member is no object, has a configuration with nothing
    // to show.
    for (const char* def : {"{}", "[]", R"({"workflows": []})", R"({"workflows": {}, "skills": [], "tools": []})"}) {
        SCOPED_TRACE(def);
        auto read = read_agent_prompt_definition(def);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, AgentPromptDefinition{});
        EXPECT_EQ(agent_sections(def), "");
    }
}

}  // namespace
}  // namespace orvo::agent
