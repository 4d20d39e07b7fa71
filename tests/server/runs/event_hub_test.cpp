// The client event hub, the hub feed of a socket, the run registry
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
#include "core/time.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"
#include "server/runs/stale_runs.h"
#include "server/socket/client_socket.h"
#include "support/eventually.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The comparison is on the exact text, so the order of the keys counts as well: "data" stands
// before "type", as nlohmann's default object sorts its keys.
TEST(EventHub, FrameHasDataAndType) {
    EXPECT_EQ(hub_frame(HubEvent{"chat_ack", json{{"session_id", "s"}}}), R"({"data":{"session_id":"s"},"type":"chat_ack"})");
}

TEST(EventHub, EventWithoutReceiversIsDropped) {
    EventHub hub;
    // broadcast_event returns how many receivers the event went to: 0 before anyone subscribes, 1
    // once rx exists.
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
    // Nothing is read while 300 events pass, so the hub overwrites the oldest ones. The lag
    // arrives as an item of its own that counts the lost events: 300 sent less 44 skipped leaves
    // 256 held.
    for (int i = 0; i < 300; ++i) hub.broadcast_event("e", json(i));
    auto first = rx.recv_for(1s);
    ASSERT_TRUE(std::holds_alternative<core::BroadcastLagged>(first));
    EXPECT_EQ(std::get<core::BroadcastLagged>(first).skipped, 44u);
    auto next = rx.recv_for(1s);
    ASSERT_TRUE(std::holds_alternative<HubEventPtr>(next));
    // After the lag report reading resumes at the oldest event still held. Events 0 to 43 were
    // lost, so the next one carries 44, and no held event is used up by the report.
    EXPECT_EQ(std::get<HubEventPtr>(next)->data, 44);
}

// The texts a feed gives, parsed.
std::vector<json> take_all(net::WsFeed& feed, bool* open = nullptr) {
    std::vector<std::shared_ptr<const std::string>> texts;
    // The limit of 1000 is above what a default hub holds, so one call drains the feed. The
    // returned flag says whether the feed is still open, not whether texts were found: an idle
    // feed gives an empty list and true.
    bool more = feed.take(texts, 1000);
    if (open) *open = more;
    std::vector<json> out;
    for (const auto& t : texts) out.push_back(json::parse(*t));
    return out;
}

TEST(EventHub, FeedOfASlowClientSkipsWhatItMissedAndGoesOn) {
    auto shared = std::make_shared<EventHub>();
    EventHub& hub = *shared;
    auto feed = hub_feed(shared);
    std::atomic<int> wakes{0};
    auto reg = feed->on_ready([&] { ++wakes; });
    hub.broadcast_event("e", json(0));
    // Only a lower bound is checked, so the feed may wake its owner more than once for one event.
    EXPECT_GE(wakes.load(), 1);
    auto first = take_all(*feed);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (json{{"data", 0}, {"type", "e"}}));
    // The client does not take anything while 600 more events pass.
    for (int i = 1; i <= 600; ++i) hub.broadcast_event("e", json(i));
    auto caught_up = take_all(*feed);
    ASSERT_EQ(caught_up.size(), kHubCapacity);  // the oldest ones still held
    // The last 256 of the events 1 to 600 are held, so the first one given is 600 - 256 + 1 = 345.
    // Unlike a bare receiver, the feed gives no lag item; the gap shows only in the numbers.
    EXPECT_EQ(caught_up.front()["data"], 600 - static_cast<int>(kHubCapacity) + 1);
    EXPECT_EQ(caught_up.back()["data"], 600);
    // Both ends being right does not rule out a gap or a repeat in between, so each number must be
    // one more than the one before it.
    for (std::size_t i = 1; i < caught_up.size(); ++i) {
        EXPECT_EQ(caught_up[i]["data"].get<int>(), caught_up[i - 1]["data"].get<int>() + 1);
    }
    // Then it gets new events as they come, and nothing twice.
    hub.broadcast_event("last", json(601));
    auto last = take_all(*feed);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], (json{{"data", 601}, {"type", "last"}}));
    EXPECT_TRUE(take_all(*feed).empty());
}

// A client that lags while turns end still gets each turn's end, in its
// place: after what it got before, before what it gets after.
TEST(EventHub, FeedOfASlowClientKeepsTheEndsOfTheTurnsItSkipped) {
    auto hub = std::make_shared<EventHub>(8);
    auto feed = hub_feed(hub);
    hub->broadcast_event("chat_stream", json("a0"));
    ASSERT_EQ(take_all(*feed).size(), 1u);
    for (int i = 1; i <= 20; ++i) hub->broadcast_event("chat_stream", json("a" + std::to_string(i)));
    hub->broadcast_event("chat_complete", json{{"session_id", "a"}});
    hub->broadcast_event("chat_error", json{{"session_id", "b"}});
    hub->broadcast_event("chat_cancelled", json{{"session_id", "c"}});
    // The hub holds 8 events, so these 20 push out a1 to a20 and the three turn ends too. Of this
    // batch b12 to b19 remain, which makes 3 ends plus 8 held events in the next take. The ends
    // can only come from a store kept apart from the ring.
    for (int i = 0; i < 20; ++i) hub->broadcast_event("chat_stream", json("b" + std::to_string(i)));
    auto frames = take_all(*feed);
    ASSERT_EQ(frames.size(), 3u + 8u);
    EXPECT_EQ(frames[0], (json{{"data", {{"session_id", "a"}}}, {"type", "chat_complete"}}));
    EXPECT_EQ(frames[1], (json{{"data", {{"session_id", "b"}}}, {"type", "chat_error"}}));
    EXPECT_EQ(frames[2], (json{{"data", {{"session_id", "c"}}}, {"type", "chat_cancelled"}}));
    EXPECT_EQ(frames[3]["data"], "b12");  // the oldest still held
    EXPECT_EQ(frames.back()["data"], "b19");
    // An end the client did get is never given again.
    hub->broadcast_event("chat_complete", json{{"session_id", "d"}});
    auto next = take_all(*feed);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0]["data"]["session_id"], "d");
    // These 20 events make the feed lag again, so it looks up turn ends once more. The end of "d"
    // lies before the skipped stretch, since the feed had already taken it, and must not come
    // back.
    for (int i = 0; i < 20; ++i) hub->broadcast_event("chat_stream", json(i));
    for (const auto& f : take_all(*feed)) EXPECT_NE(f["type"], "chat_complete") << f.dump();
}

TEST(EventHub, KeptTurnEndsHoldTheirFrameAndNoCopyOfTheData) {
    auto hub = std::make_shared<EventHub>(4);
    // The receiver subscribes before the first event and the capacity of 4 is above the three
    // events sent, so it gets all of them without a lag.
    auto rx = hub->subscribe();
    json big = {{"session_id", "a"}, {"artifacts", std::string(10000, 'x')}};
    hub->broadcast_event("chat_stream", json("s"));
    hub->broadcast_event("chat_complete", big);
    hub->broadcast_event("chat_stream", json("t"));
    // A turn end is kept as soon as it is broadcast, not only once the ring drops it: all three
    // events are still held here. Sequence numbers start at 1, which gives the chat_complete
    // number 2, and the two chat_stream events are left out.
    auto kept = hub->turn_ends_between(0, 100);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->type, "chat_complete");
    EXPECT_EQ(kept[0]->seq, 2u);
    ASSERT_TRUE(kept[0]->frame);
    EXPECT_EQ(json::parse(*kept[0]->frame), (json{{"data", big}, {"type", "chat_complete"}}));
    // The payload lives on only inside the serialized frame. Keeping the parsed data as well would
    // hold large artifacts twice for each kept end.
    EXPECT_TRUE(kept[0]->data->is_null());
    // The receivers still get the event with its data.
    std::vector<HubEventPtr> got;
    (void)rx.try_take(got, 10);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(*got[1]->data, big);
}

TEST(EventHub, FeedGivesAtMostWhatIsAskedAndEndsWithTheHub) {
    auto shared = std::make_shared<EventHub>();
    EventHub& hub = *shared;
    auto feed = hub_feed(shared);
    for (int i = 0; i < 5; ++i) hub.broadcast_event("e", json(i));
    std::vector<std::shared_ptr<const std::string>> texts;
    // The feed remembers where a partial take stopped: events 0 and 1 are given here, and 2, 3 and
    // 4 remain for the take after the close.
    EXPECT_TRUE(feed->take(texts, 2));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(json::parse(*texts[1])["data"], 1);
    hub.close();
    // What was held before the end is still given, then the feed has ended.
    bool open = true;
    auto rest = take_all(*feed, &open);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest.back()["data"], 4);
    // The same call that gives the last held texts also reports the end, so a caller must use the
    // texts before it acts on false.
    EXPECT_FALSE(open);
}

TEST(RunRegistry, SubRunsShowOnlyAsChildCount) {
    auto reg = RunRegistry::create();
    auto top = reg->register_run("s", "main", "Orvo", "user", "web", std::nullopt, core::CancellationToken());
    // The parent's run id makes this a sub-run. It is registered like any other run, but the
    // listing leaves it out and counts it in its parent's child_count.
    auto sub = reg->register_run("sub", "main", "Orvo", "system", "web", top.run_id(), core::CancellationToken());
    auto runs = reg->list_active_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].run_id, top.run_id());
    EXPECT_EQ(runs[0].child_count, 1u);
    EXPECT_EQ(runs[0].iteration_count, 0u);
    EXPECT_EQ(runs[0].current_tool, "");
    auto j = to_json(runs[0]);
    EXPECT_TRUE(j.contains("parentRunId") && j["parentRunId"].is_null());
    EXPECT_EQ(top.run_id().size(), 36u);
}

TEST(RunRegistry, AncestryIsFollowedUpToTenIds) {
    auto reg = RunRegistry::create();
    // The handles must stay alive for the whole test, because dropping one removes its run and
    // would break the chain of parents.
    std::vector<RunHandle> chain;
    chain.push_back(reg->register_run("s0", "main", "Orvo", "user", "web", std::nullopt, core::CancellationToken()));
    for (int i = 1; i < 12; ++i) {
        chain.push_back(reg->register_run("s" + std::to_string(i), "main", "Orvo", "system", "web",
                                          chain.back().run_id(), core::CancellationToken()));
    }
    const auto& id = [&](int i) { return chain[static_cast<std::size_t>(i)].run_id(); };
    EXPECT_TRUE(reg->has_ancestor_in(id(3), {id(3)}));
    EXPECT_TRUE(reg->has_ancestor_in(id(3), {"other", id(0)}));
    EXPECT_FALSE(reg->has_ancestor_in(id(0), {id(3)}));  // descendants do not count
    // The run's own id counts as the first of the ten. From s11 the ids compared are those of s11
    // down to s2, so s2 is the last one reached and s1 is out of range.
    EXPECT_TRUE(reg->has_ancestor_in(id(11), {id(2)}));   // the ninth ancestor is compared
    EXPECT_FALSE(reg->has_ancestor_in(id(11), {id(1)}));  // the tenth is not
    EXPECT_FALSE(reg->has_ancestor_in(id(5), {}));
    EXPECT_FALSE(reg->has_ancestor_in("unknown", {id(0)}));
    // An id is compared with the set before its parent is looked up, so even an id the registry
    // does not know matches itself.
    EXPECT_TRUE(reg->has_ancestor_in("unknown", {"unknown"}));
}

TEST(RunRegistry, SessionCancelReachesEveryRunOfTheSession) {
    auto reg = RunRegistry::create();
    core::CancellationToken t1, t2, t3;
    auto h1 = reg->register_run("s", "main", "Orvo", "user", "web", std::nullopt, t1);
    auto h2 = reg->register_run("s", "main", "Orvo", "user", "web", std::nullopt, t2);
    auto h3 = reg->register_run("other", "main", "Orvo", "user", "web", std::nullopt, t3);
    // The test's tokens share their state with the copies the registry holds, which is how a
    // cancel made through the registry shows in t1 and t2.
    EXPECT_TRUE(reg->cancel_session_run("s"));
    EXPECT_TRUE(t1.is_cancelled());
    EXPECT_TRUE(t2.is_cancelled());
    EXPECT_FALSE(t3.is_cancelled());
    EXPECT_FALSE(reg->cancel_session_run("none"));
    // Cancelling does not remove; dropping the handle does.
    EXPECT_EQ(reg->size(), 3u);
    { auto gone = std::move(h1); }
    EXPECT_EQ(reg->size(), 2u);
    // The count covers every run still registered, also one cancelled before: h2 was already
    // cancelled with its session, h3 was not, and together they give 2.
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
    auto h1 = reg->register_run("x", "a", "A", "user", "web", std::nullopt, a1);
    auto h2 = reg->register_run("y", "a", "A", "user", "web", std::nullopt, a2);
    auto h3 = reg->register_run("z", "b", "B", "user", "web", std::nullopt, b);
    // The match is on the entity id, the second argument, so both runs of "a" are reached although
    // their sessions differ.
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
    const std::uint64_t now_unix = 1'000'000;
    // Two clocks are in play: last_activity is in Unix seconds, while registration and the floor
    // are steady clock times. With a limit of 600 seconds, 601 is stale and 10 is not.
    h1.cells()->last_activity = now_unix - 601;
    h2.cells()->last_activity = now_unix - 10;
    auto now = std::chrono::steady_clock::now();
    // "fresh" has no activity recorded, so its idle time runs on the steady clock: the call is
    // told that 1000 seconds have passed since the floor, which is over the limit.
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
    // Counted from the floor, "queued" has been idle for 300 seconds, under the limit of 600. The
    // empty result also shows that a run is reported once: "idle" is still listed with the same
    // old activity, but it was cancelled by the first call.
    EXPECT_TRUE(reg->expire_stale_runs(600s, now_unix, later + 300s, later).empty());
    EXPECT_FALSE(queued.is_cancelled());
}

TEST(LaneQueue, PerKeyLimitLetsOtherKeysPass) {
    // The 0 sets no limit on the lane as a whole; the 2 is the most tasks of one key that may run
    // at once.
    LaneQueue lane("main", 0, 2);
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started_a{0};
    std::atomic<bool> started_b{false};
    auto blocker = [&](std::atomic<int>& counter) {
        return [&] {
            ++counter;
            std::unique_lock lk(mu);
            cv.wait(lk, [&] { return release; });
        };
    };
    for (int i = 0; i < 3; ++i) lane.enqueue(LaneTask{"t", "main", "a", "A", std::chrono::steady_clock::now(), blocker(started_a)});
    lane.enqueue(LaneTask{"t", "main", "b", "B", std::chrono::steady_clock::now(), [&] { started_b = true; }});
    // Two tasks of the first key block and the third must wait, while the task of the other key,
    // queued behind it, starts. That leaves exactly one task queued.
    orvo::test::eventually([&] { return started_a >= 2 && started_b; });
    EXPECT_EQ(started_a.load(), 2);
    EXPECT_TRUE(started_b.load());
    EXPECT_EQ(lane.queued(), 1u);
    {
        // The flag is set under the mutex the tasks wait with. Otherwise a task that had just
        // found it false could miss the notify and sleep on.
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    // The third task starts when one of the first two gives its slot back. It finds the flag
    // already set and does not block.
    orvo::test::eventually([&] { return started_a >= 3; });
    EXPECT_EQ(started_a.load(), 3);
    // The tasks use mu and cv by reference, and both are destroyed before the lane, as they were
    // declared after it. The lane is therefore stopped while they still exist.
    lane.shutdown();
    EXPECT_EQ(lane.running(), 0u);
}

TEST(LaneQueue, TaskIdNamesTheLane) {
    auto id = lane_task_id("main");
    EXPECT_TRUE(id.starts_with("main-"));
    // "main-" takes five characters, so at least six more must follow to tell the tasks of a lane
    // apart.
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
    // The expiry task reads the real clock, so the activity times are set relative to now: an hour
    // ago is far over the limit of 600 seconds, and the present is far under it.
    h1.cells()->last_activity = static_cast<std::uint64_t>(core::now_unix() - 3600);
    h2.cells()->last_activity = static_cast<std::uint64_t>(core::now_unix());
    std::mutex mu;
    std::vector<std::string> expired;
    {
        // Passes are 20 milliseconds apart and the callback runs on the task's side, so the list
        // it fills is guarded by a mutex. It is given the session key of each expired run, not the
        // run id.
        StaleRunExpiry task(reg, std::chrono::milliseconds(20), std::chrono::seconds(600), [&](const std::string& key) {
            std::lock_guard lk(mu);
            expired.push_back(key);
        });
        // Waiting on the token ends as soon as a pass has cancelled the run; the 20 seconds only
        // bound a failing test.
        EXPECT_TRUE(idle.wait_for(std::chrono::seconds(20)));
        task.stop();
    }
    EXPECT_FALSE(busy.is_cancelled());
    EXPECT_EQ(reg->size(), 2u);  // the runs' own handles remove them
    std::lock_guard lk(mu);
    // More passes may have run before the stop, yet the key is there once, because a cancelled run
    // is not reported again while it stays registered.
    EXPECT_EQ(expired, std::vector<std::string>{"idle"});
}

}  // namespace
}  // namespace orvo::server
