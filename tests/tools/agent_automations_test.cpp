/*
 * Feeds JSON lists of automations to automations_to_workflows and compares the result with the
 * whole expected value, or with the error text when the input is refused. The accepted cases fix
 * how the fields of an item select a schedule, heartbeat, event or manual trigger, and which field
 * wins when several are given. The refused cases cover schedules that cannot be read and event
 * triggers left without a source. Both tests are tables, so a new rule usually needs one more row.
 */
#include "tools/agent_tool/automations.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvo::tools {
namespace {

using nlohmann::json;

// An item without a name lands under "default", even when it is not an object, like the 7. Of two
// items with one name the later wins: "twice" ends up with the 9am cron and not the manual
// trigger.
TEST(AgentAutomations, ItemsBecomeBindings) {
    struct Case {
        const char* items;
        const char* workflows;
    };
    // Crons come out with seven fields, seconds first, so the five-field "0 9 * * *" becomes "0 0
    // 9 * * * *". A schedule beats an interval ("both") and a given activities list beats steps
    // ("m"). Trigger names are case-sensitive: "Schedule" falls back to manual.
    const Case cases[] = {
        {R"([{"name":"daily-check","schedule":"weekdays at 9am","steps":["a","b"]}])",
         R"({"daily-check":{"activities":[{"id":"run","intent":"daily-check","steps":["a","b"]}],
             "trigger":{"cron":"0 0 9 * * MON-FRI *","type":"schedule"}}})"},
        {R"([{"name":"d","schedule":"daily at 7am","steps":["x"],"description":"Digest"}])",
         R"({"d":{"activities":[{"id":"run","intent":"Digest","steps":["x"]}],"description":"Digest",
             "trigger":{"cron":"0 0 7 * * * *","type":"schedule"}}})"},
        {R"([{"trigger":"schedule"}])",
         R"({"default":{"activities":[],"trigger":{"cron":"0 0 9 * * * *","type":"schedule"}}})"},
        {R"([{"name":"pulse","interval":"15m","window":"09:00-17:00"}])",
         R"({"pulse":{"activities":[],"trigger":{"interval":"15m","type":"heartbeat","window":"09:00-17:00"}}})"},
        {R"([{"name":"hb","trigger":"heartbeat"}])", R"({"hb":{"activities":[],"trigger":{"interval":"30m","type":"heartbeat"}}})"},
        {R"([{"name":"ev","sources":"email.urgent, calendar.new","emit":""}])",
         R"({"ev":{"activities":[],"emit":"","trigger":{"sources":["email.urgent","calendar.new"],"type":"event"}}})"},
        {R"([{"name":"both","schedule":"every 30 minutes","interval":"5m"}])",
         R"({"both":{"activities":[],"trigger":{"cron":"0 */30 * * * * *","type":"schedule"}}})"},
        {R"([{"name":"cap","trigger":"Schedule"},{"name":"w","plugin":"p","event":"e"}])",
         R"({"cap":{"activities":[],"trigger":{"type":"manual"}},"w":{"activities":[],"trigger":{"type":"manual"}}})"},
        {R"([{"name":"m","activities":[{"id":"s1"}],"steps":["ignored"]}])",
         R"({"m":{"activities":[{"id":"s1"}],"trigger":{"type":"manual"}}})"},
        {R"([{"name":"twice","trigger":"manual"},{"name":"twice","schedule":"0 9 * * *"}])",
         R"({"twice":{"activities":[],"trigger":{"cron":"0 0 9 * * * *","type":"schedule"}}})"},
        {R"([{"name":"mon","schedule":"every monday at 9am"}])",
         R"({"mon":{"activities":[],"trigger":{"cron":"0 0 9 * * MON *","type":"schedule"}}})"},
        {R"([7])", R"({"default":{"activities":[],"trigger":{"type":"manual"}}})"},
        {R"([])", R"({})"},
    };
    for (const auto& c : cases) {
        auto got = automations_to_workflows(json::parse(c.items));
        ASSERT_TRUE(got) << c.items << ": " << got.error();
        // The object is compared whole, so an extra key, such as a description the item did not
        // have, fails the case.
        EXPECT_EQ(*got, json({{"workflows", json::parse(c.workflows)}})) << c.items;
    }
}

TEST(AgentAutomations, UnreadableScheduleOrSourcelessEventIsRefused) {
    // Near misses count as unreadable: "every 5 min" fails though "every 30 minutes" is accepted,
    // and 61 is out of range for a cron minute, which ends at 59.
    for (const char* items : {R"([{"name":"x","schedule":"whenever it suits"}])",
                              R"([{"name":"x","schedule":"on the first blue moon"}])",
                              R"([{"name":"x","schedule":"every fortnight at 9"}])",
                              R"([{"name":"x","schedule":"every 5 min"}])",
                              R"([{"name":"x","schedule":"61 * * * *"}])"}) {
        auto got = automations_to_workflows(json::parse(items));
        ASSERT_FALSE(got) << items;
        EXPECT_TRUE(got.error().starts_with("Automation 'x': cannot read the schedule")) << got.error();
        EXPECT_NE(got.error().find("\"weekdays at 9am\", \"daily at 7am\", \"every 30 minutes\""), std::string::npos);
    }
    // The last two items name no trigger: sources alone selects the event type, so a number or an
    // empty list is refused rather than turned into a manual trigger.
    for (const char* items : {R"([{"name":"e","trigger":"event"}])", R"([{"name":"e","sources":5}])",
                              R"([{"name":"e","sources":[]}])"}) {
        auto got = automations_to_workflows(json::parse(items));
        ASSERT_FALSE(got) << items;
        EXPECT_TRUE(got.error().starts_with("Automation 'e': an event trigger needs at least one source")) << got.error();
    }
}

}  // namespace
}  // namespace orvo::tools
