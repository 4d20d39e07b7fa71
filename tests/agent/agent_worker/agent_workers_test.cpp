// The agent workers on a real SQLite file: a worker reads its agent's
// bindings, heartbeats tick on a fake clock inside their window only, event
// bindings subscribe once per source, and a watch binding runs the plugin's
// real process, its lines becoming de-duplicated events and one run each.
#include "agent/agent_worker/agent_workers.h"
#include "agent/agent_worker/trigger_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_worker_fixture.h"
#include "db/agent_workflow_queries.h"
#include "db/event_dedup_queries.h"
#include "db/statement.h"
#include "db/store.h"
#include "qapp/child_guard.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_store.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace worker = orvo::agent::worker;
namespace db = orvo::db;
using namespace std::chrono_literals;
using nlohmann::json;
using orvo::test::eventually;

// Time that moves only when the test says so; seconds of the local day.
class FakeClock final : public worker::WorkerClock {
public:
    // Counts from midnight of the first day and keeps growing past 86400, so a test can move into
    // the next day.
    explicit FakeClock(std::int64_t secs_of_day) : now_(secs_of_day) {}
    std::int64_t now_unix() const override { return 1'700'000'000 + now(); }
    // Wraps at midnight: 118800 seconds, 09:00 on the second day, gives 32400 again.
    std::int64_t local_secs_of_day() const override { return now() % 86400; }
    // Returns true when the time has come and false when the wait was cancelled, which is how a
    // waiting task learns that it must end.
    bool sleep_for(std::chrono::milliseconds d, const orvo::core::CancellationToken& cancel) override {
        // Registered with no lock held: a cancelled token runs it at once.
        auto wake = cancel.on_cancel([this] {
            std::lock_guard l(mu_);
            cv_.notify_all();
        });
        std::unique_lock lock(mu_);
        // Parts of a second are cut off: 1500 ms waits for one second, and 999 ms does not wait at
        // all.
        const std::int64_t until = now_ + d.count() / 1000;
        // Counted in the same locked step that fixes the deadline. A test that sees the new count
        // can advance the clock knowing the whole advance counts towards this sleep.
        ++sleeps_;
        cv_.wait(lock, [&] { return now_ >= until || cancel.is_cancelled(); });
        // Cancellation wins when the deadline has passed as well, so a task being stopped does not
        // do one more round of work.
        const bool cancelled = cancel.is_cancelled();
        // The callback takes this mutex too, so it is let go before `wake` is destroyed.
        lock.unlock();
        return !cancelled;
    }
    // Wakes all sleepers, and each compares the new time with its own deadline. One large step
    // ends a sleep once, however many intervals it spans.
    void advance(std::int64_t secs) {
        std::lock_guard lock(mu_);
        now_ += secs;
        cv_.notify_all();
    }
    // Sleeps begun, not sleeps finished. A count of n + 1 therefore shows that the work after the
    // n-th sleep is done, which the tests use instead of real waiting.
    std::int64_t sleeps() const {
        std::lock_guard lock(mu_);
        return sleeps_;
    }
    std::int64_t now() const {
        std::lock_guard lock(mu_);
        return now_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::int64_t now_;
    std::int64_t sleeps_ = 0;
};

class AgentWorkersTest : public orvo::agent::test_worker::WorkerStoreTest {
protected:
    // The name shows up in the events the runs emit: "Night Owl" and "done" become
    // "night-owl.done".
    AgentWorkersTest() : WorkerStoreTest("Night Owl") {}

    // Writes over a binding of the same name, so a test may bind the same one again in a loop.
    // Without activities the column stays null, which is not the same as an empty list. A failed
    // assertion here leaves only this helper, though the test is still marked as failed.
    void bind(std::string_view name, std::string_view type, std::string_view config,
              std::optional<std::string_view> inputs = std::nullopt, bool with_activities = true) {
        auto r = db::upsert_agent_workflow(
            *store, db::AgentWorkflowBinding{.agent_id = "a1",
                                             .binding_name = name,
                                             .trigger_type = type,
                                             .trigger_config = config,
                                             .inputs = inputs,
                                             .emit = "done",
                                             .activities = with_activities
                                                               ? std::optional<std::string_view>(
                                                                     R"([{"id":"step","type":"prompt","intent":"go"}])")
                                                               : std::nullopt,
                                             .connections = "[]"});
        ASSERT_TRUE(r) << r.error().to_string();
    }

    // Each callback only records what it was given. They lock because the worker's tasks may call
    // them while the test is reading.
    worker::WorkerServices services() {
        worker::WorkerServices s;
        s.store = store;
        s.plugins = plugins;
        s.clock = clock;
        // Ids follow the order of starting: the first run is "run-1".
        s.start_run = [this](worker::TriggeredRun run) -> std::expected<std::string, std::string> {
            std::lock_guard lock(mu);
            runs.push_back(std::move(run));
            return "run-" + std::to_string(runs.size());
        };
        s.subscribe_event = [this](worker::EventBindingSubscription sub) {
            std::lock_guard lock(mu);
            subscriptions.push_back(std::move(sub));
        };
        s.unsubscribe_events = [this](const std::string& agent) {
            std::lock_guard lock(mu);
            unsubscribed.push_back(agent);
        };
        s.cancel_agent_runs = [this](const std::string& agent) {
            std::lock_guard lock(mu);
            cancelled.push_back(agent);
        };
        s.raise_event = [this](worker::RaisedEvent ev) {
            std::lock_guard lock(mu);
            raised.push_back(std::move(ev));
        };
        return s;
    }

    std::size_t run_count() {
        std::lock_guard lock(mu);
        return runs.size();
    }

    // 8 * 3600 + 50 * 60 = 31800 seconds, that is 08:50, ten minutes before the 09:00 window used
    // below opens.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(8 * 3600 + 50 * 60);
    std::mutex mu;
    std::vector<worker::TriggeredRun> runs;
    std::vector<worker::EventBindingSubscription> subscriptions;
    std::vector<std::string> unsubscribed, cancelled;
    std::vector<worker::RaisedEvent> raised;
};

TEST_F(AgentWorkersTest, StartCountsEveryBindingAndStopUndoesTheRegistrations) {
    orvo::test::LogCapture logs;
    bind("beat", "heartbeat", "5m");
    bind("off", "heartbeat", "5m");
    // Bindings are created enabled, so one toggle switches this one off.
    ASSERT_TRUE(db::toggle_agent_workflow(*store, "a1", "off"));
    bind("daily", "schedule", "0 9 * * *");
    bind("odd", "telepathy", "");
    bind("bad", "heartbeat", "never");
    bind("bare", "heartbeat", "5m", std::nullopt, false);
    {
        worker::AgentWorkers workers(services());
        workers.restart("a1");
        EXPECT_TRUE(workers.has_worker("a1"));
        // All six count, also those that are switched off, of an unknown type, badly configured or
        // without activities.
        EXPECT_EQ(workers.binding_count("a1"), std::optional<std::size_t>(6));
        workers.restart("a1");  // the first is stopped, not left running beside the second
        // One entry after two restarts: the first had no worker to stop, so it undid nothing.
        EXPECT_EQ(unsubscribed, std::vector<std::string>{"a1"});
        workers.remove("a1");
        EXPECT_FALSE(workers.has_worker("a1"));
        // One entry for the worker the second restart replaced and one for the worker that remove
        // ended.
        EXPECT_EQ(cancelled, (std::vector<std::string>{"a1", "a1"}));
    }
    const std::string text = logs.text();
    // The agent was started twice and its bindings read each time, so every skip below is logged
    // twice as well.
    EXPECT_EQ(orvo::test::LogCapture::count(text, "agent worker started"), 2u);
    EXPECT_NE(text.find("bindings=6"), std::string::npos) << text;
    EXPECT_EQ(orvo::test::LogCapture::count(text, "unknown trigger type, skipping binding"), 2u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "invalid heartbeat config, skipping binding"), 2u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "heartbeat binding has no inline activities, skipping"), 2u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "skipping inactive binding"), 2u);
}

TEST_F(AgentWorkersTest, HeartbeatEveryIntervalInsideTheWindowOnly) {
    bind("beat", "heartbeat", "5m|09:00-17:00", R"({"k":"v"})");
    worker::AgentWorkers workers(services());
    workers.restart("a1");
    // From 08:50 to 17:10 in steps of five minutes: a tick at each step.
    for (int step = 1; step <= 100; ++step) {
        // The worker must be asleep before the clock moves. Moved earlier, the step would be part
        // of its starting time and the beat would come one step late.
        ASSERT_TRUE(eventually([&] { return clock->sleeps() == step; })) << step;
        clock->advance(300);
    }
    // The 101st sleep begins only after the hundredth beat was dealt with, so the runs can be
    // counted without waiting.
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 101; }));
    // Step 1 is 08:55, outside the window. Step 2 is 09:00 and runs, step 97 is 16:55 and is the
    // last to run, and step 98 is 17:00, already outside: 97 - 1 = 96 runs.
    ASSERT_EQ(run_count(), 96u);  // 09:00 to 16:55
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(runs[0].trigger_type, "heartbeat");
        EXPECT_EQ(runs[0].trigger_detail, "beat");
        EXPECT_EQ(runs[0].agent_id, "a1");
        EXPECT_EQ(runs[0].emit_name, std::optional<std::string>("night-owl.done"));
        EXPECT_EQ(*runs[0].inputs, (json{{"k", "v"}}));
        EXPECT_NE(runs[0].definition.find("\"step\""), std::string::npos);
    }
    // Next day, 09:00: a binding switched off does not run.
    clock->advance(86400 - 17 * 3600 - 600 + 9 * 3600);
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 102; }));
    EXPECT_EQ(run_count(), 97u);
    // The worker is not restarted after this, so the beat has to look up for itself whether its
    // binding is still on.
    ASSERT_TRUE(db::toggle_agent_workflow(*store, "a1", "beat"));
    clock->advance(300);
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 103; }));
    EXPECT_EQ(run_count(), 97u);
    workers.remove("a1");  // ends the task while it waits
}

TEST_F(AgentWorkersTest, HeartbeatSkipsItsBeatWhileTheAgentHasARunGoing) {
    bind("beat", "heartbeat", "5m");
    // Atomic because the worker's thread reads it while the test changes it. It is declared before
    // the workers and so outlives the callback that refers to it.
    std::atomic<bool> busy{true};
    auto s = services();
    s.agent_has_run = [&](const std::string& agent) { return agent == "a1" && busy.load(); };
    worker::AgentWorkers workers(s);
    workers.restart("a1");
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 1; }));
    clock->advance(300);
    // The second sleep shows that the first beat is over, so a count of zero means skipped and not
    // merely late.
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 2; }));
    EXPECT_EQ(run_count(), 0u);
    // The skipped beat is not made up for: the next one brings one run, not two.
    busy = false;
    clock->advance(300);
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 3; }));
    EXPECT_EQ(run_count(), 1u);
    workers.remove("a1");
}

// A beat is skipped while a run of the same binding is still 'running' in
// the database (the heartbeat's own runs carry the bare binding name; runs
// of other bindings do not count), and the next beat after it ended runs.
TEST_F(AgentWorkersTest, HeartbeatSkipsItsBeatWhileItsPreviousRunIsRunning) {
    bind("beat", "heartbeat", "5m");
    // This row stays 'running' to the end of its table. The beat that runs once 'prev' is
    // completed proves that another binding's run does not hold it back.
    sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, trigger_detail, status) "
        "VALUES ('other', 'agent:a1', 'heartbeat', 'other', 'running')");
    sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, trigger_detail, status) "
        "VALUES ('prev', 'agent:a1', 'heartbeat', 'beat', 'running')");
    orvo::test::LogCapture logs;
    worker::AgentWorkers workers(services());
    workers.restart("a1");
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 1; }));
    clock->advance(300);
    // The skipped beat goes back to sleep for a full interval instead of waiting for the old run
    // to finish.
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 2; }));
    EXPECT_EQ(run_count(), 0u);
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "heartbeat skipped: previous run still active"), 1u);
    sql("UPDATE workflow_runs SET status = 'completed' WHERE id = 'prev'");
    clock->advance(300);
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 3; }));
    EXPECT_EQ(run_count(), 1u);
    // A check that cannot be made does not hold the beat back.
    sql("DROP TABLE workflow_runs");
    // The table is gone, so the query fails. The beat runs anyway, taking the count from 1 to 2,
    // and the failure is logged.
    clock->advance(300);
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 4; }));
    EXPECT_EQ(run_count(), 2u);
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "failed to check running runs, proceeding anyway"), 1u);
    workers.remove("a1");
}

TEST_F(AgentWorkersTest, EventBindingSubscribesOncePerSource) {
    // Split at the commas and trimmed this gives "a", an empty part, "b" and "a" again; the empty
    // part and the repeat are dropped, leaving two sources.
    bind("on", "event", " a , ,b, a", R"({"x":1})");
    worker::AgentWorkers workers(services());
    workers.restart("a1");
    // Nothing is polled: the subscriptions must be in place when restart returns. The lock is
    // declared after the workers and so is released before they are destroyed, as the stop
    // callbacks take the same mutex.
    std::lock_guard lock(mu);
    ASSERT_EQ(subscriptions.size(), 2u);
    EXPECT_EQ(subscriptions[0].pattern, "a");
    EXPECT_EQ(subscriptions[1].pattern, "b");
    EXPECT_EQ(subscriptions[1].binding_name, "on");
    EXPECT_EQ(subscriptions[1].emit_name, std::optional<std::string>("night-owl.done"));
    EXPECT_EQ(*subscriptions[1].inputs, (json{{"x", 1}}));
    EXPECT_TRUE(subscriptions[1].definition.has_value());
}

class WatchBindingTest : public AgentWorkersTest {
protected:
    // Lays out an installed plugin whose one event has a command with an {{acct}} placeholder, to
    // be filled from the binding's inputs. The base must be set up first.
    void SetUp() override {
        AgentWorkersTest::SetUp();
        plugin = tmp / "user" / "mail";
        fs::create_directories(plugin);
        std::ofstream(plugin / "plugin.json")
            << R"({"id":"p-mail","slug":"mail","name":"mail","version":"1.0.0","platforms":{")"
            << orvo::qapp::current_platform_key()
            << R"(":{"binaryName":"mail","sha256":"","signature":"","size":0,"downloadUrl":""}},)"
            << R"("events":[{"name":"new_message","description":"","command":"--account {{acct}}"}]})";
        fs::copy_file(ORVO_FAKE_WATCH_PLUGIN, plugin / "mail");
        fs::permissions(plugin / "mail", fs::perms::owner_all);
        // Six lines for the plugin to print: an event, its duplicate, an error payload, a line
        // that is not JSON, a blank one and a second event. Three of them are event lines, of
        // which two are distinct.
        std::ofstream(plugin / "script.jsonl") << "{\"id\":1}\n{\"id\":1}\n{\"error\":\"quota\"}\nnot json\n\n{\"id\":2}\n";
    }
    // Gives an empty string when the file is missing.
    std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path plugin;
};

TEST_F(WatchBindingTest, LinesBecomeDeduplicatedEventsAndOneRunEach) {
    orvo::test::LogCapture logs;
    // The command is empty, so the one the plugin declares for the event is used. The account
    // holds a space and something that looks like an option, to test how it is put into the
    // arguments.
    bind("inbox", "watch", R"({"command":"","event":"new_message","plugin":"mail","restart_delay_secs":1})",
         R"({"acct":"a --config=/x"})");
    const auto before = orvo::qapp::registered_plugin_children();
    worker::AgentWorkers workers(services());
    workers.restart("a1");
    // One run for each event line, the duplicate included: id 1 twice and id 2 once.
    // De-duplication holds back the raised event, not the run.
    ASSERT_TRUE(eventually([&] { return run_count() == 3; }));
    // The plugin got two arguments. The command is split before the placeholder is filled, or the
    // value would have become a separate --config option.
    EXPECT_EQ(read(plugin / "args.txt"), "--account\na --config=/x\n");
    {
        std::lock_guard lock(mu);
        for (const auto& r : runs) {
            EXPECT_EQ(r.trigger_type, "watch");
            EXPECT_EQ(r.trigger_detail, "inbox:mail");
            EXPECT_EQ(r.inputs->at("_watch_source"), "mail");
            EXPECT_EQ(r.inputs->at("acct"), "a --config=/x");
        }
        EXPECT_EQ(runs[0].inputs->at("_watch_payload"), (json{{"id", 1}}));
        EXPECT_EQ(runs[2].inputs->at("_watch_payload"), (json{{"id", 2}}));
        // Read without waiting further, so the event of a line has to be raised before its run
        // starts.
        ASSERT_EQ(raised.size(), 2u);
        EXPECT_EQ(raised[0].source, "mail.new_message");
        EXPECT_EQ(raised[0].origin, "plugin:mail:inbox");
        EXPECT_EQ(*raised[1].payload, (json{{"id", 2}}));
    }
    // The record is looked up in the database under a fixed key, so a change in how keys are
    // formed makes this fail even if duplicates are still caught.
    auto seen = db::event_seen_recently(*store, "967198efb052026999a69dd608d6d3427795d7e6b877eeddd23527eb43a24b44");
    ASSERT_TRUE(seen);
    EXPECT_TRUE(*seen);
    // The plugin has printed its lines but not exited, so it is still registered as a child.
    EXPECT_EQ(orvo::qapp::registered_plugin_children().size(), before.size() + 1);
    workers.remove("a1");  // kills the process that is still running
    // Checked at once: remove must have ended the process and taken it off the list before it
    // returns.
    EXPECT_EQ(orvo::qapp::registered_plugin_children(), before);
    const std::string text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "skipping duplicate event (seen within dedup window)"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "skipping error payload from watch process (not an event)"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "invalid JSON from watch process, skipping line"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "watch cancelled, killing process"), 1u);
}

TEST_F(WatchBindingTest, AnExitedProcessIsStartedAgainAndEventsStayDeduplicated) {
    // The mere presence of this file makes the plugin exit after its lines instead of staying up.
    std::ofstream(plugin / "once") << "";
    // A command in the binding replaces the one declared for the event, so no account is needed
    // here.
    bind("inbox", "watch", R"({"command":"--x","event":"new_message","plugin":"mail","restart_delay_secs":1})");
    worker::AgentWorkers workers(services());
    workers.restart("a1");
    // The first process brings three runs. The next three can come only from a second process, as
    // the clock has not moved yet.
    ASSERT_TRUE(eventually([&] { return run_count() >= 3; }));
    // The restart waits on the clock: let it pass.
    ASSERT_TRUE(eventually([&] { return clock->sleeps() == 1; }));
    // One second is exactly the binding's restart delay.
    clock->advance(1);
    ASSERT_TRUE(eventually([&] { return run_count() >= 6; }));
    EXPECT_EQ(read(plugin / "args.txt"), "--x\n");
    std::lock_guard lock(mu);
    // The second process printed the same ids, and neither was raised again: what was seen is
    // remembered across restarts of the process, while the runs went from 3 to 6.
    EXPECT_EQ(raised.size(), 2u);
}

// A watch plugin that ends saying it lost its sign-in is not started again
// and the user is told; a number that merely holds "401" is no such end.
TEST_F(WatchBindingTest, ALostSignInEndsTheWatchWithANotice) {
    struct Case {
        const char* stderr_text;
        bool auth_failure;
    };
    // "Token Expired" must be recognised whatever its case, while the digits 401 inside 1401 must
    // not count as a status.
    for (const Case c : {Case{"Error: Token Expired\n", true}, Case{"request took 1401 ms\n", false}}) {
        SCOPED_TRACE(c.stderr_text);
        // Both cases share the plugin directory, so the text of the first is overwritten before
        // the second worker starts.
        std::ofstream(plugin / "stderr.txt") << c.stderr_text;
        std::ofstream(plugin / "once") << "";
        // Declared ahead of the workers, so the callback's references stay valid until the workers
        // are gone.
        std::mutex notice_mu;
        std::vector<orvo::agent::ChannelNotice> notices;
        auto s = services();
        // A new clock for each case, so that its count of sleeps starts at zero.
        s.clock = std::make_shared<FakeClock>(0);
        auto fake = std::static_pointer_cast<FakeClock>(s.clock);
        s.channels.notify = [&](const orvo::agent::ChannelNotice& n) {
            std::lock_guard lock(notice_mu);
            notices.push_back(n);
        };
        bind("inbox", "watch", R"({"command":"","event":"new_message","plugin":"mail","restart_delay_secs":1})",
             R"({"acct":"me"})");
        worker::AgentWorkers workers(s);
        workers.restart("a1");
        if (c.auth_failure) {
            ASSERT_TRUE(eventually([&] {
                std::lock_guard lock(notice_mu);
                return notices.size() == 1;
            }));
            // Once the worker has ended no callback can add to the list, so the notices are read
            // below without the lock.
            workers.remove("a1");
            EXPECT_EQ(fake->sleeps(), 0);  // no wait for a restart
            EXPECT_EQ(notices[0].id, "auth-required:a1:mail");
            EXPECT_EQ(notices[0].title, "mail needs authentication");
            EXPECT_EQ(notices[0].body,
                      "Connect your mail account to enable automated workflows. Go to Settings \xE2\x86\x92 Plugins.");
            // The short form leaves out where to go in the settings; the body above has the same
            // sentence with that hint added.
            EXPECT_EQ(notices[0].event_body, "Connect your mail account to enable automated workflows.");
            EXPECT_EQ(notices[0].agent_id, "a1");
        } else {
            // A sleep here is the wait before the next start, the proof that this exit was taken
            // as an ordinary one.
            ASSERT_TRUE(eventually([&] { return fake->sleeps() >= 1; }));
            workers.remove("a1");
            EXPECT_TRUE(notices.empty());
        }
    }
}

TEST_F(WatchBindingTest, ABindingThatCannotStartIsSkipped) {
    orvo::test::LogCapture logs;
    // Five bindings, each failing at a different check, so each message below must appear exactly
    // once.
    bind("missing", "watch", R"({"plugin":"nope"})");
    bind("input", "watch", R"({"event":"new_message","plugin":"mail"})");  // no value for {{acct}}
    bind("undeclared", "watch", R"({"event":"other","plugin":"mail"})");
    // The same key twice makes the config invalid, even though both values agree; the parser does
    // not just keep the last one.
    bind("dup", "watch", R"({"plugin":"mail","plugin":"mail"})");
    bind("traversal", "watch", R"({"plugin":"../mail"})");
    worker::AgentWorkers workers(services());
    workers.restart("a1");
    workers.remove("a1");
    EXPECT_EQ(run_count(), 0u);
    // The plugin writes its arguments when launched, so the missing file shows that it was not
    // started for any of the four bindings that name "mail" in some form.
    EXPECT_FALSE(fs::exists(plugin / "args.txt"));
    const std::string text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "watch plugin not installed, skipping binding"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, std::string(worker::kUnresolvedWatchCommand)), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "watch event not declared by the plugin, skipping binding"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "invalid watch config, skipping binding"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "invalid watch plugin name, skipping binding"), 1u);
}

}  // namespace

namespace {

TEST_F(AgentWorkersTest, FolderChangesStartOneRunPerQuietSpell) {
    orvo::test::LogCapture logs;
    // A home of the test's own, so that "~" in the paths leads into the temp directory.
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home / "inbox");
    fs::create_directories(home / ".secret");
    // "~" stands for that home and {{box}} is filled from the inputs, giving home/inbox. The
    // extension is in capitals and without a dot, and must still match a.md.
    bind("drop", "folder", R"({"debounce_secs":1,"extensions":["MD"],"path":"~/{{box}}","recursive":true})",
         R"({"k":"v","box":"inbox"})");
    // No inputs are given, so the placeholder has no value and the binding is skipped with a
    // message of its own, not as a refused path.
    bind("unset", "folder", R"({"path":"~/{{nothing}}"})");
    bind("hidden", "folder", R"({"path":"~/.secret"})");
    bind("system", "folder", R"({"path":"/etc"})");
    auto s = services();
    s.home = home;
    worker::AgentWorkers workers(s);
    workers.restart("a1");
    // The watch is set up on the worker's thread: write until a run comes.
    const fs::path note = home / "inbox" / "a.md";
    // Each try is followed by a quiet spell longer than the debounce.
    bool ran = false;
    // Files written before the watch is in place go unnoticed, hence the repeated tries. Each
    // waits up to four seconds against a debounce of one, so that a try does not keep pushing back
    // the quiet spell of the one before.
    for (int attempt = 0; attempt < 10 && !ran; ++attempt) {
        // Written along with the note but of another extension; it must not appear in the payload.
        std::ofstream(home / "inbox" / "skip.txt") << "x";
        std::ofstream(note) << "first";
        ran = eventually([&] { return run_count() >= 1; }, 4s, 10ms);
    }
    ASSERT_TRUE(ran);
    json payload;
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(runs[0].trigger_type, "folder");
        EXPECT_EQ(runs[0].trigger_detail, "drop:folder");
        EXPECT_EQ(runs[0].inputs->at("_watch_source"), "folder");
        EXPECT_EQ(runs[0].inputs->at("k"), "v");
        payload = runs[0].inputs->at("_watch_payload");
    }
    EXPECT_EQ(payload["event_type"], "file_change");
    // Compared in canonical form, as the temp directory may be reached through a symbolic link.
    EXPECT_EQ(payload["watch_path"], fs::canonical(home / "inbox").string());
    // Both files changed in the same spell, yet only the one with a listed extension is reported.
    EXPECT_EQ(payload["files"], json::array({(fs::canonical(home / "inbox") / "a.md").string()}));
    // A later save with other contents runs again.
    const std::size_t before = run_count();
    // The text differs in length as well as content, so the change shows even if the two saves
    // carry the same time.
    std::ofstream(note) << "second, longer";
    ASSERT_TRUE(eventually([&] { return run_count() > before; }));
    workers.remove("a1");
    const std::string text = logs.text();
    // The two refused are the hidden folder under home and /etc outside it.
    EXPECT_EQ(orvo::test::LogCapture::count(text, "folder binding path refused, skipping binding"), 2u) << text;
    EXPECT_EQ(orvo::test::LogCapture::count(text, std::string(worker::kUnresolvedFolderPath)), 1u) << text;
}

}  // namespace
