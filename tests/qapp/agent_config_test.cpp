// The reader of a whole agent definition: its two stages, the filling in of
// input keys and labels, the rules, the warnings, and the written form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "qapp/agent/agent_config.h"
#include "support/log_capture.h"

namespace orvo::qapp::agent {
namespace {

// Gives the error text of a definition, or an empty string when it reads, so comparing with ""
// asserts success. The error kind is checked here for every failing caller. The text lacks the
// "manifest error: " prefix that display() adds.
std::string error_of(std::string_view text) {
    auto c = parse_agent_config(text);
    if (c) return "";
    EXPECT_EQ(c.error().kind, QappErrorKind::Manifest);
    return c.error().text;
}

// Builds a definition with n memory topics whose slugs are t0, t1 and so on. They are distinct and
// well formed, so the number of topics is the one thing that can break a rule.
std::string topics(std::size_t n) {
    std::string out = R"({"memory":{"topics":[)";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(R"({"slug":"t)") + std::to_string(i) + R"(","description":"d"})";
    return out + "]}}";
}

// Builds a definition with a single topic. dump() quotes and escapes both values, so an odd slug
// still gives valid JSON and a failure comes from the topic rules, not from the syntax.
std::string topic(std::string_view slug, std::string_view description = "notes") {
    return R"({"memory":{"topics":[{"slug":)" + nlohmann::json(slug).dump() + R"(,"description":)" +
           nlohmann::json(description).dump() + "}]}}";
}

TEST(ParseAgentConfig, EmptyDefinitionAndItsWrittenForm) {
    auto c = parse_agent_config("{}");
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(*c, AgentConfig{});
    // The written form names all nine top-level members even when nothing was set; absent pricing
    // and defaults become null instead of being left out.
    EXPECT_EQ(write_agent_config_json(*c),
              R"({"workflows":{},"skills":[],"requires":{"plugins":[],"interfaces":[]},"pricing":null,)"
              R"("defaults":null,"inputs":[],"tools":[],"scopes":{},"memory":{"context_isolated":false,"topics":[]}})");
    auto builtin = parse_agent_config(
        R"({"inputs":[],"workflows":{},"skills":[],"pricing":{"model":"monthly_fixed","cost":0.0},"defaults":{"timezone":"user_local"}})");
    ASSERT_TRUE(builtin);
    const auto written = write_agent_config_json(*builtin);
    // The zero cost must keep its fraction: it is written as 0.0, not as 0.
    EXPECT_NE(written.find(R"("pricing":{"model":"monthly_fixed","cost":0.0})"), std::string::npos) << written;
    EXPECT_EQ(parse_agent_config(written).value(), *builtin);
}

TEST(ParseAgentConfig, ReportsTextThatIsNoDefinition) {
    struct Row {
        std::string text;
        std::string error;
    };
    for (const auto& row : std::vector<Row>{
             {"", "agent.json: EOF while parsing a value at line 1 column 0"},
             {"  \n ", "agent.json: EOF while parsing a value at line 2 column 1"},
             {"{} x", "agent.json: trailing characters at line 1 column 4"},
             {R"("x")", "agent.json: invalid type: string \"x\", expected struct AgentConfig"},
             {"3", "agent.json: invalid type: integer `3`, expected struct AgentConfig"},
             {"null", "agent.json: invalid type: null, expected struct AgentConfig"},
             {R"({"inputs":[5]})", "agent.json: invalid type: integer `5`, expected struct AgentInputField"},
             {R"({"scopes":[]})", "agent.json: invalid type: sequence, expected a map"},
             {R"({"tools":null})", "agent.json: invalid type: null, expected a sequence"},
             {R"([{},[],{},null,null,[],[],{},{},1])", "agent.json: trailing characters"},
         }) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(error_of(row.text), row.error);
    }
    EXPECT_EQ(parse_agent_config("{} x").error().display(),
              "manifest error: agent.json: trailing characters at line 1 column 4");
}

TEST(ParseAgentConfig, DropsOnlyTheBindingsThatDoNotRead) {
    test::LogCapture logs;
    // The members name and version are unknown and are ignored. The binding "bad" has an activity
    // without an id, and "manual" spells its trigger type with a capital; each is dropped alone
    // while "good" stays.
    auto c = parse_agent_config(R"({"name":"x","version":2,"workflows":{
        "good":{"trigger":{"type":"manual"},"activities":[{"id":"a"}]},
        "bad":{"trigger":{"type":"manual"},"activities":[{"type":"x"}]},
        "manual":{"trigger":{"type":"Manual"}}}})");
    ASSERT_TRUE(c) << c.error().display();
    ASSERT_EQ(c->workflows.size(), 1u);
    EXPECT_TRUE(c->workflows.contains("good"));
    const auto text = logs.text();
    // One warning for each dropped binding, naming the workflow and the reason, is the only trace
    // it leaves, since the parse itself succeeds.
    EXPECT_EQ(test::LogCapture::count(text, "skipping workflow with invalid schema"), 2u) << text;
    EXPECT_NE(text.find("workflow=bad"), std::string::npos) << text;
    EXPECT_NE(text.find("workflow=manual"), std::string::npos) << text;
    EXPECT_NE(text.find("missing field `id`"), std::string::npos) << text;
}

TEST(ParseAgentConfig, LenientStageKeepsLaterMembersAndIgnoresOtherWorkflowKinds) {
    test::LogCapture logs;
    // A workflows member that is not an object counts as having no workflows, without an error.
    for (const char* text : {R"({"workflows":[1]})", R"({"workflows":null})", R"({"workflows":"x"})"}) {
        auto c = parse_agent_config(text);
        ASSERT_TRUE(c) << text;
        EXPECT_TRUE(c->workflows.empty());
    }
    // The second workflows member replaces the first as a whole, so "a" is gone and not merged.
    // The repeated description also takes its later value, though reading a binding record
    // directly from text refuses such a repeat.
    auto twice = parse_agent_config(
        R"({"workflows":{"a":{"trigger":["manual"]}},"workflows":{"b":{"trigger":["manual"],"description":"1","description":"2"}}})");
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->workflows.size(), 1u);
    EXPECT_EQ(twice->workflows.at("b").description, "2");
    // The input fails the whole definition, before any binding is looked at.
    EXPECT_EQ(error_of(R"({"workflows":{"w":{}},"inputs":[1]})"),
              "agent.json: invalid type: integer `1`, expected struct AgentInputField");
    // The capture spans the whole test, so this also shows that the non-object workflows above
    // gave no warning. The binding "w" has no trigger and would have been warned about had it been
    // read.
    EXPECT_EQ(test::LogCapture::count(logs.text(), "skipping workflow"), 0u);
}

TEST(ParseAgentConfig, FillsInInputKeysAndLabels) {
    // A missing key is taken from the name, and a missing label is made from the key: split at
    // underscores, hyphens and white space, raise the first letter of each word, join with single
    // spaces. So "max_token-count" gives "Max Token Count", while "_-_" has no words and gives an
    // empty label. A label that was given stays.
    auto c = parse_agent_config(R"({"inputs":[
        {"name":"Region"},
        {"key":"max_token-count"},
        {"key":"_-_"},
        {"key":"api_key"},
        {"name":"max-retries"},
        {"key":"userID"},
        {"key":"k","label":"Kept"},
        {"key":"ßig straße"},
        {"key":"  école\u3000  été "},
        {"name":""}]})");
    ASSERT_TRUE(c) << c.error().display();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& i : c->inputs) got.emplace_back(i.key, i.label);
    // Keys come through unchanged, outer spaces included; only labels are tidied. The rest of a
    // word keeps its case, so "userID" becomes "UserID", and a leading "ß" grows to "SS". The wide
    // space U+3000 separates words like a plain one.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Region", "Region"},
                                                                     {"max_token-count", "Max Token Count"},
                                                                     {"_-_", ""},
                                                                     {"api_key", "Api Key"},
                                                                     {"max-retries", "Max Retries"},
                                                                     {"userID", "UserID"},
                                                                     {"k", "Kept"},
                                                                     {"ßig straße", "SSig Straße"},
                                                                     {"  école\u3000  été ", "École Été"},
                                                                     {"", ""}}));
}

TEST(ParseAgentConfig, BindingRules) {
    // These bindings read well but break a rule, and that fails the whole definition, where an
    // unreadable binding is merely dropped. Leaving sources out is the same as giving an empty
    // list.
    EXPECT_EQ(error_of(R"({"workflows":{"w":{"trigger":{"type":"event"}}}})"),
              "workflow 'w' event trigger must have at least one source");
    EXPECT_EQ(error_of(R"({"workflows":{"w":{"trigger":{"type":"event","sources":[]}}}})"),
              "workflow 'w' event trigger must have at least one source");
    EXPECT_EQ(error_of(R"({"workflows":{"w":{"trigger":{"type":"event","sources":["x.*"]}}}})"), "");
    // Empty ids are left out of the duplicate check, so two activities without a real id can stand
    // together.
    EXPECT_EQ(error_of(R"({"workflows":{"w":{"trigger":["manual"],"activities":[{"id":""},{"id":""}]}}})"), "");
    EXPECT_EQ(error_of(R"({"workflows":{"w":{"trigger":["manual"],"activities":[{"id":"step1"},{"id":"step1"}]}}})"),
              "workflow 'w' has duplicate activity id: step1");
    // Ids need to be unique within one workflow only.
    EXPECT_EQ(error_of(R"({"workflows":{"v":{"trigger":["manual"],"activities":[{"id":"a"}]},
                                        "w":{"trigger":["manual"],"activities":[{"id":"a"}]}}})"),
              "");
}

TEST(ParseAgentConfig, MemoryTopicRules) {
    const std::string kebab = "' must be kebab-case: lowercase letters, numbers, and hyphens";
    // Eight topics are the most that pass; nine fail, and the message gives the count found.
    EXPECT_EQ(error_of(topics(8)), "");
    EXPECT_EQ(error_of(topics(9)), "memory.topics may declare at most 8 topics (got 9)");
    // "memories" passes although "memory" is reserved: the reserved words are compared whole.
    for (const char* ok : {"notes", "client-2", "a", "memories"}) EXPECT_EQ(error_of(topic(ok)), "") << ok;
    // The letters must be plain ASCII, so "café" fails, and hyphens may stand only singly between
    // other characters. An empty slug gets this message too, with nothing between the quotes.
    for (const char* bad : {"Notes", "-notes", "notes-", "my--notes", "my_notes", "café", ""})
        EXPECT_EQ(error_of(topic(bad)), "memory topic slug '" + std::string(bad) + kebab) << bad;
    for (const char* reserved : {"memory", "artifact", "tacit", "daily", "style", "entity", "project"})
        EXPECT_EQ(error_of(topic(reserved)), "memory topic slug '" + std::string(reserved) + "' is reserved");
    const std::string too_long = "memory topic 'n' description must be non-empty and at most 120 chars";
    EXPECT_EQ(error_of(topic("n", std::string(120, 'x'))), "");
    // Each "é" takes two bytes in UTF-8, so this is 240 bytes but 120 characters. It passes
    // because the limit counts characters.
    std::string wide;
    for (int i = 0; i < 120; ++i) wide += "é";
    EXPECT_EQ(error_of(topic("n", wide)), "");
    EXPECT_EQ(error_of(topic("n", std::string(121, 'x'))), too_long);
    // White space alone counts as empty and shares its message with the overlong description.
    EXPECT_EQ(error_of(topic("n", "   ")), too_long);
}

TEST(ParseAgentConfig, WarnsAboutSkillRefsThatAreNotQualified) {
    // Two forms qualify: "@org/skills/name", with or without a version after a second "@", and an
    // id starting with upper-case "SKIL-".
    for (const char* ok : {"@org/skills/web-search", "@org/skills/web-search@2", "SKIL-ABC", "@acme/skills/notes"})
        EXPECT_TRUE(is_qualified_skill_ref(ok)) << ok;
    // Among the refused are an empty organisation, an empty name, a kind other than skills and a
    // further path segment.
    for (const char* bad : {"web-search", "org/skills/web-search", "@org/skills/", "@/skills/x", "@org/workflows/x",
                            "@org/skills/a/b", "", "skil-x"})
        EXPECT_FALSE(is_qualified_skill_ref(bad)) << bad;

    test::LogCapture logs;
    auto c = parse_agent_config(R"({"skills":["web-search","@acme/skills/notes"]})");
    ASSERT_TRUE(c);
    // The unqualified reference is warned about but kept in the list.
    EXPECT_EQ(c->skills.size(), 2u);
    auto text = logs.text();
    EXPECT_EQ(test::LogCapture::count(text, "skill ref is not a qualified name — cascade install may skip it"), 1u);
    EXPECT_NE(text.find("skill_ref=web-search"), std::string::npos) << text;
    // The warning comes before the memory rules fail the definition.
    EXPECT_EQ(error_of(R"({"skills":["x"],"memory":{"topics":[{"slug":"memory","description":"d"}]}})"),
              "memory topic slug 'memory' is reserved");
    EXPECT_EQ(test::LogCapture::count(logs.text(), "skill_ref=x"), 1u);
}

TEST(ParseAgentConfig, PositionalFormAndEveryRecordWrittenThenReadEqual) {
    // An array fills the members in order, here workflows and then skills; the seven that are not
    // given take their defaults.
    auto positional = parse_agent_config(R"([{}, ["@a/skills/b"]])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->skills, std::vector<std::string>{"@a/skills/b"});

    // Where a member has a default, the values here mostly differ from it, such as recursive
    // false, a restart delay of 0 and a retry of 3. A member lost in writing would come back as
    // its default and make the comparison below fail.
    const std::string full = R"({
      "workflows": {
        "daily": {"trigger": {"type":"schedule","cron":"0 9 * * MON-FRI","schedule":"weekday mornings"},
                  "description": "Daily digest", "inputs": {"n": 5, "tags": ["a"], "o": {"z":1,"a":null}},
                  "activities": [{"id":"a","type":"research","intent":"find","label":"Find","branches":[{"label":"True","nextId":"b"},{"label":"False"}],
                                  "skills":["s"],"mcps":["m"],"cmds":["c"],"model":"gpt","steps":["one"],"params":{"x":[1,2.5]},
                                  "token_budget":{"max":100},"on_error":{"retry":3,"fallback":"Skip"}},
                                 {"id":"b"}],
                  "connections": [{"from":"__trigger__","to":"a"},{"from":"a","to":"b","label":"True"}],
                  "budget": {"total_per_run": 1000, "cost_estimate": "$0.02"}, "emit": "digest_ready"},
        "beat": {"trigger": {"type":"heartbeat","interval":"1h30m","window":"22:00-06:00"}},
        "on": {"trigger": {"type":"event","sources":["account.*","x"]}},
        "mail": {"trigger": {"type":"watch","plugin":"mail","command":"watch {{box}}","event":"new","restart_delay_secs":0}},
        "files": {"trigger": {"type":"folder","path":"/in/{{dir}}","extensions":["pdf"],"recursive":false,"debounce_secs":9}},
        "hand": {"trigger": {"type":"manual"}}
      },
      "skills": ["@org/skills/a"],
      "requires": {"plugins": ["mail","mail"], "interfaces": ["ui"]},
      "pricing": {"model": "per_run", "cost": -2.5},
      "defaults": {"timezone": "user_local", "configurable": ["tz"]},
      "inputs": [{"key":"k","label":"L","name":"n","description":"d","type":"select","required":true,
                  "default":{"b":1},"placeholder":"p","options":["a_b",{"value":"v","label":"V"}]}],
      "tools": [{"name":"t","description":"d","method":"POST","path":"/x/{id}","input_schema":{"type":"object"}}],
      "scopes": {"s": {"tools":["t"],"skills":["k"],"plugins":["p"]}, "": {}},
      "memory": {"context_isolated": true, "topics": [{"slug":"client-notes","description":"Notes"}]}
    })";
    auto c = parse_agent_config(full);
    ASSERT_TRUE(c) << c.error().display();
    // One workflow for each of the six trigger kinds. The count matters because a binding that
    // failed to read would be dropped with a warning while the parse still succeeded.
    EXPECT_EQ(c->workflows.size(), 6u);
    const auto written = write_agent_config_json(*c);
    auto again = parse_agent_config(written);
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(*again, *c) << written;
    // Writing the second reading must give the same text again, so the written form is stable and
    // not merely equal in meaning.
    EXPECT_EQ(write_agent_config_json(*again), written);
}

}  // namespace
}  // namespace orvo::qapp::agent
