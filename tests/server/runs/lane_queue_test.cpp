// The lanes of agent work: their fixed set, their limits, the pump that
// starts queued tasks as those limits allow, and what a finishing task
// gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/oneshot.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"
#include "support/eventually.h"

namespace orvo::server::test {
namespace {

using namespace std::chrono_literals;

// Tasks that report when they start and run until they are let go.
class Gates {
public:
    // A task body that records `name` as started and waits for release(name).
    LaneWork work(const std::string& name) {
        return [this, name] {
            std::unique_lock lk(mu_);
            started_.push_back(name);
            cv_.notify_all();
            cv_.wait(lk, [&] { return released_.contains(name) || release_all_; });
        };
    }
    // Waits (generously) until `n` tasks have started.
    bool wait_started(std::size_t n) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, 30s, [&] { return started_.size() >= n; });
    }
    void release(const std::string& name) {
        std::lock_guard lk(mu_);
        released_[name] = true;
        cv_.notify_all();
    }
    void release_all() {
        std::lock_guard lk(mu_);
        release_all_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> started() const {
        std::lock_guard lk(mu_);
        return started_;
    }
    ~Gates() { release_all(); }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> started_;
    std::map<std::string, bool> released_;
    bool release_all_ = false;
};

// Every task is let go before the lanes stop, whatever the test did.
class LanesTest : public ::testing::Test {
protected:
    ~LanesTest() override {
        gates.release_all();
        lanes.shutdown();
    }
    Gates gates;
    LaneManager lanes;
};

LaneTask task(const std::string& lane, LaneWork work, std::optional<std::string> key = std::nullopt) {
    LaneTask t;
    t.task_id = lane_task_id(lane);
    t.lane = lane;
    t.description = "test";
    t.key = std::move(key);
    t.work = std::move(work);
    return t;
}

TEST_F(LanesTest, TheFixedLaneSetIsListedByName) {
    auto status = lanes.lane_status();
    std::vector<std::string> names;
    for (const auto& s : status) {
        names.push_back(s.name);
        EXPECT_EQ(s.max_concurrent, s.name == "desktop" ? 1u : 0u) << s.name;
        EXPECT_EQ(s.active, 0u);
        EXPECT_EQ(s.queued, 0u);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"comm", "desktop", "dev", "events", "heartbeat", "main", "nested",
                                               "subagent"}));
    std::map<std::string, std::size_t> per_key;
    for (const auto& n : names) per_key[n] = lanes.lane(n)->per_key_limit();
    EXPECT_EQ(per_key, (std::map<std::string, std::size_t>{{"comm", 2}, {"desktop", 0}, {"dev", 2}, {"events", 2},
                                                           {"heartbeat", 2}, {"main", 2}, {"nested", 0},
                                                           {"subagent", 0}}));
}

TEST_F(LanesTest, AnUnknownLaneNameFallsBackToMain) {
    enqueue_on_lane(&lanes, "Main", task("Main", gates.work("a")));  // names match exactly
    ASSERT_TRUE(gates.wait_started(1));
    EXPECT_EQ(lanes.lane("main")->running(), 1u);
    gates.release("a");
    // Without a manager (or without a "main" lane) the task is dropped, not run.
    enqueue_on_lane(nullptr, "main", task("main", gates.work("never")));
    lanes.shutdown();
    EXPECT_EQ(gates.started(), std::vector<std::string>{"a"});
}

TEST_F(LanesTest, TheDesktopLaneRunsOneTaskAtATime) {
    auto desktop = lanes.lane("desktop");
    enqueue_on_lane(&lanes, "desktop", task("desktop", gates.work("first"), "k1"));
    enqueue_on_lane(&lanes, "desktop", task("desktop", gates.work("second"), "k2"));
    ASSERT_TRUE(gates.wait_started(1));
    EXPECT_EQ(desktop->running(), 1u);
    EXPECT_EQ(desktop->queued(), 1u);  // another key does not get past the lane's cap
    gates.release("first");
    ASSERT_TRUE(gates.wait_started(2));
    EXPECT_EQ(gates.started(), (std::vector<std::string>{"first", "second"}));
    gates.release("second");
}

// The pump hands tasks out oldest first, but each runs on its own thread, so
// the order in which started tasks report in is not promised; what is: no
// more than two of a key at once, a key's tasks in the order they came, and
// a task of another key not held back by the ones waiting ahead of it.
TEST_F(LanesTest, APerKeyLimitLetsOtherKeysPass) {
    auto main = lanes.lane("main");
    for (auto name : {"a1", "a2", "a3", "a4"}) enqueue_on_lane(&lanes, "main", task("main", gates.work(name), "A"));
    enqueue_on_lane(&lanes, "main", task("main", gates.work("b1"), "B"));
    ASSERT_TRUE(gates.wait_started(3));
    auto started = [&] {
        auto s = gates.started();
        std::sort(s.begin(), s.end());
        return s;
    };
    // b1 started although a3 and a4 wait ahead of it.
    EXPECT_EQ(started(), (std::vector<std::string>{"a1", "a2", "b1"}));
    EXPECT_EQ(main->queued(), 2u);
    EXPECT_EQ(main->running_with_key("A"), 2u);
    EXPECT_EQ(main->running_with_key("B"), 1u);

    // One slot of A frees: the older of the two waiting takes it, the other waits on.
    gates.release("a2");
    ASSERT_TRUE(gates.wait_started(4));
    EXPECT_EQ(gates.started().back(), "a3");
    EXPECT_EQ(main->queued(), 1u);
    EXPECT_EQ(main->running_with_key("A"), 2u);

    // A finishing B task frees nothing for A.
    auto [tx, rx] = core::oneshot<LaneOutcome>();
    auto b2 = task("main", [] {}, "B");
    b2.reply.emplace(std::move(tx));
    gates.release("b1");
    enqueue_on_lane(&lanes, "main", std::move(b2));
    ASSERT_TRUE(rx.recv_for(30s));  // b2 ran, past the waiting a4
    EXPECT_EQ(main->queued(), 1u);
    EXPECT_EQ(gates.started().size(), 4u);

    gates.release("a1");
    ASSERT_TRUE(gates.wait_started(5));
    EXPECT_EQ(gates.started().back(), "a4");
    EXPECT_EQ(main->queued(), 0u);
    gates.release_all();
}

TEST_F(LanesTest, LanesWithoutLimitsStartEverythingAtOnce) {
    auto subagent = lanes.lane("subagent");
    for (int i = 0; i < 12; ++i) {
        std::optional<std::string> key;
        if (i % 2 == 0) key = "same";
        enqueue_on_lane(&lanes, "subagent", task("subagent", gates.work("t" + std::to_string(i)), key));
    }
    ASSERT_TRUE(gates.wait_started(12));
    EXPECT_EQ(subagent->running(), 12u);
    EXPECT_EQ(subagent->running_with_key("same"), 0u);  // keys are not counted here
    gates.release_all();
}

TEST_F(LanesTest, AFailedTaskFreesItsSlotAndReportsItsText) {
    struct Case {
        LaneWork work;
        LaneOutcome expected;
    };
    std::vector<Case> cases;
    cases.push_back({LaneWork([] { throw std::runtime_error("disk on fire"); }), "disk on fire"});
    cases.push_back({LaneWork([] { return LaneOutcome("gave up"); }), "gave up"});
    cases.push_back({LaneWork([] {}), std::nullopt});
    cases.push_back({LaneWork([] { return LaneOutcome(); }), std::nullopt});
    for (auto& c : cases) {
        auto [tx, rx] = core::oneshot<LaneOutcome>();
        auto t = task("desktop", std::move(c.work), "k");
        t.reply.emplace(std::move(tx));
        enqueue_on_lane(&lanes, "desktop", std::move(t));
        auto outcome = rx.recv_for(30s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, c.expected);
    }
    // The single slot of the lane is free again after every failure.
    enqueue_on_lane(&lanes, "desktop", task("desktop", gates.work("after")));
    ASSERT_TRUE(gates.wait_started(1));
    gates.release("after");
}

TEST_F(LanesTest, StoppedPumpsStartNothingMoreWhileRunningTasksFinish) {
    auto desktop = lanes.lane("desktop");
    auto [tx, rx] = core::oneshot<LaneOutcome>();
    auto running = task("desktop", gates.work("running"));
    running.reply.emplace(std::move(tx));
    enqueue_on_lane(&lanes, "desktop", std::move(running));
    ASSERT_TRUE(gates.wait_started(1));
    lanes.cancel();
    enqueue_on_lane(&lanes, "main", task("main", gates.work("late")));
    gates.release("running");
    ASSERT_TRUE(rx.recv_for(30s));  // the running task still finished
    EXPECT_EQ(lanes.lane("main")->queued(), 1u);
    EXPECT_EQ(gates.started(), std::vector<std::string>{"running"});
}

TEST_F(LanesTest, ARunWaitingInItsLaneIsNeverStale) {
    auto registry = RunRegistry::create();
    auto waiting = registry->register_run("s-wait", "agent", "Agent", "user", "web", std::nullopt, {});
    auto idle = registry->register_run("s-idle", "agent", "Agent", "user", "web", std::nullopt, {});
    // The desktop lane is busy, so the waiting run's task stays queued.
    enqueue_on_lane(&lanes, "desktop", task("desktop", gates.work("busy")));
    ASSERT_TRUE(gates.wait_started(1));
    auto queued = task("desktop", gates.work("waiting"));
    queued.run_id = waiting.run_id();
    enqueue_on_lane(&lanes, "desktop", std::move(queued));
    ASSERT_TRUE(lanes.holds_queued_run(waiting.run_id()));

    // An hour on, both have been idle far past the limit.
    auto later = std::chrono::steady_clock::now() + 1h;
    auto still_queued = [&](const std::string& run_id) { return lanes.holds_queued_run(run_id); };
    auto expired = registry->expire_stale_runs(600s, 0, later, std::chrono::steady_clock::time_point{}, still_queued);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].run_id, idle.run_id());
    EXPECT_TRUE(idle.token().is_cancelled());
    EXPECT_FALSE(waiting.token().is_cancelled());

    // Once it has started it counts like any other run.
    gates.release("busy");
    ASSERT_TRUE(gates.wait_started(2));
    EXPECT_FALSE(lanes.holds_queued_run(waiting.run_id()));
    expired = registry->expire_stale_runs(600s, 0, later, std::chrono::steady_clock::time_point{}, still_queued);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].run_id, waiting.run_id());
    gates.release_all();
}

LaneTask turn(LaneWork work, std::string agent, std::string conversation) {
    auto t = task("main", std::move(work), std::move(agent));
    t.serial_key = std::move(conversation);
    return t;
}

// A task of the agent that reports when it has run: once it has, the pump
// has looked at the queue since the last change.
bool pump_went_round(LaneManager& lanes, const std::string& agent) {
    auto [tx, rx] = core::oneshot<LaneOutcome>();
    auto probe = turn([] {}, agent, "probe-" + lane_task_id("p"));
    probe.reply.emplace(std::move(tx));
    enqueue_on_lane(&lanes, "main", std::move(probe));
    return rx.recv_for(30s).has_value();
}

// One turn at a time per conversation, first come first served, while the
// agent's limit of two still holds across its conversations.
TEST_F(LanesTest, AConversationTakesOneTurnAtATime) {
    auto main = lanes.lane("main");
    enqueue_on_lane(&lanes, "main", turn(gates.work("s1-first"), "A", "s1"));
    enqueue_on_lane(&lanes, "main", turn(gates.work("s1-second"), "A", "s1"));
    enqueue_on_lane(&lanes, "main", turn(gates.work("s2-first"), "A", "s2"));
    // Two conversations of one agent run side by side; the second turn of s1 waits.
    ASSERT_TRUE(gates.wait_started(2));
    auto started = [&] {
        auto s = gates.started();
        std::sort(s.begin(), s.end());
        return s;
    };
    EXPECT_EQ(started(), (std::vector<std::string>{"s1-first", "s2-first"}));
    EXPECT_EQ(main->queued(), 1u);

    // A free slot of the agent does not let it past the turn before it.
    gates.release("s2-first");
    ASSERT_TRUE(pump_went_round(lanes, "A"));
    EXPECT_EQ(gates.started().size(), 2u);
    EXPECT_EQ(main->queued(), 1u);

    gates.release("s1-first");
    ASSERT_TRUE(gates.wait_started(3));
    EXPECT_EQ(gates.started().back(), "s1-second");
    gates.release_all();
}

// A turn that waits for its agent's limit keeps later turns of its
// conversation behind it, even those of another key that could start.
TEST_F(LanesTest, ALaterTurnNeverOvertakesAWaitingOneOfItsConversation) {
    enqueue_on_lane(&lanes, "main", turn(gates.work("a-x"), "A", "x"));
    enqueue_on_lane(&lanes, "main", turn(gates.work("a-y"), "A", "y"));
    ASSERT_TRUE(gates.wait_started(2));
    enqueue_on_lane(&lanes, "main", turn(gates.work("a-s"), "A", "s"));  // A is full
    enqueue_on_lane(&lanes, "main", turn(gates.work("b-s"), "B", "s"));
    ASSERT_TRUE(pump_went_round(lanes, "C"));
    EXPECT_EQ(gates.started().size(), 2u);

    gates.release("a-x");
    ASSERT_TRUE(gates.wait_started(3));
    EXPECT_EQ(gates.started().back(), "a-s");
    ASSERT_TRUE(pump_went_round(lanes, "C"));
    EXPECT_EQ(gates.started().size(), 3u);  // b-s waits for a-s

    gates.release("a-s");
    ASSERT_TRUE(gates.wait_started(4));
    EXPECT_EQ(gates.started().back(), "b-s");
    gates.release_all();
}

// A waiting turn whose token fires leaves the queue at once, so that it can
// report the cancellation, and holds no turn of its conversation.
TEST_F(LanesTest, ACancelledWaitingTurnStartsAtOnce) {
    auto main = lanes.lane("main");
    enqueue_on_lane(&lanes, "main", turn(gates.work("running"), "A", "s"));
    ASSERT_TRUE(gates.wait_started(1));
    core::CancellationToken token;
    auto [tx, rx] = core::oneshot<LaneOutcome>();
    auto waiting = turn([token] { return token.is_cancelled() ? LaneOutcome() : LaneOutcome("ran uncancelled"); },
                        "A", "s");
    waiting.cancel = token;
    waiting.reply.emplace(std::move(tx));
    enqueue_on_lane(&lanes, "main", std::move(waiting));
    enqueue_on_lane(&lanes, "main", turn(gates.work("after"), "A", "s"));
    EXPECT_EQ(main->queued(), 2u);

    token.cancel();
    auto outcome = rx.recv_for(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt);
    ASSERT_TRUE(pump_went_round(lanes, "B"));
    EXPECT_EQ(gates.started(), std::vector<std::string>{"running"});  // "after" still waits for "running"
    gates.release("running");
    ASSERT_TRUE(gates.wait_started(2));
    EXPECT_EQ(gates.started().back(), "after");
    gates.release_all();
}

// Threads of this process with that name.
std::size_t threads_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name) ++n;
    }
    return n;
}

// An unused lane holds no thread: its pump starts with its first task and
// ends with the lane.
TEST(LaneQueue, ThePumpStartsWithTheFirstTask) {
    const std::string pump_name = "lane lazy-pump";
    auto lane = std::make_shared<LaneQueue>("lazy-pump", 0, 0);
    EXPECT_EQ(threads_named(pump_name), 0u);

    auto [tx, rx] = core::oneshot<LaneOutcome>();
    LaneTask task;
    task.task_id = "t";
    task.work = [] {};
    task.reply.emplace(std::move(tx));
    lane->enqueue(std::move(task));
    auto outcome = rx.recv_for(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(threads_named(pump_name), 1u);

    lane->shutdown();
    EXPECT_TRUE(orvo::test::eventually([&] { return threads_named(pump_name) == 0; }));
}

// A lane whose shutdown token is cancelled before any task starts no pump:
// the task stays queued, as it would behind a stopped pump.
TEST(LaneQueue, NoPumpStartsOnceTheShutdownTokenIsCancelled) {
    core::CancellationToken token;
    auto lane = std::make_shared<LaneQueue>("lazy-stopped", 0, 0, token);
    token.cancel();
    LaneTask task;
    task.task_id = "t";
    task.work = [] {};
    lane->enqueue(std::move(task));
    EXPECT_EQ(lane->queued(), 1u);
    EXPECT_EQ(threads_named("lane lazy-stoppe"), 0u);
    lane->shutdown();
}

}  // namespace
}  // namespace orvo::server::test
