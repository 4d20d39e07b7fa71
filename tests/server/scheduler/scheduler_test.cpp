// The scheduler over a real database file, real shell children and a fake
// clock that moves only when the test says: due tasks and their order, the
// bounded workers, one hand-off per occurrence, the failure texts of the
// task types, the start-up repair, the pass over a task still running, the
// time limit and the loop's ticks on the minute.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/schedule.h"
#include "db/cron_queries.h"
#include "db/entity_config_queries.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "server/channels/channel_bridges.h"
#include "server/http/api_routes.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "server/scheduler/agent_task_run.h"
#include "server/scheduler/clock.h"
#include "server/scheduler/heartbeat.h"
#include "server/scheduler/scheduler.h"
#include "server/scheduler/scheduler_startup.h"
#include "server/scheduler/task_dispatch.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/event_tool/event_tool.h"

namespace orvo::server {
namespace {

using test::eventually;

// Wall and monotonic time move together, by advance() only.
class FakeClock final : public Clock {
public:
    // Wall time is kept in milliseconds and now_unix() divides it back down, so advances below a
    // second add up instead of being lost.
    explicit FakeClock(std::int64_t unix_secs) : wall_ms_(unix_secs * 1000) {}

    std::int64_t now_unix() const override {
        std::lock_guard lock(m_);
        return wall_ms_ / 1000;
    }
    std::int64_t now_ms() const override {
        std::lock_guard lock(m_);
        return wall_ms_;
    }
    // Fixed to UTC so that expected times do not depend on the machine's zone.
    core::TimeZone zone() const override { return core::TimeZone::utc(); }
    std::int64_t steady_ms() const override {
        std::lock_guard lock(m_);
        return steady_ms_;
    }
    bool sleep_for(std::chrono::milliseconds d, const core::CancellationToken& cancel) override {
        // The callback locks m_ before it notifies. Without that, a cancel could fall between the
        // sleeper's check and its wait, and the wake-up would be lost. It is registered before
        // this thread takes m_, and because wake is declared before lock it is destroyed after m_
        // is released, so a callback in progress can finish.
        auto wake = cancel.on_cancel([this] {
            std::lock_guard lock(m_);
            cv_.notify_all();
        });
        std::unique_lock lock(m_);
        // The deadline counts from the monotonic time at entry. With steady_ms_ at 0 and a sleep
        // of 10000 ms, an advance of 9999 leaves the sleeper waiting and one more millisecond lets
        // it go.
        const std::int64_t deadline = steady_ms_ + d.count();
        // Counted under the same lock as the deadline, so a test that sees the count rise knows
        // that the deadline is fixed and that a following advance() counts towards it.
        ++sleepers_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return steady_ms_ >= deadline || cancel.is_cancelled(); });
        --sleepers_;
        // False tells the caller that the sleep was cancelled, even if the deadline passed at the
        // same moment.
        return !cancel.is_cancelled();
    }

    // Moves both times under one lock and wakes the sleepers to check their deadlines again. It
    // does not wait for them to act, so a test must poll for the effect.
    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(m_);
        wall_ms_ += d.count();
        steady_ms_ += d.count();
        cv_.notify_all();
    }
    int sleepers() const {
        std::lock_guard lock(m_);
        return sleepers_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::int64_t wall_ms_;
    std::int64_t steady_ms_ = 0;
    int sleepers_ = 0;
};

// The 40 seconds matter: the next full minute is kNow + 20, and the wake-up times expected further
// down are worked out from that.
constexpr std::int64_t kNow = 1741000000;  // 2025-03-03 11:06:40 UTC

class SchedulerTest : public ::testing::Test {
protected:
    // No scheduler is built here, because each test chooses its own runners and limits and calls
    // make_scheduler() itself.
    void SetUp() override {
        test::copy_migrated_db(dir_ / "orvo.db");
        store_ = db::open_store((dir_ / "orvo.db").string()).value();
        clock_ = std::make_shared<FakeClock>(kNow);
    }
    void TearDown() override {
        // The scheduler goes first, so that no further tick hands work to a dispatcher that is
        // stopping. Resetting it also drops its reference to the dispatcher, without which the use
        // count below could not fall to 1.
        if (scheduler_) scheduler_->stop();
        scheduler_.reset();
        if (dispatcher_) dispatcher_->stop();
        // Runs still recording hold the store; wait until they let go.
        ASSERT_TRUE(eventually([&] { return !dispatcher_ || dispatcher_.use_count() == 1; }));
    }

    // The dispatcher and the scheduler share one store and the fake clock. Call this before done()
    // or anything else that reaches through dispatcher_, which is null until then.
    void make_scheduler(TaskRunners runners = {}, TaskDispatchOptions options = {}, SchedulerOptions so = {}) {
        dispatcher_ = std::make_shared<TaskDispatcher>(store_, clock_, nullptr, std::move(runners), options);
        scheduler_ = std::make_unique<Scheduler>(store_, dispatcher_, so);
    }

    // A runner over the database and the one scripted provider.
    std::shared_ptr<agent::Runner> scripted_runner(std::shared_ptr<agent::test::ScriptedProvider> provider) {
        // A real runner with sessions in the test's database, where the scripted provider takes
        // the place of a model service.
        agent::RunnerServices services;
        services.sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store_));
        services.providers->replace({std::move(provider)});
        services.store = store_;
        services.data_dir = dir_ / "data";
        return std::make_shared<agent::Runner>(std::move(services));
    }

    void add_job(const std::string& name, const std::string& schedule, const std::string& command,
                 const std::string& type = "bash", bool enabled = true) {
        db::NewCronJob j{.name = name, .schedule = schedule, .command = command, .task_type = type, .enabled = enabled};
        ASSERT_TRUE(db::create_cron_job(*store_, j));
        // Moves the creation date back to 2000, so a recurring schedule already has an occurrence
        // behind it and is due at the first tick. A schedule set for 2099 stays in the future.
        ASSERT_TRUE(db::execute_on(*store_, "UPDATE cron_jobs SET created_at = '2000-01-01 00:00:00' WHERE name = ?1",
                                   {name}));
    }
    // A missing task or a failed query records a test failure and returns a blank row, so a
    // polling test fails with a message instead of dereferencing nothing.
    db::CronJob job(const std::string& name) {
        auto j = db::get_cron_job_by_name(*store_, name);
        if (!j || !*j) {
            ADD_FAILURE() << "no task " << name << (j ? "" : ": " + j.error().to_string());
            return {};
        }
        return **j;
    }
    // The newest run comes first, which finished() and the tests that read element 0 rely on. A
    // failed query is reported and gives an empty list.
    std::vector<db::CronHistoryRow> history(const std::string& name) {
        auto h = db::list_cron_history(*store_, job(name).id, 100, 0);
        if (!h) ADD_FAILURE() << "history of " << name << ": " << h.error().to_string();
        return h.value_or(std::vector<db::CronHistoryRow>{});
    }
    // Looks at the newest run alone. When a test waits for a second run it must check the number
    // of rows too, or the finished first run would satisfy it at once.
    bool finished(const std::string& name) {
        auto h = history(name);
        return !h.empty() && h.front().finished_at.has_value();
    }
    // Recorded and let go by the dispatcher, so a tick may start it again.
    bool done(const std::string& name) { return finished(name) && !dispatcher_->is_running(job(name).id); }

    test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::unique_ptr<Scheduler> scheduler_;
};

// A last run made of digits, with or without a sign, is read as Unix seconds, and otherwise as a
// UTC date and time. If it cannot be read, created_at is tried, and 0 is the last resort. A time
// in the future is cut to now. The longest number does not fit in 64 bits, so it counts as
// unreadable and gives 0, not now.
TEST(ScheduleBase, ReadsLastRunThenCreatedAt) {
    const std::int64_t now = kNow;
    struct Case {
        std::optional<std::string> last_run, created_at;
        std::int64_t base;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0},
        {"1700000000", "2000-01-01 00:00:00", 1700000000},
        {"+1700000000", std::nullopt, 1700000000},
        {"-5", std::nullopt, -5},
        {"2024-05-01 08:00:00", std::nullopt, 1714550400},
        {"garbage", "2024-05-01 08:00:00", 1714550400},
        {"garbage", "also garbage", 0},
        {"99999999999999", std::nullopt, now},
        {"99999999999999999999999", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        db::CronJob j;
        j.last_run = c.last_run;
        j.created_at = c.created_at;
        EXPECT_EQ(schedule_base(j, now), c.base) << c.last_run.value_or("null");
    }
}

TEST(ScheduleBase, DueOnlyOnceTheOccurrenceHasCome) {
    db::CronJob j;
    // Second 0 of each minute. Counting from 10:00:30 the first occurrence is 10:01:00, so
    // 10:00:59 is too early and 10:01:00 itself is already due.
    j.schedule = "0 * * * * * *";
    j.created_at = "2025-03-03 10:00:30";
    const auto utc = core::TimeZone::utc();
    EXPECT_FALSE(check_due(j, core::parse_utc_datetime("2025-03-03 10:00:59").value(), utc).due);
    EXPECT_TRUE(check_due(j, core::parse_utc_datetime("2025-03-03 10:01:00").value(), utc).due);
    // The phrase is not understood, so it is padded like a short cron line. The result carries the
    // padded text and an error, and the task is not due.
    j.schedule = "in 5 minutes";
    const auto bad = check_due(j, kNow, utc);
    EXPECT_FALSE(bad.due);
    EXPECT_EQ(bad.expression, "0 in 5 minutes * * * *");
    ASSERT_TRUE(bad.error.has_value());
    // This means 09:05:30 on 1 March 2025. The task was created on 3 March, so no occurrence lies
    // after its base and it never becomes due.
    j.schedule = "30 5 9 1 3 * 2025";  // a one-shot in the past
    EXPECT_FALSE(check_due(j, kNow, utc).due);
}

TEST_F(SchedulerTest, DueTasksRunAtOnceInNameOrderWithTheirTexts) {
    test::LogCapture logs;
    test::EnvGuard env;
    // Set in the test process, which is the parent of the shell children, so a leak would show in
    // the output of "i-env".
    env.set("ORVO_BOT_TOKEN", "do-not-leak");
    add_job("a", "every 15 minutes", "printf hi");
    add_job("b", "0 9 * * *", "exit 3");
    add_job("c", "hourly", "echo oops >&2; exit 1");
    // The shell kills itself, so there is no exit code to report and the error shows -1.
    add_job("d-signal", "* * * * * * *", "kill -9 $$");
    // The type is matched exactly as written, so this spelling is unknown and the command is not
    // run.
    add_job("e-type", "* * * * * * *", "true", "Shell");
    // This command lacks the third part that "role:a1:nightly" has, so it is refused for its form.
    // The well-formed one gets further and fails because there is no runner for it.
    add_job("f-binding", "* * * * * * *", "agent:a1", "agent_workflow");
    add_job("g-workflow", "* * * * * * *", "wf-1", "workflow");
    add_job("h-binding", "* * * * * * *", "role:a1:nightly", "agent_workflow");
    add_job("i-env", "* * * * * * *", "env");
    add_job("bad", "in 5 minutes", "true");
    add_job("off", "* * * * * * *", "true", "bash", false);
    // Built with no runners, so the shell tasks are the ones that can succeed here.
    make_scheduler();
    ASSERT_TRUE(scheduler_->tick());

    // Every due task starts without the clock moving: none waits its turn
    // on a timer.
    for (const char* name : {"a", "b", "c", "d-signal", "e-type", "f-binding", "g-workflow", "h-binding", "i-env"}) {
        ASSERT_TRUE(eventually([&] { return finished(name); })) << name;
    }

    const auto a = history("a");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].success, 1);
    EXPECT_EQ(a[0].output, "hi");
    // Start times come from the fake clock, which has not moved, so they can be compared exactly.
    EXPECT_EQ(a[0].started_at, "2025-03-03 11:06:40");
    EXPECT_EQ(job("a").run_count, 1);
    EXPECT_EQ(job("a").last_run, "2025-03-03 11:06:40");
    EXPECT_EQ(job("a").last_error, std::nullopt);
    const std::pair<const char*, const char*> failures[] = {
        {"b", "exit code: 3"},
        {"c", "oops\n"},
        {"d-signal", "exit code: -1"},
        {"e-type", "unknown task type: Shell"},
        {"f-binding", "invalid agent_workflow command: agent:a1"},
        {"g-workflow", "automation is disabled"},
        {"h-binding", "automation is disabled"},
    };
    for (auto [name, error] : failures) {
        const auto h = history(name);
        ASSERT_EQ(h.size(), 1u) << name;
        EXPECT_EQ(h[0].success, 0) << name;
        EXPECT_EQ(h[0].error, error) << name;
        EXPECT_EQ(job(name).last_error, error) << name;
        EXPECT_EQ(job(name).run_count, 1) << name;
    }
    // PATH shows that the environment was really printed. The token is then looked for by value
    // and by name.
    const std::string env_out = history("i-env")[0].output.value_or("");
    EXPECT_NE(env_out.find("PATH="), std::string::npos) << env_out;
    EXPECT_EQ(env_out.find("do-not-leak"), std::string::npos) << env_out;
    EXPECT_EQ(env_out.find("ORVO_BOT_TOKEN"), std::string::npos) << env_out;
    EXPECT_TRUE(history("bad").empty());
    EXPECT_TRUE(history("off").empty());

    const auto text = logs.text();
    EXPECT_NE(text.find("invalid cron expression job=bad schedule=\"0 in 5 minutes * * * *\""), std::string::npos)
        << text;
    // Of the eleven tasks, "bad" has an unreadable schedule and "off" is disabled, which leaves
    // nine.
    EXPECT_EQ(test::LogCapture::count(text, "dispatching scheduled task"), 9u);
    EXPECT_EQ(test::LogCapture::count(text, "task completed"), 2u);  // a and i-env
    // The hand-off order is checked in the log, since the runs themselves overlap and may end in
    // another order.
    EXPECT_LT(text.find("dispatching scheduled task job=a"), text.find("dispatching scheduled task job=b"));
    EXPECT_LT(text.find("dispatching scheduled task job=b"), text.find("dispatching scheduled task job=c"));
}

TEST_F(SchedulerTest, ALaterSuccessClearsTheErrorAndARunningTaskIsPassedOver) {
    const auto flag = dir_ / "flag";
    const auto gate = dir_ / "gate";
    // Fails until the flag file exists, so the test decides which run is the first to succeed.
    add_job("flaky", "* * * * * * *", "test -f '" + flag.string() + "' || exit 3");
    // Runs until the gate file appears. This keeps the task busy across two ticks without relying
    // on its speed.
    add_job("slow", "* * * * * * *", "while [ ! -f '" + gate.string() + "' ]; do sleep 0.02; done");
    make_scheduler();
    ASSERT_TRUE(scheduler_->tick());
    // The run ends once its record is written.
    ASSERT_TRUE(eventually([&] { return finished("flaky") && !dispatcher_->is_running(job("flaky").id); }));
    EXPECT_EQ(job("flaky").last_error, "exit code: 3");

    std::ofstream(flag) << "";
    // The schedule has an occurrence each second, but the fake clock stands still, so it has to
    // move before the task can be due again.
    clock_->advance(std::chrono::seconds(60));
    ASSERT_TRUE(scheduler_->tick());  // "slow" still runs: not started again
    // Two rows and a finished newest one mean that the second run is recorded, not that the first
    // is still being seen.
    ASSERT_TRUE(eventually([&] { return history("flaky").size() == 2 && finished("flaky"); }));
    EXPECT_EQ(job("flaky").last_error, std::nullopt);
    EXPECT_EQ(job("flaky").run_count, 2);
    // The count went up once, at the first tick. The second tick neither stamped the running task
    // nor opened another history row for it.
    EXPECT_EQ(job("slow").run_count, 1);
    EXPECT_EQ(history("slow").size(), 1u);

    std::ofstream(gate) << "";
    ASSERT_TRUE(eventually([&] { return finished("slow"); }));
    EXPECT_EQ(history("slow")[0].success, 1);
}

TEST_F(SchedulerTest, TheTuningPassStartsOnTheFirstTickThenOnceADay) {
    // Raised at the end of a pass, so it counts finished passes. It is atomic because the passes
    // run beside the test's thread.
    std::atomic<int> passes = 0;
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool open = false;
    TaskRunners runners;
    // The pass blocks here until the test opens the gate, while tick() returns. A tick that waited
    // for its pass would hang this test.
    runners.tuning_pass = [&] {
        std::unique_lock lock(gate_mu);
        gate_cv.wait(lock, [&] { return open; });
        ++passes;
    };
    make_scheduler(std::move(runners));
    ASSERT_TRUE(scheduler_->tick());
    // More than a day has gone by, so a second pass would be due by time alone. What holds it back
    // is the first one still running.
    clock_->advance(std::chrono::hours(25));
    ASSERT_TRUE(scheduler_->tick());  // the first pass still runs: none started beside it
    {
        // Setting the flag under the mutex keeps the pass from missing the change between its
        // check and its wait.
        std::lock_guard lock(gate_mu);
        open = true;
    }
    gate_cv.notify_all();
    ASSERT_TRUE(eventually([&] { return passes == 1; }));
    ASSERT_TRUE(scheduler_->tick());  // a day after the first start, which has ended
    ASSERT_TRUE(eventually([&] { return passes == 2; }));
    // The day is counted from the start of the second pass. At 23 hours nothing is due; the two
    // further hours make 25 and bring the third pass.
    clock_->advance(std::chrono::hours(23));
    ASSERT_TRUE(scheduler_->tick());  // within a day of the last start
    clock_->advance(std::chrono::hours(2));
    ASSERT_TRUE(scheduler_->tick());
    ASSERT_TRUE(eventually([&] { return passes == 3; }));
    scheduler_->stop();
    // An exact count, which also shows that the tick at 23 hours started nothing.
    EXPECT_EQ(passes, 3);
}

TEST_F(SchedulerTest, StartUpClosesOpenRunsAndRunsTheEnabledTasksAgainStamped) {
    test::LogCapture logs;
    // Schedules in 2099 are not due at a tick, so a run seen in this test was started by
    // recover().
    add_job("kept", "0 0 0 1 1 * 2099", "printf again");
    add_job("old", "0 0 0 1 1 * 2099", "printf old");
    add_job("paused", "0 0 0 1 1 * 2099", "printf no", "bash", false);
    auto open_row = [&](const std::string& name, const std::string& started) {
        // A row without finished_at is what a run leaves behind when the program ends in the
        // middle of it.
        ASSERT_TRUE(db::execute_on(*store_, "INSERT INTO cron_history (job_id, started_at) VALUES (?1, ?2)",
                                   {job(name).id, started}));
    };
    // Two open rows for one task: both must be closed, yet the task may be started again just
    // once.
    open_row("kept", "2025-03-03 10:00:00");
    open_row("kept", "2025-03-03 11:00:00");
    open_row("paused", "2025-03-03 11:00:00");
    open_row("old", "2025-03-01 10:00:00");  // more than a day before: closed, not run again
    make_scheduler();
    scheduler_->recover();
    ASSERT_TRUE(eventually([&] { return finished("kept"); }));

    const auto kept = history("kept");
    // The two closed rows and the new run, newest first, so index 0 is the run that recover()
    // started.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].started_at, "2025-03-03 11:06:40");
    EXPECT_EQ(kept[0].output, "again");
    for (std::size_t i = 1; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].error, "interrupted by restart");
        // Closed rows get the time of the repair as their end, since the moment the run really
        // stopped was not recorded.
        EXPECT_EQ(kept[i].finished_at, "2025-03-03 11:06:40");
    }
    EXPECT_EQ(history("paused")[0].error, "interrupted by restart");
    EXPECT_EQ(history("old")[0].error, "interrupted by restart");
    EXPECT_EQ(history("old").size(), 1u);
    EXPECT_EQ(job("kept").run_count, 1);  // stamped, so the first tick does not run it twice
    // A disabled task has its open row closed like the others but is not started again.
    EXPECT_EQ(job("paused").run_count, 0);

    const auto text = logs.text();
    // Four open rows were inserted: two of "kept", one of "paused" and one of "old".
    EXPECT_NE(text.find("closed interrupted cron history rows rows=4"), std::string::npos) << text;
    // One line although "kept" had two open rows, and none for the disabled or the old task.
    EXPECT_EQ(test::LogCapture::count(text, "re-firing cron job interrupted by restart"), 1u);
    EXPECT_NE(text.find("re-firing cron job interrupted by restart job=kept"), std::string::npos);
    ASSERT_TRUE(scheduler_->tick());
    EXPECT_EQ(job("kept").run_count, 1);
}

TEST_F(SchedulerTest, AnAgentTaskRunsItsPromptInItsOwnSessionAndStreamsItsText) {
    auto provider = std::make_shared<agent::test::ScriptedProvider>();
    // Scripts are used up in order: this one answers the first run, and the next makes the second
    // run fail.
    provider->push(agent::test::Script::text({"Inbox ", "is empty."}));
    provider->push(agent::test::Script::fails(ai::ProviderError::request("model gone")));
    agent::RunnerServices services;
    services.sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store_));
    services.providers->replace({provider});
    services.store = store_;
    services.data_dir = dir_ / "data";
    // Shortens the runner's waiting between attempts to a millisecond, so the failing run does not
    // hold up the test.
    services.timings.backoff_base = std::chrono::milliseconds(1);
    auto runner = std::make_shared<agent::Runner>(std::move(services));
    auto runs = RunRegistry::create();
    auto hub = std::make_shared<EventHub>();
    // Subscribed before the first run, so that the first event received is the first piece of its
    // text.
    auto rx = hub->subscribe();
    TaskRunners runners;
    runners.agent = agent_task_runner(runner, runs, hub, store_);
    make_scheduler(std::move(runners));

    add_job("inbox", "hourly", "ignored", "agent");
    // There is a single task, so no WHERE is needed. The agent "nobody" was not created in this
    // test, and the task still runs.
    ASSERT_TRUE(db::execute_on(*store_, "UPDATE cron_jobs SET message = 'Check the inbox.', agent_id = 'nobody'", {}));
    ASSERT_TRUE(scheduler_->tick());
    ASSERT_TRUE(eventually([&] { return finished("inbox"); }));
    const auto h = history("inbox");
    EXPECT_EQ(h[0].success, 1);
    // The output joins the two streamed pieces, while the hub delivers them one at a time, as
    // checked below.
    EXPECT_EQ(h[0].output, "Inbox is empty.");
    ASSERT_GE(provider->requests().size(), 1u);
    const auto requests = provider->requests();
    const auto messages = requests[0].messages;
    // The task's message is the prompt; its command is not used.
    const bool asked = std::any_of(messages.begin(), messages.end(), [](const ai::Message& m) {
        return m.role == "user" && m.content == "Check the inbox.";
    });
    EXPECT_TRUE(asked);
    auto first = rx.recv_for(std::chrono::seconds(10));
    ASSERT_TRUE(std::holds_alternative<HubEventPtr>(first));
    EXPECT_EQ(std::get<HubEventPtr>(first)->type, "chat_stream");
    const nlohmann::json data = std::get<HubEventPtr>(first)->data;
    // The session is named after the task: "cron-" followed by "inbox". Repeated runs therefore
    // share one session.
    EXPECT_EQ(data["session_id"], "cron-inbox");
    EXPECT_EQ(data["content"], "Inbox ");
    EXPECT_EQ(runs->size(), 0u);  // the registration went with the run

    // A failing model makes a failed task with the run's error.
    ASSERT_TRUE(eventually([&] { return !dispatcher_->is_running(job("inbox").id); }));
    // Goes past the next full hour, so the hourly task has a new occurrence.
    clock_->advance(std::chrono::hours(2));
    ASSERT_TRUE(scheduler_->tick());
    ASSERT_TRUE(eventually([&] { return history("inbox").size() == 2 && finished("inbox"); }));
    EXPECT_EQ(history("inbox")[0].success, 0);
    EXPECT_TRUE(job("inbox").last_error.has_value());
}

// An agent task with nothing to ask (no message, an empty one, and no
// command) fails by name and asks no model.
TEST_F(SchedulerTest, AnAgentTaskWithoutAMessageFailsWithoutAskingTheModel) {
    // No script is pushed, because the provider must not be asked at all.
    auto provider = std::make_shared<agent::test::ScriptedProvider>();
    TaskRunners runners;
    // The null hub means that there is nowhere to stream the text to; the task does not depend on
    // one.
    runners.agent = agent_task_runner(scripted_runner(provider), RunRegistry::create(), nullptr, store_);
    make_scheduler(std::move(runners));

    add_job("none", "hourly", "", "agent");
    add_job("empty", "hourly", "", "agent");
    // Both tasks were created without a message. This turns one of them into an empty string, so
    // null and empty are each covered.
    ASSERT_TRUE(db::execute_on(*store_, "UPDATE cron_jobs SET message = '' WHERE name = 'empty'", {}));
    ASSERT_TRUE(scheduler_->tick());
    for (const char* name : {"empty", "none"}) {
        ASSERT_TRUE(eventually([&] { return finished(name); })) << name;
        const auto h = history(name);
        EXPECT_EQ(h[0].success, 0) << name;
        EXPECT_EQ(h[0].error, std::optional<std::string>("No prompt/message configured for agent task")) << name;
    }
    // The failure comes before any request, so an unconfigured task costs no model call.
    EXPECT_TRUE(provider->requests().empty());
}

// The start of the scheduled tasks lends its agent run to the event tool:
// a task run through the slot asks the same runner and posts through the
// same bridges. Without a store nothing starts and the slot stays empty.
TEST_F(SchedulerTest, TheEventToolRunsAgentTasksTheSchedulersWay) {
    auto provider = std::make_shared<agent::test::ScriptedProvider>();
    provider->push(agent::test::Script::text({"Inbox is empty."}));
    auto bridges = std::make_shared<ChannelBridgeRegistry>();
    std::atomic<int> posts{0};
    // The handler returns true to say that the post succeeded, and counts the calls on the way.
    bridges->add("a1:chat", [&](const nlohmann::json&) { return ++posts > 0; });
    ApiHandlers handlers;
    auto slot = std::make_shared<tools::AgentTaskRunnerSlot>();

    // Without a store the start gives null and leaves the slot untouched, so the event tool has no
    // runner to call.
    EXPECT_EQ(start_scheduled_tasks({.agent_tasks = slot}, {handlers}), nullptr);
    EXPECT_FALSE(slot->get());

    auto scheduler = start_scheduled_tasks({.store = store_,
                                            .runner = scripted_runner(provider),
                                            .run_registry = RunRegistry::create(),
                                            .channel_bridges = sender_lookup(bridges),
                                            .agent_tasks = slot},
                                           {handlers});
    ASSERT_TRUE(scheduler);
    // Starting the scheduled tasks also registers their routes with the handlers it was given.
    EXPECT_NE(handlers.find("list_tasks"), nullptr);
    ASSERT_TRUE(slot->get());
    // Disabled, so the running scheduler does not start it by itself and the one run comes from
    // the call through the slot.
    add_job("bound", "hourly", "Summarise.", "agent", /*enabled=*/false);
    ASSERT_TRUE(db::execute_on(*store_,
                               "UPDATE cron_jobs SET agent_id = 'a1', "
                               "channel_ctx_json = '{\"kind\":\"chat\",\"channel_id\":\"C1\"}' WHERE name = 'bound'",
                               {}));
    // Calls the agent run directly, without a tick or a dispatcher hand-off, and gets the answer
    // back as text.
    auto answer = slot->get()(job("bound"));
    // Stopped before the checks, because a failing ASSERT would leave the test early with the
    // scheduler still running.
    scheduler->stop();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Inbox is empty.");
    EXPECT_EQ(posts, 1);
}

TEST(SavedChannel, ReadsTheConversationOfATask) {
    // Keys that are not known, such as "extra", are ignored.
    auto full = read_saved_channel(R"({"kind":"chat","channel_id":"C1","thread_ts":"5","extra":1})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->kind, "chat");
    EXPECT_EQ(full->channel_id, "C1");
    EXPECT_EQ(full->thread_ts, "5");
    // A null thread reads as no thread, whereas an empty string is kept as it is. The two must
    // stay distinct.
    EXPECT_EQ(read_saved_channel(R"({"kind":"chat","channel_id":"C1","thread_ts":null})")->thread_ts, std::nullopt);
    EXPECT_EQ(read_saved_channel(R"({"kind":"chat","channel_id":"C1","thread_ts":""})")->thread_ts, "");
    // Refused: broken JSON, an array, a missing channel id, a missing kind, and a thread given as
    // a number. A thread of the wrong type rejects the whole value and is not just dropped.
    for (const char* bad : {"{", "[]", R"({"kind":"chat"})", R"({"channel_id":"C1"})",
                            R"({"kind":"chat","channel_id":"C1","thread_ts":5})"}) {
        EXPECT_FALSE(read_saved_channel(bad).has_value()) << bad;
    }
}

TEST_F(SchedulerTest, ATaskMadeInAConversationPostsItsAnswerThroughTheAgentsBridge) {
    test::LogCapture logs;
    auto provider = std::make_shared<agent::test::ScriptedProvider>();
    // One script for each of the three tasks. They are identical because the tasks run side by
    // side and may ask in any order.
    for (int i = 0; i < 3; ++i) provider->push(agent::test::Script::text({"  Inbox ", "is empty.\n"}));
    auto runner = scripted_runner(provider);
    auto bridges = std::make_shared<ChannelBridgeRegistry>();
    // The bridge is called from the threads that run the tasks, so the list needs a lock.
    std::mutex m;
    std::vector<nlohmann::json> posted;
    // A bridge is looked up by agent id and channel kind joined with a colon. "a-bound" finds this
    // one, while agent "A" has none registered.
    bridges->add("a1:chat", [&](const nlohmann::json& op) {
        std::lock_guard lock(m);
        posted.push_back(op);
        return true;
    });
    TaskRunners runners;
    runners.agent = agent_task_runner(runner, RunRegistry::create(), nullptr, store_,
                                      [bridges](const std::string& key) { return bridges->find(key); });
    make_scheduler(std::move(runners));

    add_job("a-bound", "hourly", "Summarise.", "agent");
    add_job("b-unbridged", "hourly", "Summarise.", "agent");
    add_job("c-unreadable", "hourly", "Summarise.", "agent");
    ASSERT_TRUE(db::execute_on(*store_,
                               "UPDATE cron_jobs SET agent_id = 'a1', "
                               "channel_ctx_json = '{\"kind\":\"chat\",\"channel_id\":\"C1\",\"thread_ts\":\"5\"}' "
                               "WHERE name = 'a-bound'",
                               {}));
    ASSERT_TRUE(db::execute_on(*store_,
                               "UPDATE cron_jobs SET agent_id = 'A', "
                               "channel_ctx_json = '{\"kind\":\"chat\",\"channel_id\":\"C2\"}' WHERE name = 'b-unbridged'",
                               {}));
    // A saved channel that cannot be read does not fail the task. It runs without a conversation
    // and posts nothing, and a log line says so.
    ASSERT_TRUE(db::execute_on(*store_,
                               "UPDATE cron_jobs SET agent_id = 'a1', channel_ctx_json = '{' WHERE name = 'c-unreadable'", {}));
    ASSERT_TRUE(scheduler_->tick());
    for (const char* name : {"a-bound", "b-unbridged", "c-unreadable"}) {
        ASSERT_TRUE(eventually([&] { return finished(name); })) << name;
    }

    {
        std::lock_guard lock(m);
        // Three runs and one post: neither the task without a bridge nor the one with an
        // unreadable channel sent anything.
        ASSERT_EQ(posted.size(), 1u);
        // The posted text is trimmed of blanks and line breaks at both ends, while the history
        // below keeps the model's answer unchanged.
        EXPECT_EQ(posted[0], (nlohmann::json{{"channel", "C1"}, {"op", "post"}, {"text", "Inbox is empty."}, {"thread_ts", "5"}}));
    }
    EXPECT_EQ(history("a-bound")[0].success, 1);
    EXPECT_EQ(history("a-bound")[0].output, "  Inbox is empty.\n");
    const auto unbridged = history("b-unbridged")[0];
    // The model has answered, but the answer could not be delivered, so the task counts as failed.
    // Its output is still stored, so the text is not lost.
    EXPECT_EQ(unbridged.success, 0);
    EXPECT_EQ(unbridged.error,
              "channel bridge `A:chat` not running — enable chat for agent A in Settings → Channels");
    EXPECT_EQ(unbridged.output, "  Inbox is empty.\n");
    EXPECT_EQ(history("c-unreadable")[0].success, 1);  // run as a plain task
    const auto text = logs.text();
    EXPECT_NE(text.find("running without channel context job=c-unreadable"), std::string::npos) << text;
    EXPECT_NE(text.find("posted channel-bound cron response via bridge"), std::string::npos);
}

TEST_F(SchedulerTest, AShellTaskIsKilledAtItsTimeLimitAndItsOutputCapped) {
    // The exec puts sleep in the shell's own process, so the limit has a single process to end.
    // The text printed before it must survive the kill.
    add_job("hang", "* * * * * * *", "printf started; exec sleep 30");
    // Produces 3000000 letters, nearly three times the cap of 1048576 bytes.
    add_job("loud", "* * * * * * *", "head -c 3000000 /dev/zero | tr '\\0' a");
    // The fake clock does not move in this test, so the one-second limit runs on real time.
    make_scheduler({}, TaskDispatchOptions{.shell_timeout = std::chrono::milliseconds(1000), .max_output_bytes = 1 << 20});
    ASSERT_TRUE(scheduler_->tick());
    ASSERT_TRUE(eventually([&] { return finished("hang") && finished("loud"); }));
    const auto hang = history("hang")[0];
    EXPECT_EQ(hang.error, "timed out after 1s");
    EXPECT_EQ(hang.output, "started");
    // Exactly the cap: output beyond it is dropped, not stored.
    EXPECT_EQ(history("loud")[0].output.value_or("").size(), std::size_t{1} << 20);
}

TEST_F(SchedulerTest, TheLoopWaitsThenTicksOnEveryMinuteAndOnceAfterALateWake) {
    test::LogCapture logs;
    add_job("bad", "in 5 minutes", "true");  // one warning per tick
    make_scheduler({}, {}, SchedulerOptions{});
    // Counts ticks from outside: the task with the unreadable schedule causes one warning at each
    // tick and does not run.
    const auto ticks = [&] { return test::LogCapture::count(logs.text(), "invalid cron expression"); };
    scheduler_->start();
    // kNow is 40 s into its minute: the start-up delay, then a tick at :50.
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
    // One millisecond short of the ten-second start-up delay, so no tick may have happened yet.
    clock_->advance(std::chrono::milliseconds(9999));
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
    EXPECT_EQ(ticks(), 0u);
    clock_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return ticks() == 1; }));
    // Once the tick has been counted, the earlier sleep is over. One sleeper now means that the
    // loop is in its next sleep, with its deadline set, and that the following advance will count
    // towards it.
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
    // 11:07:00. The first tick came at 11:06:50, and a fixed period of a minute would have given
    // 11:07:50.
    EXPECT_EQ(scheduler_->next_wake(), kNow + 20);
    // The next one at the start of the minute, not a period after the last.
    clock_->advance(std::chrono::milliseconds(9999));
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
    EXPECT_EQ(ticks(), 1u);
    clock_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return ticks() == 2; }));
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
    // 11:08:00, a full minute after the tick that has just run.
    EXPECT_EQ(scheduler_->next_wake(), kNow + 80);
    // Woken three minutes late: one tick, then the next minute's start.
    clock_->advance(std::chrono::seconds(180));
    // The clock jumped from 11:07:00 to 11:10:00. The minutes passed over are not made up one by
    // one; a single tick stands for them.
    ASSERT_TRUE(eventually([&] { return ticks() == 3; }));
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
    EXPECT_EQ(ticks(), 3u);
    // 11:11:00, the first full minute after the late wake-up.
    EXPECT_EQ(scheduler_->next_wake(), kNow + 260);
    scheduler_->stop();
}

TEST_F(SchedulerTest, TheNextWakeIsASchedulesOwnSecondWhenItComesBeforeTheMinute) {
    add_job("at-55", "55 * * * * * *", "true");  // second 55 of every minute
    add_job("hourly", "hourly", "true");
    make_scheduler();
    ASSERT_TRUE(scheduler_->tick());  // both are due (created long ago) and run
    // Waits until the dispatcher has let both tasks go as well, since a task still marked as
    // running would be passed over at the next tick.
    ASSERT_TRUE(eventually([&] { return done("at-55") && done("hourly"); }));
    EXPECT_EQ(scheduler_->next_wake(), kNow + 15);  // 11:06:55, before 11:07:00
    clock_->advance(std::chrono::seconds(15));
    ASSERT_TRUE(scheduler_->tick());
    ASSERT_TRUE(eventually([&] { return history("at-55").size() == 2 && finished("at-55"); }));
    // It is 11:06:55 now, and the next hourly occurrence is at 12:00.
    EXPECT_EQ(history("hourly").size(), 1u);
    // 11:07:00. The next second 55 would be 11:07:55, which is kNow + 75.
    EXPECT_EQ(scheduler_->next_wake(), kNow + 20);  // the minute comes before second 55 again
}

TEST_F(SchedulerTest, ATaskWhoseStampFailsIsHandedOffOncePerOccurrence) {
    add_job("every-minute", "0 * * * * * *", "true");
    // Every stamp of this task fails, as on a database that refuses writes.
    ASSERT_TRUE(db::execute_on(*store_,
                               "CREATE TRIGGER no_stamp BEFORE UPDATE OF last_run ON cron_jobs "
                               "BEGIN SELECT RAISE(ABORT, 'stamp refused'); END",
                               {}));
    make_scheduler();
    ASSERT_TRUE(scheduler_->tick());
    ASSERT_TRUE(eventually([&] { return done("every-minute"); }));
    // The same occurrence at later ticks within the minute: not again.
    for (int i = 0; i < 3; ++i) {
        // The three steps lead to 11:06:45, 11:06:50 and 11:06:55, all within the occurrence of
        // 11:06:00. The database cannot show that it was handled, so the scheduler has to remember
        // the hand-off itself.
        clock_->advance(std::chrono::seconds(5));
        ASSERT_TRUE(scheduler_->tick());
    }
    EXPECT_EQ(history("every-minute").size(), 1u);
    EXPECT_EQ(job("every-minute").run_count, 0);  // the stamp never stuck
    // The next occurrence still runs.
    clock_->advance(std::chrono::seconds(60));
    // At 11:07:55 the latest occurrence is 11:07:00, which has not been handed off, so the task
    // runs although its stamp still fails.
    ASSERT_TRUE(scheduler_->tick());
    ASSERT_TRUE(eventually([&] { return history("every-minute").size() == 2 && finished("every-minute"); }));
}

TEST_F(SchedulerTest, AtMostTheWorkerCountRunAtOnceAndTheRestFollowInOrder) {
    const auto gate = dir_ / "gate";
    const auto started = dir_ / "started";
    std::filesystem::create_directory(started);
    for (int i = 0; i < 5; ++i) {
        const std::string name = "job-" + std::to_string(i);
        // Each task leaves a file named after itself when it starts and then holds its worker
        // until the gate file appears.
        add_job(name, "* * * * * * *",
                "touch '" + (started / name).string() + "'; while [ ! -f '" + gate.string() + "' ]; do sleep 0.02; done");
    }
    make_scheduler({}, TaskDispatchOptions{.workers = 2});
    ASSERT_TRUE(scheduler_->tick());
    // Counts the tasks that have really begun, where is_running() also includes those still
    // queued.
    const auto count_started = [&] {
        return std::distance(std::filesystem::directory_iterator(started), std::filesystem::directory_iterator{});
    };
    ASSERT_TRUE(eventually([&] { return count_started() == 2; }));
    // The queued ones count as running: a tick does not queue them twice.
    clock_->advance(std::chrono::seconds(60));
    ASSERT_TRUE(scheduler_->tick());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(dispatcher_->is_running(job("job-" + std::to_string(i)).id)) << i;
    // Both workers are still held, so the second tick cannot have started a third task.
    EXPECT_EQ(count_started(), 2);
    // The two that began are the first by name, which shows that the queue keeps the hand-off
    // order.
    EXPECT_TRUE(std::filesystem::exists(started / "job-0"));
    EXPECT_TRUE(std::filesystem::exists(started / "job-1"));
    std::ofstream(gate) << "";
    for (int i = 0; i < 5; ++i) {
        const std::string name = "job-" + std::to_string(i);
        ASSERT_TRUE(eventually([&] { return finished(name); })) << name;
        // One row each, although two ticks found the tasks due: the second tick added none to the
        // queue.
        EXPECT_EQ(history(name).size(), 1u) << name;
    }
}

TEST_F(SchedulerTest, StoppingRecordsQueuedRunsAsInterrupted) {
    const auto gate = dir_ / "gate";
    // The gate file is not created in this test, so the single worker stays busy until stop() ends
    // the shell.
    add_job("a-blocker", "* * * * * * *", "while [ ! -f '" + gate.string() + "' ]; do sleep 0.02; done");
    add_job("b-queued", "* * * * * * *", "true");
    make_scheduler({}, TaskDispatchOptions{.workers = 1});
    ASSERT_TRUE(scheduler_->tick());
    // True while the task waits in the queue, so it does not mean that its command has begun.
    ASSERT_TRUE(eventually([&] { return dispatcher_->is_running(job("b-queued").id); }));
    scheduler_->stop();  // kills the blocker's shell; the queued one never starts
    // The queued run gets a finished record too. Without one it would look like a run that was cut
    // off.
    ASSERT_TRUE(eventually([&] { return finished("a-blocker") && finished("b-queued"); }));
    EXPECT_EQ(history("b-queued")[0].error, "interrupted by shutdown");
    EXPECT_EQ(history("b-queued")[0].success, 0);
}

TEST(HeartbeatWindow, ReadsMinutesAndIncludesTheEndMinute) {
    // Minutes since midnight: 17:00 is 17 * 60 = 1020. The hour may have one or two digits, the
    // minutes need two, and 23:59 is the last time accepted. Blanks and missing parts give no
    // value.
    const std::pair<const char*, std::optional<int>> texts[] = {
        {"9:00", 540}, {"09:00", 540}, {"17:00", 1020}, {"0:00", 0}, {"23:59", 1439}, {"24:00", std::nullopt},
        {"9:0", std::nullopt}, {"9:60", std::nullopt}, {"ab:cd", std::nullopt}, {"", std::nullopt}, {"123:00", std::nullopt},
        {"9:00 ", std::nullopt}, {":00", std::nullopt},
    };
    for (auto [text, minutes] : texts) EXPECT_EQ(window_minutes(text), minutes) << text;
    // 9:00 is before 17:00 (as text it sorts after it).
    EXPECT_TRUE(window_contains(540, 1020, 540));
    // The end minute belongs to the window, so 17:00 is inside and 17:01 is outside.
    EXPECT_TRUE(window_contains(540, 1020, 1020));
    EXPECT_FALSE(window_contains(540, 1020, 1021));
    EXPECT_FALSE(window_contains(540, 1020, 539));
    // A start later than the end wraps past midnight. From 22:00 (1320) to 6:00 (360), midnight is
    // inside and 11:40 (700) is outside.
    EXPECT_TRUE(window_contains(1320, 360, 0));
    EXPECT_TRUE(window_contains(1320, 360, 1320));
    EXPECT_FALSE(window_contains(1320, 360, 700));
}

class HeartbeatTest : public SchedulerTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since it opens the store that the statements below
        // write to.
        SchedulerTest::SetUp();
        // Points the program's home at the temporary folder, where write_file() puts HEARTBEAT.md.
        env_.set("ORVO_HOME", dir_.path().string());
        ASSERT_TRUE(db::execute_on(*store_, "UPDATE settings SET heartbeat_interval_minutes = 30 WHERE id = 1", {}));
        // Each test lays out the entities it needs.
        ASSERT_TRUE(db::execute_on(*store_, "DELETE FROM entity_config", {}));
    }
    // Returns a new object with no memory of earlier runs, so calling it twice on one database
    // stands for a restart. Starting a run just records its session, prompt and agent, and no
    // model is asked.
    std::unique_ptr<Heartbeat> make_heartbeat() {
        HeartbeatDeps deps;
        deps.store = store_;
        deps.clock = clock_;
        deps.start_run = [this](HeartbeatRun run) {
            std::lock_guard lock(m_);
            runs_.push_back(run.session_key + "|" + run.prompt + "|" + run.agent_id);
        };
        // "a1" is the one agent that exists here, so a row for another id is a leftover without an
        // agent.
        deps.agent_exists = [](const std::string& id) { return id == "a1"; };
        return std::make_unique<Heartbeat>(std::move(deps));
    }
    void write_file(const std::string& text) { std::ofstream(dir_ / "HEARTBEAT.md") << text; }
    // The extra columns and values are pasted into the SQL text after the first two, so both
    // strings must begin with a comma and list the same number of items.
    void row(const std::string& type, const std::string& id, const std::string& extra_columns = "",
             const std::string& extra_values = "") {
        auto r = db::execute_on(*store_,
                                "INSERT INTO entity_config (entity_type, entity_id" + extra_columns + ") VALUES (?1, ?2" +
                                    extra_values + ")",
                                {type, id});
        ASSERT_TRUE(r) << r.error().to_string();
    }
    std::vector<std::string> runs() {
        std::lock_guard lock(m_);
        return runs_;
    }
    std::optional<std::string> last_at(const std::string& type, const std::string& id) {
        // The first value() unwraps the query and the second the row, so a missing row throws. The
        // result itself may still be empty if no heartbeat was stored.
        return db::get_entity_config(*store_, type, id).value().value().last_heartbeat_at;
    }

    test::EnvGuard env_;
    std::mutex m_;
    std::vector<std::string> runs_;
};

TEST_F(HeartbeatTest, TheMainAssistantFiresOnceAPeriodAndNotAgainAfterARestart) {
    test::LogCapture logs;
    write_file("Check the inbox.");
    row("main", "main");
    auto heartbeat = make_heartbeat();
    heartbeat->seed();
    EXPECT_FALSE(heartbeat->tick().has_value());
    // The main assistant has no agent id, so the part after the last bar is empty.
    EXPECT_EQ(runs(), (std::vector<std::string>{"heartbeat-main-main|Check the inbox.|"}));
    // The firing time is stored as Unix seconds in text form, ready for seed() in a later process.
    EXPECT_EQ(last_at("main", "main"), std::to_string(kNow));
    EXPECT_NE(logs.text().find("firing heartbeat entity=main-main"), std::string::npos);

    clock_->advance(std::chrono::seconds(90));
    heartbeat->tick();
    EXPECT_EQ(runs().size(), 1u);

    // A new process 30 s later reads the stored time and waits out the period.
    clock_->advance(std::chrono::seconds(30));
    auto restarted = make_heartbeat();
    // Loads the stored firing time. Without it the new object would know of no earlier heartbeat
    // and could fire at its first tick, two minutes after the last one.
    restarted->seed();
    restarted->tick();
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_NE(logs.text().find("seeded heartbeat timers from DB seeded=1"), std::string::npos);
    // The time since the stored firing is now 90 + 30 + 1740 = 1860 seconds, just over the period
    // of 1800.
    clock_->advance(std::chrono::minutes(29));
    restarted->tick();
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(HeartbeatTest, NothingFiresWithoutTextSwitchOrAgent) {
    auto heartbeat = make_heartbeat();
    heartbeat->tick();  // no file
    // A file of blanks and line breaks counts as having no text.
    write_file("  \n");
    heartbeat->tick();
    EXPECT_TRUE(runs().empty());

    write_file("Look around.");
    // Three rows, of which one may fire: the main assistant is switched off, "gone" is not an
    // existing agent, and "a1" is enabled.
    row("main", "main", ", heartbeat_enabled", ", 0");
    row("agent", "gone", ", heartbeat_enabled", ", 1");
    row("agent", "a1", ", heartbeat_enabled, heartbeat_content", ", 1, 'Agent work.'");
    heartbeat->tick();
    // The agent's own content is used as the prompt in place of the text from the file.
    EXPECT_EQ(runs(), (std::vector<std::string>{"heartbeat-agent-a1|Agent work.|a1"}));
}

TEST_F(HeartbeatTest, AWindowIsReadAsMinutesOfTheLocalDay) {
    test::LogCapture logs;
    write_file("Check the inbox.");
    // 11:06 UTC: inside 9:00-17:00 (which a text comparison would invert).
    row("main", "main", ", heartbeat_window_start, heartbeat_window_end", ", '9:00', '17:00'");
    // Now is 11:06, minute 666 of the day, and this window runs from 720 to 780. The agent exists
    // and is enabled, so the window is what holds it back.
    row("agent", "a1", ", heartbeat_enabled, heartbeat_window_start, heartbeat_window_end", ", 1, '12:00', '13:00'");
    auto heartbeat = make_heartbeat();
    heartbeat->tick();
    EXPECT_EQ(runs(), (std::vector<std::string>{"heartbeat-main-main|Check the inbox.|"}));
    EXPECT_NE(logs.text().find("heartbeat outside time window, skipping entity=agent-a1"), std::string::npos)
        << logs.text();
}

}  // namespace
}  // namespace orvo::server
