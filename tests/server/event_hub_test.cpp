// The client event hub, the hub forwarding of a socket, the run registry
// and the lane queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "server/client_socket.h"
#include "server/event_hub.h"
#include "server/lane_queue.h"
#include "server/run_registry.h"
#include "server/stale_runs.h"
#include "core/time.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Exercises the parts that carry live state to clients: event fan-out, its forwarding to a socket,
// run bookkeeping with cancellation, and keyed task queueing. A receiver subscribes first and then
// takes events at its own pace; one that falls too far behind gets a notice with the number lost,
// which the forwarder steps over. The registry lists a run for as long as its handle lives, and
// cancelling works through the token given at registration, so the tests watch their own tokens.
// Queue and forwarding tests hold work on a condition variable and poll from outside with a
// deadline.
TEST(EventHub, FrameHasDataAndType) {
    // The frame is compared as text, so key order and spacing count too: "data" comes before
    // "type".
    EXPECT_EQ(hub_frame(HubEvent{"chat_ack", json{{"session_id", "s"}}}), R"({"data":{"session_id":"s"},"type":"chat_ack"})");
}

TEST(EventHub, EventWithoutReceiversIsDropped) {
    EventHub hub;
    // The return value is the number of receivers the event went to, 0 here and 1 after the
    // subscription below.
    EXPECT_EQ(hub.broadcast_event("x", json::object()), 0u);
    auto rx = hub.subscribe();
    // A receiver starts at the next event; the dropped one is not held.
    EXPECT_EQ(hub.broadcast_event("y", json::object()), 1u);
    auto item = rx.recv_for(1s);
    ASSERT_TRUE(std::holds_alternative<HubEventPtr>(item));
    EXPECT_EQ(std::get<HubEventPtr>(item)->type, "y");
}

TEST(EventHub, LaggingReceiverSkipsAndGoesOn) {
    EventHub hub;
    auto rx = hub.subscribe();
    // Nothing is read while these are sent. The receiver keeps the newest 256, so of 300 events
    // the first 300 - 256 = 44 are lost.
    for (int i = 0; i < 300; ++i) hub.broadcast_event("e", json(i));
    auto first = rx.recv_for(1s);
    ASSERT_TRUE(std::holds_alternative<core::BroadcastLagged>(first));
    EXPECT_EQ(std::get<core::BroadcastLagged>(first).skipped, 44u);
    auto next = rx.recv_for(1s);
    ASSERT_TRUE(std::holds_alternative<HubEventPtr>(next));
    // Events 0 to 43 are gone, so the first one still held carries 44.
    EXPECT_EQ(std::get<HubEventPtr>(next)->data, 44);
}

TEST(EventHub, SlowSocketSkipsMissedEventsAndStaysConnected) {
    EventHub hub;
    auto rx = hub.subscribe();
    core::CancellationToken stop;
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::vector<json> got;
    // Runs on the forwarder's task while the test body reads got, so both sides take mu. Returning
    // true tells the forwarder that the socket is still there.
    auto send = [&](std::string text) {
        std::unique_lock lk(mu);
        got.push_back(json::parse(text));
        // Only the first send blocks. The wait gives up mu while it sleeps, which lets the test
        // body look at got and later set release.
        if (got.size() == 1) {
            cv.notify_all();
            cv.wait(lk, [&] { return release; });  // a client that does not read
        }
        return true;
    };
    auto task = core::spawn([&] { forward_hub_events(rx, stop, send); });
    hub.broadcast_event("e", json(0));
    {
        // The forwarder must be stuck inside its first send before the flood starts; otherwise it
        // could keep up with the events and nothing would be skipped.
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return !got.empty(); }));
    }
    // 600 events are far more than the 256 a receiver holds, so the blocked forwarder must fall
    // behind.
    for (int i = 1; i <= 600; ++i) hub.broadcast_event("e", json(i));
    {
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    hub.broadcast_event("last", json(601));
    // The forwarder goes on after the skip and delivers the newest event.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls for the newest event before closing the hub, so that the close can't cut the delivery
    // short.
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lk(mu);
            if (!got.empty() && got.back()["type"] == "last") break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Closing ends the forwarder's wait for more events; the stop token is never cancelled in this
    // test.
    hub.close();
    ASSERT_TRUE(task.wait_for(20s));
    std::lock_guard lk(mu);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (json{{"data", 601}, {"type", "last"}}));
    // Events 0 to 601 make 602 in all, so any smaller count shows a gap.
    EXPECT_LT(got.size(), 602u);  // some were skipped
    // Strictly rising numbers rule out both duplicates and reordering across the skip.
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1]["data"].get<int>(), got[i]["data"].get<int>());
}

TEST(EventHub, ForwardingEndsWhenTheSocketIsGone) {
    EventHub hub;
    auto rx = hub.subscribe();
    core::CancellationToken stop;
    int sent = 0;
    // The second send returns false, as a closed socket would. Neither the token nor the hub ends
    // the task here, so that false is what stops it, and three of the five events are never sent.
    // The plain int is read after the task has finished.
    auto task = core::spawn([&] { forward_hub_events(rx, stop, [&](std::string) { return ++sent < 2; }); });
    for (int i = 0; i < 5; ++i) hub.broadcast_event("e", json(i));
    ASSERT_TRUE(task.wait_for(20s));
    EXPECT_EQ(sent, 2);
}

TEST(RunRegistry, SubRunsShowOnlyAsChildCount) {
    auto reg = RunRegistry::create();
    auto top = reg->register_run("s", "main", "Orvo", "user", "web", std::nullopt, core::CancellationToken());
    // Passing the first run's id as parent makes this a sub run; it raises child_count and gets no
    // entry of its own in the list.
    auto sub = reg->register_run("sub", "main", "Orvo", "system", "web", top.run_id(), core::CancellationToken());
    auto runs = reg->list_active_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].run_id, top.run_id());
    EXPECT_EQ(runs[0].child_count, 1u);
    EXPECT_EQ(runs[0].iteration_count, 0u);
    EXPECT_EQ(runs[0].current_tool, "");
    auto j = to_json(runs[0]);
    // A top run still writes the parentRunId key, with null as its value, so readers can count on
    // the key being present.
    EXPECT_TRUE(j.contains("parentRunId") && j["parentRunId"].is_null());
    EXPECT_EQ(top.run_id().size(), 36u);
}

TEST(RunRegistry, SessionCancelReachesEveryRunOfTheSession) {
    auto reg = RunRegistry::create();
    core::CancellationToken t1, t2, t3;
    // The registry's token and the caller's share one state, which is why cancelling by session
    // shows on t1 and t2 here.
    auto h1 = reg->register_run("s", "main", "Orvo", "user", "web", std::nullopt, t1);
    auto h2 = reg->register_run("s", "main", "Orvo", "user", "web", std::nullopt, t2);
    auto h3 = reg->register_run("other", "main", "Orvo", "user", "web", std::nullopt, t3);
    EXPECT_TRUE(reg->cancel_session_run("s"));
    EXPECT_TRUE(t1.is_cancelled());
    EXPECT_TRUE(t2.is_cancelled());
    EXPECT_FALSE(t3.is_cancelled());
    EXPECT_FALSE(reg->cancel_session_run("none"));
    // Cancelling does not remove; dropping the handle does.
    EXPECT_EQ(reg->size(), 3u);
    { auto gone = std::move(h1); }
    EXPECT_EQ(reg->size(), 2u);
    // The count covers the runs still registered, h2 and h3, even though h2 was already cancelled
    // through its session.
    EXPECT_EQ(reg->cancel_all_runs(), 2u);
    EXPECT_TRUE(t3.is_cancelled());
}

TEST(RunRegistry, EmptyRegistryCancelsNothing) {
    auto reg = RunRegistry::create();
    EXPECT_EQ(reg->cancel_all_runs(), 0u);
    EXPECT_FALSE(reg->cancel_run("x"));
    EXPECT_TRUE(reg->list_active_runs().empty());
}

TEST(RunRegistry, EntityCancelAndRunIdCancel) {
    auto reg = RunRegistry::create();
    core::CancellationToken a1, a2, b;
    // The second argument is the entity. Both "a" runs sit in different sessions, so the cancel
    // below can't be matching by session.
    auto h1 = reg->register_run("x", "a", "A", "user", "web", std::nullopt, a1);
    auto h2 = reg->register_run("y", "a", "A", "user", "web", std::nullopt, a2);
    auto h3 = reg->register_run("z", "b", "B", "user", "web", std::nullopt, b);
    EXPECT_TRUE(reg->cancel_entity_runs("a"));
    EXPECT_TRUE(a1.is_cancelled() && a2.is_cancelled());
    EXPECT_FALSE(b.is_cancelled());
    EXPECT_TRUE(reg->cancel_run(h3.run_id()));
    EXPECT_TRUE(b.is_cancelled());
}

TEST(RunRegistry, StaleRunsAreCancelledButStayListed) {
    auto reg = RunRegistry::create();
    core::CancellationToken idle, active, fresh;
    auto h1 = reg->register_run("idle", "main", "Orvo", "user", "web", std::nullopt, idle);
    auto h2 = reg->register_run("active", "main", "Orvo", "user", "web", std::nullopt, active);
    auto h3 = reg->register_run("fresh", "main", "Orvo", "user", "web", std::nullopt, fresh);
    // Clock values are passed in as arguments, so the test needs no sleeping. With a limit of 600
    // s, "idle" was last active 601 s ago and "active" 10 s ago.
    const std::uint64_t now_unix = 1'000'000;
    h1.cells()->last_activity = now_unix - 601;
    h2.cells()->last_activity = now_unix - 10;
    auto now = std::chrono::steady_clock::now();
    // The last argument is the floor for runs without recorded activity: "fresh" counts 1000 s
    // from it, which is past 600.
    auto expired = reg->expire_stale_runs(600s, now_unix, now + 1000s, now);
    ASSERT_EQ(expired.size(), 2u);  // "idle" by its activity, "fresh" by its registration
    EXPECT_TRUE(idle.is_cancelled());
    EXPECT_FALSE(active.is_cancelled());
    EXPECT_TRUE(fresh.is_cancelled());
    EXPECT_EQ(reg->size(), 3u);
    // Idle time counts from the floor when that is later than registration.
    core::CancellationToken queued;
    auto h4 = reg->register_run("queued", "main", "Orvo", "user", "web", std::nullopt, queued);
    auto later = std::chrono::steady_clock::now();
    // "queued" has waited 300 s from the floor, under the limit. "idle" is still 601 s old, so the
    // empty result also shows that a cancelled run is not reported twice.
    EXPECT_TRUE(reg->expire_stale_runs(600s, now_unix, later + 300s, later).empty());
    EXPECT_FALSE(queued.is_cancelled());
}

TEST(LaneQueue, PerKeyLimitLetsOtherKeysPass) {
    // The 2 is the limit per key. The 0 holds nothing back: two "a" tasks and the "b" task run at
    // the same time below.
    LaneQueue lane("main", 0, 2);
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started_a{0};
    std::atomic<bool> started_b{false};
    // Each task counts itself before it blocks, so the counter shows how many have started, not
    // how many have finished.
    auto blocker = [&](std::atomic<int>& counter) {
        return [&] {
            ++counter;
            std::unique_lock lk(mu);
            cv.wait(lk, [&] { return release; });
        };
    };
    for (int i = 0; i < 3; ++i) lane.enqueue(LaneTask{"t", "main", "a", "A", std::chrono::steady_clock::now(), blocker(started_a)});
    // Queued behind the third "a" task, which has to wait; "b" must overtake it.
    lane.enqueue(LaneTask{"t", "main", "b", "B", std::chrono::steady_clock::now(), [&] { started_b = true; }});
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((started_a < 2 || !started_b) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(started_a.load(), 2);
    EXPECT_TRUE(started_b.load());
    EXPECT_EQ(lane.queued(), 1u);
    {
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    deadline = std::chrono::steady_clock::now() + 20s;
    while (started_a < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(started_a.load(), 3);
    // Shut down while mu, cv and release still exist: lane was declared before them and is
    // therefore destroyed after them, and its tasks refer to them.
    lane.shutdown();
    EXPECT_EQ(lane.running(), 0u);
}

TEST(LaneQueue, TaskIdNamesTheLane) {
    auto id = lane_task_id("main");
    EXPECT_TRUE(id.starts_with("main-"));
    // "main-" is five characters, so at least six more must follow it.
    EXPECT_GT(id.size(), 10u);
}

}  // namespace
}  // namespace orvo::server

namespace orvo::server {
namespace {

TEST(StaleRunExpiry, FirstPassCancelsIdleRunsAndStopEndsTheTask) {
    auto reg = RunRegistry::create();
    core::CancellationToken idle, busy;
    auto h1 = reg->register_run("idle", "main", "Orvo", "user", "web", std::nullopt, idle);
    auto h2 = reg->register_run("busy", "main", "Orvo", "user", "web", std::nullopt, busy);
    // An hour without activity against the 600 s limit used below.
    h1.cells()->last_activity = static_cast<std::uint64_t>(core::now_unix() - 3600);
    h2.cells()->last_activity = static_cast<std::uint64_t>(core::now_unix());
    std::mutex mu;
    std::vector<std::string> expired;
    {
        // Passes come every 20 ms, so several may run before the stop; the list must still name
        // "idle" once. The mutex and the list are declared outside this block because the task's
        // callback uses them.
        StaleRunExpiry task(reg, std::chrono::milliseconds(20), std::chrono::seconds(600), [&](const std::string& key) {
            std::lock_guard lk(mu);
            expired.push_back(key);
        });
        EXPECT_TRUE(idle.wait_for(std::chrono::seconds(20)));
        task.stop();
    }
    EXPECT_FALSE(busy.is_cancelled());
    EXPECT_EQ(reg->size(), 2u);  // the runs' own handles remove them
    std::lock_guard lk(mu);
    EXPECT_EQ(expired, std::vector<std::string>{"idle"});
}

}  // namespace
}  // namespace orvo::server
