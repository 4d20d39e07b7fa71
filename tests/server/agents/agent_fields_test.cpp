// The derived members of the agent answers: labels, setup fields and
// whether setup is needed, display names, chat previews, relative times,
// heartbeat firing times and the JSON forms of a row and a run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "qapp/agent/agent_config.h"
#include "server/agents/agent_fields.h"
#include "server/agents/agents_service.h"

namespace orvo::server {
namespace {

using nlohmann::json;

// Calls the helpers that shape agent answers directly, without a server or database. Most tests
// run a table of inputs against expected results, with malformed text among them to fix what the
// helpers fall back to. Time helpers receive the current time as an argument, so the results do
// not depend on the clock. The setup check takes fields in the form that the input field helper
// produces.
TEST(AgentFields, HumanizeLabel) {
    // Underscores and hyphens become single spaces, the ends are trimmed and only the first letter
    // of each word is raised, so botToken keeps its inner capital. The accented case needs more
    // than ASCII upper-casing.
    const std::pair<const char*, const char*> cases[] = {
        {"api_key", "Api Key"}, {"first-name", "First Name"}, {"  slack__botToken ", "Slack BotToken"},
        {"", ""},               {"élan_vital", "Élan Vital"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(humanize_label(in), out) << in;
}

TEST(AgentFields, InputFieldsFollowTheElementRules) {
    const auto fields = input_fields(R"J({"inputs":[
        {"key":"api_token"},
        {"name":"bot_token"},
        {"key":"","name":"region","label":"","type":"","required":"true"},
        {"key":"k","required":true,"default":null,"description":"d","placeholder":"p",
         "options":["eu_west",{"value":"x","label":"X"},3]},
        {"key":"s","options":"eu"},
        5
    ]})J");
    // A label is derived only when the element has a name and no key or label: bot_token gives Bot
    // Token, but api_token as a key gives an empty one. An empty key falls back to the name, and
    // required must be a real boolean, so the string true reads as false. Even the bare 5 yields a
    // field.
    const json expected = json::parse(R"J([
        {"key":"api_token","label":"","required":false,"type":"text"},
        {"key":"bot_token","label":"Bot Token","required":false,"type":"text"},
        {"key":"region","label":"","required":false,"type":""},
        {"default":null,"description":"d","key":"k","label":"","options":[{"label":"eu west","value":"eu_west"},
         {"label":"X","value":"x"},3],"placeholder":"p","required":true,"type":"text"},
        {"key":"s","label":"","required":false,"type":"text"},
        {"key":"","label":"","required":false,"type":"text"}
    ])J");
    EXPECT_EQ(fields, expected);
    for (const char* none : {"", "not json", "[]", R"({"inputs":{}})"}) EXPECT_EQ(input_fields(none), json::array());
}

// The form and the definition reader's inputs share the members a user
// sees, except where the reader fills in what the text leaves out: the form
// keeps those as written.
TEST(AgentFields, InputFieldsBesideTheDefinitionsInputs) {
    const char* text = R"J({"inputs":[
        {"key":"api_token","label":"Token","type":"secret","required":true,"description":"d","placeholder":"p"},
        {"name":"bot_token","default":"x","options":["eu_west",{"value":"v","label":"V"}]},
        {"key":"region"},
        {"key":"zone","label":"","default":null}
    ]})J";
    const auto fields = input_fields(text);
    const auto config = qapp::agent::parse_agent_config(text);
    ASSERT_TRUE(config) << config.error().display();
    // The loop indexes both lists with one counter, so a difference in length has to stop the test
    // here.
    ASSERT_EQ(fields.size(), config->inputs.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& in = config->inputs[i];
        EXPECT_EQ(fields[i]["key"], in.key);
        EXPECT_EQ(fields[i]["type"], in.type);
        EXPECT_EQ(fields[i]["required"], in.required);
        // The form omits a missing description while the reader holds an empty optional. Both are
        // turned into an empty string so they can be compared.
        EXPECT_EQ(fields[i].value("description", ""), in.description.value_or(""));
        EXPECT_EQ(fields[i].value("placeholder", ""), in.placeholder.value_or(""));
    }
    EXPECT_EQ(fields[0]["label"], config->inputs[0].label);
    EXPECT_EQ(fields[1]["label"], config->inputs[1].label);
    EXPECT_EQ(fields[1]["options"], json::parse(R"([{"value":"eu_west","label":"eu west"},{"value":"v","label":"V"}])"));
    // Labels the reader makes from the key, and a null default it drops.
    EXPECT_EQ(fields[2]["label"], "");
    EXPECT_EQ(config->inputs[2].label, "Region");
    EXPECT_EQ(fields[3]["label"], "");
    EXPECT_EQ(config->inputs[3].label, "Zone");
    // The key is checked first, because indexing a const object with a missing key is undefined in
    // this library.
    EXPECT_TRUE(fields[3].contains("default") && fields[3]["default"].is_null());
    EXPECT_FALSE(config->inputs[3].default_value);
}

TEST(AgentFields, NeedsSetup) {
    const json one = json::parse(R"([{"key":"k","required":true}])");
    const std::pair<const char*, bool> cases[] = {
        {"{}", true},          {R"({"k":""})", true}, {R"({"k":null})", true}, {"not json", true},
        {R"([1])", true},      {R"({"k":false})", false}, {R"({"k":0})", false}, {R"({"k":"v"})", false},
        {R"({"k":[]})", false},
    };
    // Missing, null and empty string values count as not filled in, as does a values text that is
    // no JSON object. False, 0 and an empty list are real values.
    for (auto [values, expected] : cases) EXPECT_EQ(needs_setup(one, values), expected) << values;
    EXPECT_FALSE(needs_setup(json::array(), "{}"));
    EXPECT_FALSE(needs_setup(json::parse(R"([{"key":"k","required":false}])"), "{}"));
    // A required field with an empty key does not ask for setup.
    EXPECT_FALSE(needs_setup(json::parse(R"([{"key":"","required":true}])"), "{}"));
}

TEST(AgentFields, DisplayName) {
    // Only the fourth line is a usable heading: the first has no mark, the second lacks the space
    // after it and the third is empty. Indentation and trailing spaces around Sales Bot are
    // dropped.
    const std::string body = "Intro\n#Word\n#   \n  # Sales Bot  \n## Later";
    EXPECT_EQ(display_name(std::string(R"({"title":"Board"})"), body, "n"), "Board");
    // A title of spaces is taken as it stands. Only an empty one falls through to the heading, and
    // after that to the name.
    EXPECT_EQ(display_name(std::string(R"({"title":"  "})"), body, "n"), "  ");
    EXPECT_EQ(display_name(std::string(R"({"title":""})"), body, "n"), "Sales Bot");
    EXPECT_EQ(display_name(std::string("not json"), "## Only", "n"), "n");
    EXPECT_EQ(display_name(std::nullopt, "# A\r\nrest", "n"), "A");
}

TEST(AgentFields, ChatPreview) {
    // Tags turn into spaces, which leaves the gap before the comma.
    EXPECT_EQ(make_chat_preview("**Hello** <b>world</b>, see [docs](page.md)\n- item one"),
              "Hello world , see docs item one");
    const std::string s120(120, 'a');
    EXPECT_EQ(make_chat_preview(s120), s120);
    // The limit is 120 characters: one more is cut off and three dots are added, giving 123.
    EXPECT_EQ(make_chat_preview(s120 + "b"), s120 + "...");
    std::string wide;
    // Each round adds one two-byte character, so 100 characters take 200 bytes. The text stays
    // whole because the limit counts characters, not bytes.
    for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(make_chat_preview(wide), wide);
    EXPECT_EQ(make_chat_preview("a\xE2\x80\x83\n\tb"), "a b");  // an em space is white space too
}

TEST(AgentFields, RelativeTime) {
    const std::int64_t now = 1'741'305'600;  // 2025-03-07T00:00:00Z
    const std::pair<std::int64_t, const char*> cases[] = {
        {59, "just now"}, {60, "1m ago"}, {3599, "59m ago"}, {3600, "1h ago"}, {86399, "23h ago"},
        {86400, "1d ago"}, {604799, "6d ago"}, {-30, "just now"},
    };
    // Each unit rounds down and starts exactly at its boundary: 3599 seconds are 59 minutes and
    // 3600 are one hour. A time in the future reads as just now.
    for (auto [ago, label] : cases) EXPECT_EQ(format_relative_time(now - ago, now), label) << ago;
    // From seven full days on, the label is the date of the event itself.
    EXPECT_EQ(format_relative_time(now, now + 604800), "Mar 07");
}

TEST(AgentFields, HeartbeatNextFire) {
    const std::int64_t ten = 1'704'103'200;  // 2024-01-01T10:00:00Z
    const std::optional<std::string> rfc = "2024-01-01T10:00:00Z";
    EXPECT_EQ(next_heartbeat_fire("30m", rfc, ten + 1200), ten + 1800);
    // Firing times lie on a grid counted from the base. Here 7200 seconds are exactly four steps
    // of 1800, and the result must be later than now, so the fifth step at 9000 is next.
    EXPECT_EQ(next_heartbeat_fire("30m", rfc, ten + 7200), ten + 9000);
    EXPECT_EQ(next_heartbeat_fire("30m", rfc, ten + 1800), ten + 3600);
    EXPECT_EQ(next_heartbeat_fire("30m|09:00-17:00", rfc, ten + 1200), ten + 1800);
    // The base may also be given as seconds since the epoch in text form, or, below, as a date
    // with a space in place of the T.
    EXPECT_EQ(next_heartbeat_fire("30m", std::to_string(ten), ten + 1200), ten + 1800);
    EXPECT_EQ(next_heartbeat_fire("30m", std::string("2024-01-01 10:00:00Z"), ten + 1200), ten + 1800);
    // No base: the grid starts at the epoch.
    EXPECT_EQ(next_heartbeat_fire("30m", std::nullopt, ten + 1), ten + 1800);
    EXPECT_EQ(next_heartbeat_fire("30m", std::string("garbage"), ten + 1), ten + 1800);
    // One and a half hours are 5400 seconds. The bare number 45 on the next line is read as
    // minutes, giving 2700.
    EXPECT_EQ(next_heartbeat_fire("1h30m", std::nullopt, 1), 5400);
    EXPECT_EQ(next_heartbeat_fire("45", std::nullopt, 1), 2700);
    // A day unit is not accepted and yields no firing time, just like an empty interval.
    EXPECT_FALSE(next_heartbeat_fire("2d", rfc, ten));
    EXPECT_FALSE(next_heartbeat_fire("", rfc, ten));
}

TEST(AgentFields, RowAndRunJson) {
    db::AgentRow row;
    row.id = "a1";
    row.name = "A";
    row.is_enabled = 1;
    row.is_app = 0;
    row.pricing_cost = std::numeric_limits<double>::infinity();
    // A value other than 0 or 1 shows that the flag becomes a true boolean, whereas isEnabled
    // keeps its number.
    row.kinn_exposed = 2;
    row.app_ui_path = "/ui";
    const auto j = agent_to_json(row);
    // The exact size catches members added or dropped by accident, so a deliberate change has to
    // update it.
    EXPECT_EQ(j.size(), 23u);
    EXPECT_EQ(j["isEnabled"], 1);
    EXPECT_EQ(j["isApp"], false);
    EXPECT_EQ(j["kinnExposed"], true);
    // JSON has no infinity, so a cost that is not finite is answered as null.
    EXPECT_TRUE(j["pricingCost"].is_null());
    // The path is set on the row above, so its absence here is deliberate and not the result of an
    // empty value.
    EXPECT_FALSE(j.contains("appUiPath"));
    row.pricing_cost = 2.5;
    row.is_app = 1;
    EXPECT_EQ(agent_to_json(row)["pricingCost"], 2.5);
    EXPECT_EQ(agent_to_json(row)["isApp"], true);

    db::WorkflowRun run;
    run.id = "r";
    run.started_at = 5;
    const auto r = workflow_run_json(run);
    EXPECT_EQ(r.size(), 14u);
    EXPECT_TRUE(r["completedAt"].is_null());
    EXPECT_EQ(r["startedAt"], 5);
}

}  // namespace
}  // namespace orvo::server
