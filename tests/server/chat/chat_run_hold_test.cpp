// What a caller holds for a chat run is let go when the run ends, on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "server/chat/chat_run.h"
#include "server/runs/lane_queue.h"
#include "support/eventually.h"

namespace orvo::server {
namespace {

TEST(ChatRunHold, LetGoOnceTheRunHasEndedOrWasDropped) {
    std::atomic<int> let_go{0};
    auto request = [&] {
        ChatRunRequest req;
        req.session_key = "agent:crm:web";
        req.held_until_end = std::shared_ptr<void>(nullptr, [&let_go](void*) { ++let_go; });
        return req;
    };
    RunStarter starter;  // no lane: the run is dropped
    starter.start(request());
    EXPECT_EQ(let_go.load(), 1);

    // On a lane, the run (which fails at once without a runner) ends and lets go.
    starter.main_lane = std::make_shared<LaneQueue>("main", 1, 0);
    starter.start(request());
    EXPECT_TRUE(orvo::test::eventually([&] { return let_go.load() == 2; }));
    starter.main_lane.reset();
}

}  // namespace
}  // namespace orvo::server
