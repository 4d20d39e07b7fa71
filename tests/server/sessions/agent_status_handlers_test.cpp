// The agent status routes over a real server: the lane listing from a real
// lane manager (idle, and with a desktop task running and one waiting), the
// status with its provider, tool and task counts on a real migrated
// database, the providers added through POST /providers, the system
// information and the personality presets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agent/run_request.h"
#include "handler_state_fixture.h"
#include "secrets/credential.h"
#include "secrets/credential_cipher.h"
#include "server/api_handlers.h"
#include "server/providers/provider_handlers.h"
#include "server/runs/lane_queue.h"
#include "server/sessions/profile_handlers.h"
#include "server/sessions/status_handlers.h"
#include "server/state_parts.h"
#include "support/fake_http_server.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class EchoTool : public tools::Tool {
public:
    std::string_view name() const override { return "echo"; }
    std::string description() const override { return "Echoes."; }
    json input_schema() const override { return json{{"type", "object"}}; }
    tools::ToolResult execute(const tools::ToolContext&, json input) const override {
        return tools::tool_result_ok(input.dump());
    }
};

class AgentStatusRoutesTest : public HandlerStateTest {
protected:
    void SetUp() override {
        HandlerStateTest::SetUp();
        state_.providers() = std::make_shared<agent::ProviderList>();
        state_.tools() = tools::ToolRegistry::create();
        state_.lanes() = std::make_shared<LaneManager>();
        register_status_handlers(state_.status_routes(), parts_.api);
        register_provider_handlers(state_.provider_reload_parts(), parts_.api);
        register_profile_handlers(state_.store(), state_.config().OrvoAI.ApiURL, parts_.api);
        serve();
    }
    void TearDown() override {
        HandlerStateTest::TearDown();
        state_.lanes()->shutdown();
    }
    json lane(const json& lanes, const std::string& name) {
        for (const auto& l : lanes["lanes"]) {
            if (l["name"] == name) return l;
        }
        ADD_FAILURE() << "no lane " << name;
        return {};
    }
};

json lane_json(const char* name, int concurrency, const char* description, int active = 0, int queued = 0) {
    return json{{"active", active},
                {"concurrency", concurrency},
                {"description", description},
                {"name", name},
                {"queued", queued}};
}

TEST_F(AgentStatusRoutesTest, IdleLanesAreListedByNameWithTheirLimitsAndDescriptions) {
    const json expected = {
        {"lanes",
         {
             lane_json("comm", 0, "Inter-agent messages"),
             lane_json("desktop", 1, "Desktop automation (one mouse/keyboard)"),
             lane_json("dev", 0, "Developer assistant (serialized)"),
             lane_json("events", 0, "Cron jobs and scheduled tasks"),
             lane_json("heartbeat", 0, "Proactive heartbeat ticks"),
             lane_json("main", 0, "User chat (web, CLI, voice)"),
             lane_json("nested", 0, "Tool recursion"),
             lane_json("subagent", 0, "Sub-agent tasks"),
         }},
    };
    auto res = get("/agent/lanes");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, expected.dump());
}

TEST_F(AgentStatusRoutesTest, ARunningDesktopTaskAndAWaitingOneShowAsActiveAndQueued) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    auto desktop = state_.lanes()->lane("desktop");
    ASSERT_TRUE(desktop);
    LaneTask first{.task_id = "t1", .lane = "desktop"};
    first.work = [&started, released] {
        started.set_value();
        released.wait();
    };
    LaneTask second{.task_id = "t2", .lane = "desktop"};
    second.work = [released] { released.wait(); };
    desktop->enqueue(std::move(first));
    started.get_future().wait();
    desktop->enqueue(std::move(second));  // waits: the lane runs one task at a time

    auto lanes = ok_json(get("/agent/lanes"));
    EXPECT_EQ(lane(lanes, "desktop"), lane_json("desktop", 1, "Desktop automation (one mouse/keyboard)", 1, 1));
    EXPECT_EQ(lane(lanes, "main"), lane_json("main", 0, "User chat (web, CLI, voice)"));
    release.set_value();
}

TEST_F(AgentStatusRoutesTest, StatusMovesFromNoProvidersToNoToolsToReady) {
    constexpr const char* kNoProviders =
        R"({"activeTasks":0,"providers":0,"queuedTasks":0,)"
        R"("reason":"No AI providers configured \u2014 add an API key in Settings \u2192 Providers.",)"
        R"("status":"no_providers","tools":0})";
    EXPECT_EQ(ok_json(get("/agent/status")), json::parse(kNoProviders));

    // A provider added through the provider routes, which reload the list.
    static const bool key = [] {
        secrets::init_encryptor(secrets::key_from_secret("agent-status-test-key"));
        return true;
    }();
    (void)key;
    orvo::test::FakeHttpServer fake;
    auto created = post("/providers", json{{"name", "Local fake"},
                                           {"provider", "deepseek"},
                                           {"apiKey", "sk-test"},
                                           {"model", "fake-model"},
                                           {"baseUrl", fake.url("/v1")}}
                                          .dump());
    ASSERT_EQ(created.status, 200) << created.body;
    auto status = ok_json(get("/agent/status"));
    EXPECT_EQ(status["providers"], 1);
    EXPECT_EQ(status["status"], "no_tools");
    EXPECT_EQ(status["reason"], "The agent runtime started without any tools registered.");

    state_.tools()->register_tool(std::make_shared<EchoTool>());
    status = ok_json(get("/agent/status"));
    EXPECT_EQ(status["tools"], 1);
    EXPECT_EQ(status["status"], "ready");
    EXPECT_EQ(status["reason"], "");
}

TEST_F(AgentStatusRoutesTest, TasksRunningOrInProgressAreActiveAndPendingOnesQueued) {
    int n = 0;
    for (const char* status : {"running", "in_progress", "in_progress", "pending", "completed", "failed"}) {
        sql("INSERT INTO pending_tasks (id, task_type, status, session_key, prompt, created_at) "
            "VALUES (?1, 'subagent', ?2, 'agent:a:web', 'p', 1)",
            {"t" + std::to_string(++n), status});
    }
    auto status = ok_json(get("/agent/status"));
    EXPECT_EQ(status["activeTasks"], 3);
    EXPECT_EQ(status["queuedTasks"], 1);

    // An unreadable table still answers, with both counts 0.
    sql("DROP TABLE pending_tasks");
    status = ok_json(get("/agent/status"));
    EXPECT_EQ(status["activeTasks"], 0);
    EXPECT_EQ(status["queuedTasks"], 0);
    EXPECT_EQ(status["status"], "no_providers");
}

TEST_F(AgentStatusRoutesTest, SystemInfoNamesTheBuild) {
#if defined(__x86_64__)
    const char* arch = "x86_64";
#else
    const char* arch = "aarch64";
#endif
    for (int i = 0; i < 2; ++i) {
        auto res = get("/agent/system-info");
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, std::string(R"({"arch":")") + arch + R"(","os":"linux","version":"0.12.14"})");
    }
}

TEST_F(AgentStatusRoutesTest, PersonalityPresetsAreTheSevenInTheirOrder) {
    auto res = get("/agent/personality-presets");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(
        res.body,
        R"({"presets":[)"
        R"({"description":"Helpful, clear, and well-rounded","emojiUsage":"occasional","formality":"neutral","id":"balanced","name":"Balanced","proactivity":"moderate","responseLength":"moderate","voiceStyle":"conversational"},)"
        R"({"description":"Imaginative, expressive, and playful","emojiUsage":"frequent","formality":"casual","id":"creative","name":"Creative","proactivity":"high","responseLength":"detailed","voiceStyle":"expressive"},)"
        R"({"description":"Exact, technical, and methodical","emojiUsage":"none","formality":"formal","id":"precise","name":"Precise","proactivity":"low","responseLength":"concise","voiceStyle":"technical"},)"
        R"({"description":"Relaxed, friendly, and approachable","emojiUsage":"frequent","formality":"informal","id":"casual","name":"Casual","proactivity":"moderate","responseLength":"brief","voiceStyle":"casual"},)"
        R"({"description":"Formal, structured, and business-oriented","emojiUsage":"none","formality":"formal","id":"professional","name":"Professional","proactivity":"moderate","responseLength":"thorough","voiceStyle":"professional"},)"
        R"({"description":"Minimal, direct, and to the point","emojiUsage":"none","formality":"neutral","id":"concise","name":"Concise","proactivity":"low","responseLength":"minimal","voiceStyle":"terse"},)"
        R"({"description":"Patient, educational, and encouraging","emojiUsage":"occasional","formality":"neutral","id":"mentor","name":"Mentor","proactivity":"high","responseLength":"detailed","voiceStyle":"educational"}]})");
}

}  // namespace
}  // namespace orvo::server::test
