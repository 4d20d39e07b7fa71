// Supervision of running apps with the real test sidecar, a short check
// interval and a clock the test moves: crash restarts and their pauses and
// limit, binary changes, and a stop that wins over a restart.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

#include "apps/app_world.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "tools/tool_context.h"

namespace orvo::server::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::AppFolder;
using test_support::AppWorld;

// The path starts with /echo/, so filling {id} with 42 calls /echo/42, which the test sidecar
// answers through its echo route.
constexpr std::string_view kEchoTool =
    R"({"tools":[{"name":"echo_tool","description":"echo","method":"get","path":"/echo/{id}"}]})";

// A monotonic clock the test moves by hand.
struct FakeClock {
    // Shared rather than held by value: the function from clock() keeps its own pointer to this
    // counter, so a later advance() is seen by whoever holds that function. It is atomic because
    // the reader may be on another thread.
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
    qapp::RestartTrackers::Clock clock() const {
        return [s = seconds] { return qapp::MonotonicTime(std::chrono::seconds(s->load())); };
    }
    void advance(std::chrono::seconds by) const { *seconds += by.count(); }
};

// The pid stays -1 when with_process does not run the callback, which is how the stop test sees
// that no process is left.
pid_t pid_of(AppRuntime& app) {
    pid_t pid = -1;
    app.with_process([&](qapp::ToolProcess& p) { pid = p.pid(); });
    return pid;
}

struct SupervisorTest : ::testing::Test {
    // Must stay above `world`: members are built in this order, and the world's options take their
    // clock from here.
    FakeClock clock;
    AppWorld world{SupervisorOptions{.check_interval = 50ms, .clock = clock.clock()}};
    AppFolder app{"demo", std::string(kEchoTool)};
    std::shared_ptr<AppRuntime> record;
    // Keeps what await() has read up to its match, since events leave the receiver once read and
    // could not be counted afterwards.
    std::vector<test_support::HubRecord> seen;
    void SetUp() override {
        world.add_agent(app);
        auto started = world.lifecycle->start_app(app.id, app.dir);
        ASSERT_TRUE(started) << started.error();
        record = *started;
        // Throws away the events of the start itself, so a test sees just what its own actions
        // cause.
        world.events();
    }
    void TearDown() override { world.lifecycle->stop_all_apps(); }
    // Collects events until one of `type` has come (at most 20 s).
    std::optional<test_support::HubRecord> await(std::string_view type) {
        for (int i = 0; i < 100; ++i) {
            for (auto& e : world.events(200ms)) {
                seen.push_back(e);
                if (e.type == type) return e;
            }
        }
        return std::nullopt;
    }
    void crash() {
        const pid_t pid = pid_of(*record);
        // Keeps kill() away from -1 and 0, which would signal whole groups of processes instead of
        // one sidecar.
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
    }
};

TEST_F(SupervisorTest, ACrashIsAnnouncedOnceAndRestartedWithANewToken) {
    const auto token = record->token();
    crash();
    auto restarted = await("app_restarted");
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->data, (nlohmann::json{{"agentId", "demo"}, {"restartCount", 1}}));
    std::size_t crashes = 0;
    // Adds 1 for each match. `seen` holds the batch up to app_restarted, so a second announcement
    // before the restart would show here.
    for (const auto& e : seen) crashes += e.type == "app_crashed";
    EXPECT_EQ(crashes, 1u);
    EXPECT_NE(record->token(), token);
    // The restart happens inside the same runtime object; the registry still hands out the record
    // taken in SetUp.
    EXPECT_EQ(world.lifecycle->registry()->find(app.id), record);
    tools::ToolContext ctx;
    auto echo = world.tools->find_tool("echo_tool")->execute(ctx, {{"id", "42"}});
    EXPECT_FALSE(echo.is_error) << echo.content;
}

TEST_F(SupervisorTest, RestartsWaitTheirPauseAndStopAtFiveAnHour) {
    orvo::test::LogCapture logs;
    // Each pause after a restart: 20, 40, 80, 160 s.
    const std::chrono::seconds pauses[] = {0s, 20s, 40s, 80s, 160s};
    for (std::size_t i = 0; i < 5; ++i) {
        if (pauses[i] > 0s) {
            crash();
            // Waiting for the announcement proves the dead process was noticed, so the quiet 300
            // ms below, about six checks of 50 ms, come from the pause and not from a late check.
            ASSERT_TRUE(await("app_crashed"));
            // Short of the pause, nothing happens.
            clock.advance(pauses[i] - 1s);
            EXPECT_TRUE(world.events_of("app_restarted", 300ms).empty()) << i;
            clock.advance(1s);
        } else {
            crash();
        }
        auto restarted = await("app_restarted");
        ASSERT_TRUE(restarted) << i;
        EXPECT_EQ(restarted->data["restartCount"], i + 1);
    }
    // 320 s is the next doubling, so the pause cannot be what holds this restart back. The clock
    // has moved 20 + 40 + 80 + 160 = 300 s so far and stands at 620 s now, still within the hour
    // of the first restart.
    clock.advance(320s);
    crash();
    ASSERT_TRUE(await("app_crashed"));
    EXPECT_TRUE(world.events_of("app_restarted", 500ms).empty());
    // About ten checks fit into the 500 ms above, yet the limit is logged once.
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "restart limit exceeded (5/hour)"), 1u);
    // A new window allows restarts again.
    clock.advance(3600s);
    auto again = await("app_restarted");
    ASSERT_TRUE(again);
    // The count starts over with the new window instead of going on to 6.
    EXPECT_EQ(again->data["restartCount"], 1);
}

TEST_F(SupervisorTest, ANewBinaryRestartsTheSidecar) {
    const pid_t before = pid_of(*record);
    const auto binary = app.dir / "binary";
    // Moves the file's time without touching its content; a whole hour cannot be lost to coarse
    // file timestamps.
    fs::last_write_time(binary, fs::last_write_time(binary) + 1h);
    auto restarted = await("app_restarted");
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->data["reason"], "binary_changed");
    EXPECT_NE(pid_of(*record), before);
    EXPECT_NE(world.tools->find_tool("echo_tool"), nullptr);
    // The new stamp is the launched one now: no second restart.
    EXPECT_TRUE(world.events_of("app_restarted", 400ms).empty());
}

TEST_F(SupervisorTest, AStopWinsOverARestart) {
    crash();
    // Follows the kill at once, so the supervisor may or may not have noticed the crash yet. The
    // outcome must be the same in both cases.
    world.lifecycle->stop_app(app.id);
    EXPECT_TRUE(world.events_of("app_restarted", 400ms).empty());
    EXPECT_EQ(world.lifecycle->registry()->find(app.id), nullptr);
    // The fixture's own pointer keeps the runtime alive after the registry has dropped it, so it
    // can still be asked.
    EXPECT_EQ(pid_of(*record), -1);
    EXPECT_FALSE(fs::exists(app.socket_path()));
    EXPECT_EQ(world.tools->find_tool("echo_tool"), nullptr);
}

}  // namespace
}  // namespace orvo::server::apps
