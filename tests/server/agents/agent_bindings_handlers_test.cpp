// An agent's workflow bindings over the routes on a real server and a real
// migrated database: the row record and the listing with its labels, the
// refusals, update, toggle and removal, with the stored definition, the rows
// and the folder's agent.json kept in step; the conversions of the trigger
// forms behind them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/active_agents.h"
#include "agents/agent_routes_fixture.h"
#include "db/agent_workflow_queries.h"
#include "qapp/plugins/plugin_store.h"
#include "secrets/credential.h"
#include "server/agents/agents_handlers.h"
#include "server/agents/agents_startup.h"
#include "server/agents/binding_json.h"
#include "server/api_handlers.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A plain minute and hour with a known day set becomes a clock label: "30 14 * * *" reads "2:30 PM
// daily", hour 0 is 12 AM and hour 12 is 12 PM. A day list without a name of its own, such as
// "1,3", keeps the time and puts the cron text in brackets. Text that does not give a fixed time
// in five fields, the empty string included, comes back unchanged.
TEST(BindingJsonTest, ScheduleLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"0 9 * * 1-5", "9:00 AM weekdays"},   {"30 14 * * *", "2:30 PM daily"},
        {"0 0 * * 0", "12:00 AM Sunday"},      {"5 12 * * SAT,SUN", "12:05 PM weekends"},
        {"0 9 * * 1,3", "9:00 AM (0 9 * * 1,3)"}, {"*/15 * * * *", "*/15 * * * *"},
        {"0 9 * *", "0 9 * *"},                {"", ""},
    };
    for (const auto& [cron, label] : cases) EXPECT_EQ(schedule_label(cron), label) << cron;
}

// Two directions are covered. binding_trigger_object turns a request's trigger type and config
// into the object the definition stores; listed_trigger turns a row's type and its compact config
// text into the object the listing shows.
TEST(BindingJsonTest, TriggerFormsBothWays) {
    // Without a cron the schedule falls back to "0 * * * *", the start of each hour.
    EXPECT_EQ(binding_trigger_object("schedule", json::object()), json({{"cron", "0 * * * *"}, {"type", "schedule"}}));
    // The window's two ends are joined by a hyphen into one string, and a missing interval becomes
    // "30m".
    EXPECT_EQ(binding_trigger_object("heartbeat", json{{"window", {{"start", "09:00"}, {"end", "17:00"}}}}),
              json({{"interval", "30m"}, {"type", "heartbeat"}, {"window", "09:00-17:00"}}));
    // Comma-separated text is split, trimmed and stripped of blank pieces, so " a, ,b " leaves "a"
    // and "b".
    EXPECT_EQ(binding_trigger_object("event", json{{"sources", " a, ,b "}}),
              json({{"sources", {"a", "b"}}, {"type", "event"}}));
    // A watch config's own "type" must not win over the trigger type: "x" is replaced by "watch"
    // while "plugin" is carried over.
    EXPECT_EQ(binding_trigger_object("watch", json{{"type", "x"}, {"plugin", "p"}}),
              json({{"plugin", "p"}, {"type", "watch"}}));
    // An unknown type is stored as manual. The listing differs: its last case below passes the
    // same "weekly" through as it stands.
    EXPECT_EQ(binding_trigger_object("weekly", json::object()), json({{"type", "manual"}}));

    EXPECT_EQ(listed_trigger("heartbeat", "30m"), json({{"interval", "30m"}, {"type", "heartbeat"}}));
    // The text is split at the first bar, then at the first hyphen after it. "1h|09:00-17:00|x"
    // therefore gives start "09:00" and end "17:00|x", the second bar staying part of the end.
    EXPECT_EQ(listed_trigger("heartbeat", "1h|09:00-17:00|x")["window"], json({{"end", "17:00|x"}, {"start", "09:00"}}));
    // A window without a hyphen has no two ends, so the key is left out altogether.
    EXPECT_FALSE(listed_trigger("heartbeat", "1h|0900").contains("window"));
    EXPECT_EQ(listed_trigger("event", "a,,b")["sources"], json({"a", "b"}));
    // Empty text gives an empty array, not an array holding one empty string.
    EXPECT_EQ(listed_trigger("event", "")["sources"], json::array());
    // Config text that does not parse must not fail the listing; the trigger is shown with its
    // type alone.
    EXPECT_EQ(listed_trigger("watch", "not json"), json({{"type", "watch"}}));
    EXPECT_EQ(listed_trigger("weekly", ""), json({{"type", "weekly"}}));
}

// Walks one binding through create, list, clash, update, toggle and removal. Each step relies on
// the state the one before it left, so the order matters.
TEST_F(AgentBindingRoutesTest, ScheduleBindingLifecycle) {
    const std::string base = "/agents/" + id_ + "/workflows";
    const json created = ok_json(post(base, json{{"bindingName", "daily"},
                                                 {"triggerType", "schedule"},
                                                 {"triggerConfig", {{"cron", "0 9 * * 1-5"}}},
                                                 {"description", "morning"},
                                                 {"inputs", {{"topic", "news"}}},
                                                 {"activities", k_activities}}
                                                .dump()));
    const json& w = created["workflow"];
    EXPECT_EQ(w["bindingName"], "daily");
    EXPECT_EQ(w["triggerType"], "schedule");
    // The row holds the bare cron text, whereas the definition and agent.json below hold the whole
    // trigger object.
    EXPECT_EQ(w["triggerConfig"], "0 9 * * 1-5");
    EXPECT_EQ(w["isActive"], true);
    EXPECT_EQ(w["description"], "morning");
    // Pins the size of the record, so a field added to the answer or dropped from it fails here.
    EXPECT_EQ(w.size(), 12u);
    EXPECT_EQ(definition()["workflows"]["daily"]["trigger"], json({{"cron", "0 9 * * 1-5"}, {"type", "schedule"}}));
    EXPECT_EQ(agent_json()["workflows"]["daily"]["trigger"]["cron"], "0 9 * * 1-5");

    const json listed = ok_json(get(base));
    EXPECT_EQ(listed["count"], 1);
    EXPECT_EQ(listed["workflows"]["daily"]["trigger"]["schedule"], "9:00 AM weekdays");
    EXPECT_EQ(listed["workflows"]["daily"]["inputs"], json({{"topic", "news"}}));

    // The second create differs in trigger type and is still refused: the name alone decides the
    // clash.
    const auto again =
        post(base, json{{"bindingName", "daily"}, {"triggerType", "manual"}, {"activities", k_activities}}.dump());
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(body_json(again)["error"], "binding 'daily' already exists");

    // A partial update: neither trigger nor inputs are sent, and the cron checked below must
    // survive.
    const json changed = ok_json(put(base + "/daily", R"({"description":"later","emit":"done"})"));
    EXPECT_EQ(changed["workflow"]["description"], "later");
    EXPECT_EQ(changed["workflow"]["triggerConfig"], "0 9 * * 1-5");
    EXPECT_EQ(definition()["workflows"]["daily"]["emit"], "done");

    // The toggle takes no wanted state; it flips the stored one and answers with the new value, so
    // two calls bring the binding back to active.
    EXPECT_EQ(ok_json(post(base + "/daily/toggle", "")), json({{"bindingName", "daily"}, {"isActive", false}}));
    EXPECT_EQ(ok_json(get(base))["workflows"]["daily"]["isActive"], false);
    EXPECT_EQ(ok_json(post(base + "/daily/toggle", "")), json({{"bindingName", "daily"}, {"isActive", true}}));

    EXPECT_EQ(ok_json(send("DELETE", base + "/daily", "")), json({{"message", "Binding 'daily' deleted"}}));
    EXPECT_EQ(ok_json(get(base))["count"], 0);
    // With the last binding gone, "workflows" must remain as an empty object in both places; a
    // null or missing key would not compare equal.
    EXPECT_EQ(definition()["workflows"], json::object());
    EXPECT_EQ(agent_json()["workflows"], json::object());
    // Removing a name that does not exist gives the ordinary success message, unlike update and
    // toggle, which answer 404 for a missing binding.
    EXPECT_EQ(ok_json(send("DELETE", base + "/gone", "")), json({{"message", "Binding 'gone' deleted"}}));
}

// Two threads post the same body at once. The check for an existing name and the write after it
// must act as one step; otherwise both requests could find the name free and both succeed.
TEST_F(AgentBindingRoutesTest, TwoCreatesOfOneNameAtOnceGiveOneBinding) {
    const std::string base = "/agents/" + id_ + "/workflows";
    constexpr int k_names = 4;
    // Each round uses a fresh name because the binding made in the round before stays in place.
    // Several rounds give the race more chances to show.
    for (int n = 0; n < k_names; ++n) {
        const std::string name = "race" + std::to_string(n);
        const std::string body =
            json{{"bindingName", name}, {"triggerType", "manual"}, {"activities", k_activities}}.dump();
        // Each thread writes its own element and the test reads them after both joins, so the
        // array needs no lock.
        RawResponse answers[2];
        // Holds both threads until the second one arrives, so that the two posts leave as close
        // together as possible.
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            answers[0] = post(base, body);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            answers[1] = post(base, body);
        });
        a.join();
        b.join();
        // Either thread may win. If both got 200, made is 0 and the 409 check fails on the other
        // answer; if neither did, made is 1 and the 200 check fails.
        const int made = answers[0].status == 200 ? 0 : 1;
        const RawResponse& refused = answers[1 - made];
        EXPECT_EQ(answers[made].status, 200) << answers[made].body;
        EXPECT_EQ(refused.status, 409) << refused.body;
        EXPECT_EQ(body_json(refused)["error"], "binding '" + name + "' already exists");
    }
    // Rows and stored definition are counted separately: an overwritten definition could lose a
    // binding whose row is still there.
    EXPECT_EQ(ok_json(get(base))["count"], k_names);
    EXPECT_EQ(definition()["workflows"].size(), static_cast<std::size_t>(k_names));
}

TEST_F(AgentBindingRoutesTest, Refusals) {
    const std::string base = "/agents/" + id_ + "/workflows";
    // The error is the start of the expected message, since some refusals end in a reason whose
    // wording is not pinned here.
    struct Case {
        std::string method, path, body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"POST", base, R"({"bindingName":5,"triggerType":"manual"})", 400, "validation error: bindingName required"},
        {"POST", base, "[]", 400, "validation error: bindingName required"},
        {"POST", base, R"({"bindingName":"x"})", 400, "validation error: triggerType required"},
        {"POST", "/agents/nobody/workflows", R"({"bindingName":"x","triggerType":"manual"})", 404, "not found"},
        {"PUT", base + "/missing", "{}", 404, "not found"},
        // A binding the workflow manager cannot run is refused before anything is written.
        {"POST", base, R"({"bindingName":"x","triggerType":"manual"})", 400, "validation error: invalid workflow: "},
        // A schedule the scheduler could never evaluate.
        {"POST", base,
         R"({"bindingName":"x","triggerType":"schedule","triggerConfig":{"cron":"not a cron"},)"
         R"("activities":[{"id":"a","intent":"i"}]})",
         400, "validation error: invalid schedule 'not a cron': "},
        {"POST", base,
         R"({"bindingName":"x","triggerType":"schedule","triggerConfig":{"cron":"every fortnight"},)"
         R"("activities":[{"id":"a","intent":"i"}]})",
         400, "validation error: invalid schedule 'every fortnight': "},
        {"GET", "/agents/nobody/workflows", "", 404, "not found"},
        {"POST", base + "/missing/toggle", "", 404, "not found"},
    };
    // The cases share one server and agent and run in order; none of them may leave anything
    // behind for the next.
    for (const auto& c : cases) {
        const auto res = send(c.method, c.path, c.body);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
        EXPECT_TRUE(body_json(res)["error"].get<std::string>().starts_with(c.error)) << res.body;
    }
    // After all the refusals the definition, the binding rows and the cron jobs must be untouched.
    // The last matters for the bad schedules, which could otherwise leave a job without a binding.
    EXPECT_EQ(definition()["workflows"], json::object());
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = ?1", {id_}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs"), 0);
}

// A save that reads but cannot be written is the store's failure (500),
// not the request's (400) nor a missing agent (404).
TEST_F(AgentBindingRoutesTest, ASaveThatCannotBeWrittenIsAServerFailure) {
    // A non-empty directory takes the place of agent.json, so neither opening that path for
    // writing nor renaming a file onto it can succeed. The file has to go first, because
    // directories cannot be created beneath a regular file.
    const fs::path file = home_ / "user" / "agents" / "Bot" / "agent.json";
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
    // The body is one that would be accepted elsewhere, so the failure can come from the write and
    // not from validation.
    const std::string body = json{{"bindingName", "x"}, {"triggerType", "manual"}, {"activities", k_activities}}.dump();
    const auto res = post("/agents/" + id_ + "/workflows", body);
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_TRUE(body_json(res)["error"].get<std::string>().starts_with("database error: write agent.json: "))
        << res.body;
    // The file goes first: a refused write leaves the database as it was.
    EXPECT_EQ(definition()["workflows"], json::object());
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = ?1", {id_}), 0);
}

}  // namespace
}  // namespace orvo::server::test
