// The task routes over a real server on loopback and a real database file:
// the task record, the checks on create and change, paging, switching,
// removal, and runs by hand through the scheduler's dispatcher (real shell
// children), with their "task_complete" event and the refusal of a second
// run while one goes on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "handler_store_fixture.h"
#include "server/runs/event_hub.h"
#include "server/scheduler/clock.h"
#include "server/scheduler/task_dispatch.h"
#include "server/scheduler/task_handlers.h"
#include "support/eventually.h"
#include "support/frame_schema.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class TaskRoutesTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        hub_ = std::make_shared<EventHub>();
        dispatcher_ = std::make_shared<TaskDispatcher>(store_, system_clock(), hub_, TaskRunners{});
        register_task_handlers(store_, dispatcher_, parts_.api);
        serve();
    }
    void TearDown() override {
        server_.reset();
        if (dispatcher_) dispatcher_->stop();
        ASSERT_TRUE(orvo::test::eventually([&] { return dispatcher_.use_count() == 1; }));
    }
    json created(const std::string& body) { return ok_json(post("/tasks", body)); }

    std::shared_ptr<EventHub> hub_;
    std::shared_ptr<TaskDispatcher> dispatcher_;
};

TEST_F(TaskRoutesTest, CreateFillsTheDefaultsAndRefusesWhatItCannotStore) {
    const auto t1 = created(R"({"name":"t1","schedule":"0 9 * * *"})");
    EXPECT_EQ(t1["taskType"], "agent");
    EXPECT_EQ(t1["enabled"], true);
    EXPECT_EQ(t1["runCount"], 0);
    EXPECT_EQ(t1["command"], "");
    for (const char* member : {"message", "deliver", "instructions", "agentId", "channelCtxJson", "lastRun", "lastError"}) {
        EXPECT_TRUE(t1[member].is_null()) << member;
    }
    EXPECT_EQ(t1.size(), 15u);
    EXPECT_EQ(created(R"({"name":"t2","schedule":"hourly","enabled":0})")["enabled"], true);
    EXPECT_EQ(created(R"({"name":"t3","schedule":"hourly","enabled":false})")["enabled"], false);

    struct Refusal {
        const char* body;
        int status;
        const char* error;
    };
    const Refusal refusals[] = {
        {R"({"name":"t1","schedule":"0 9 * * *","message":"again"})", 409, "task 't1' already exists"},
        {R"({})", 400, "validation error: name required"},
        {R"([1,2])", 400, "validation error: name required"},
        {R"({"name":42,"schedule":"hourly"})", 400, "validation error: name required"},
        {R"({"name":"x"})", 400, "validation error: schedule required"},
        {R"({"name":"x","schedule":"in 5 minutes"})", 400, "validation error: invalid schedule"},
        {R"({"name":"x","schedule":"0 */0 * * * * *"})", 400, "validation error: invalid schedule"},
    };
    for (const auto& r : refusals) {
        const auto res = post("/tasks", r.body);
        EXPECT_EQ(res.status, r.status) << r.body;
        EXPECT_EQ(body_json(res), (json{{"error", r.error}})) << r.body;
    }
    // A shell command passes the shell tool's safeguard before it is stored.
    const auto blocked = post("/tasks", R"({"name":"wipe","schedule":"hourly","taskType":"bash","command":"rm -rf /"})");
    EXPECT_EQ(blocked.status, 400);
    EXPECT_NE(blocked.body.find("BLOCKED"), std::string::npos) << blocked.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs WHERE name = 't1' AND message IS NULL"), 1);
    EXPECT_EQ(get("/tasks/x").status, 404);
    EXPECT_EQ(body_json(get("/tasks/T1")), (json{{"error", "not found"}}));
}

TEST_F(TaskRoutesTest, ChangeSwitchListAndRemove) {
    created(R"({"name":"a","schedule":"hourly","message":"m","taskType":"bash","command":"true"})");
    const auto same = ok_json(put("/tasks/a", "{}"));
    EXPECT_EQ(same, ok_json(get("/tasks/a")));
    auto changed = ok_json(put("/tasks/a", R"({"message":null,"enabled":0,"name":"renamed","deliver":""})"));
    EXPECT_EQ(changed["message"], "m");
    EXPECT_EQ(changed["enabled"], true);
    EXPECT_EQ(changed["name"], "a");
    EXPECT_EQ(changed["deliver"], "");
    EXPECT_EQ(ok_json(put("/tasks/a", R"({"enabled":false})"))["enabled"], false);
    EXPECT_EQ(put("/tasks/a", R"({"schedule":"in 5 minutes"})").status, 400);
    EXPECT_EQ(put("/tasks/a", R"({"command":"rm -rf ~"})").status, 400);
    EXPECT_EQ(ok_json(get("/tasks/a"))["command"], "true");
    EXPECT_EQ(put("/tasks/nobody", "{}").status, 404);

    EXPECT_EQ(ok_json(post("/tasks/a/toggle", ""))["enabled"], true);
    EXPECT_EQ(ok_json(post("/tasks/a/toggle", ""))["enabled"], false);
    EXPECT_EQ(post("/tasks/nobody/toggle", "").status, 404);

    created(R"({"name":"b","schedule":"hourly"})");
    created(R"({"name":"c","schedule":"hourly"})");
    sql("UPDATE cron_jobs SET created_at = '2025-01-0' || id || ' 00:00:00'");
    const auto page = ok_json(get("/tasks?limit=1&offset=1"));
    EXPECT_EQ(page["total"], 3);
    ASSERT_EQ(page["tasks"].size(), 1u);
    EXPECT_EQ(page["tasks"][0]["name"], "b");
    EXPECT_EQ(ok_json(get("/tasks"))["tasks"].size(), 3u);

    sql("INSERT INTO cron_history (job_id, started_at) SELECT id, '2025-01-01 00:00:00' FROM cron_jobs WHERE name = 'c'");
    EXPECT_EQ(ok_json(del("/tasks/c")), (json{{"success", true}}));
    EXPECT_EQ(ok_json(del("/tasks/c")), (json{{"success", true}}));
    EXPECT_EQ(get("/tasks/c").status, 404);
    EXPECT_EQ(get("/tasks/c/history").status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_history"), 0);
}

TEST_F(TaskRoutesTest, RunNowRunsOnceAnnouncesAndRefusesASecondRunMeanwhile) {
    created(R"({"name":"hi","schedule":"0 0 0 1 1 * 2099","taskType":"bash","command":"echo hi","enabled":false})");
    auto rx = hub_->subscribe();
    const auto started = ok_json(post("/tasks/hi/run", ""));
    ASSERT_TRUE(started["historyId"].is_number_integer()) << started;
    EXPECT_EQ(started["message"], "Task execution started");
    EXPECT_EQ(started["success"], true);
    EXPECT_EQ(started.size(), 3u);

    auto item = rx.recv_for(30s);
    ASSERT_TRUE(std::holds_alternative<HubEventPtr>(item));
    const auto& event = *std::get<HubEventPtr>(item);
    EXPECT_EQ(event.type, "task_complete");
    EXPECT_EQ(event.data, (json{{"output", "hi\n"}, {"success", true}, {"task", "hi"}}));
    EXPECT_EQ(orvo::test::frame_issues(event.type, json(event.data)), "");
    const auto task = ok_json(get("/tasks/hi"));
    EXPECT_EQ(task["runCount"], 1);
    EXPECT_TRUE(task["lastError"].is_null());
    const auto history = ok_json(get("/tasks/hi/history"))["history"];
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["id"], started["historyId"]);
    EXPECT_EQ(history[0]["output"], "hi\n");
    EXPECT_EQ(history[0]["success"], true);
    EXPECT_FALSE(history[0]["finishedAt"].is_null());

    const auto gate = dir_.path() / "gate";
    created(R"({"name":"slow","schedule":"hourly","taskType":"bash","command":"while [ ! -f ')" + gate.string() +
            R"(' ]; do sleep 0.02; done; echo oops >&2; exit 3"})");
    EXPECT_EQ(post("/tasks/slow/run", "").status, 200);
    const auto again = post("/tasks/slow/run", "");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(body_json(again), (json{{"error", "task is already running"}}));
    const auto open = ok_json(get("/tasks/slow/history"))["history"];
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["success"], false);
    EXPECT_TRUE(open[0]["finishedAt"].is_null());
    std::ofstream(gate) << "";
    auto done = rx.recv_for(30s);
    ASSERT_TRUE(std::holds_alternative<HubEventPtr>(done));
    EXPECT_EQ(std::get<HubEventPtr>(done)->data, (json{{"output", "oops\n"}, {"success", false}, {"task", "slow"}}));
    const auto slow = ok_json(get("/tasks/slow"));
    EXPECT_EQ(slow["runCount"], 1);
    EXPECT_EQ(slow["lastError"], "oops\n");
    EXPECT_EQ(post("/tasks/nobody/run", "").status, 404);
}

TEST(TaskCompleteText, CutsAtACharacterBoundaryWithin500Bytes) {
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "\xc3\xa9";  // 600 bytes of é
    const auto cut = task_complete_text(JobOutcome{long_text, true, std::nullopt});
    EXPECT_EQ(cut.size(), 500u);
    EXPECT_EQ(task_complete_text(JobOutcome{"x" + long_text, true, std::nullopt}).size(), 499u);
    EXPECT_EQ(task_complete_text(JobOutcome{"out", false, "bad"}), "bad");
}

}  // namespace
}  // namespace orvo::server::test
