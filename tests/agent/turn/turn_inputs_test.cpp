// What a run reads each iteration that the rest of the program keeps: the
// interface user's presence (for the post-tool steering) and the steering
// messages queued for the session (taken by the first iteration only).
#include "agent/turn/turn_inputs.h"

#include "tool_pass_support.h"

namespace orvo::agent {
namespace {

using namespace test;

// The two answers are set apart from each other, so a case can report the user as present without
// a return. A test keeps the shared pointer and fills both fields before the run starts.
struct FixedPresence final : PresenceSource {
    std::string state;
    bool returned = false;
    std::string presence_state() const override { return state; }
    bool user_just_returned() const override { return returned; }
};

// Searches the message contents alone; the system text is a separate field of the request and is
// not looked at.
bool holds(const ai::ChatRequest& r, std::string_view text) {
    for (const auto& m : r.messages) {
        if (m.content.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(TurnInputs, QueuedSteeringIsShownInTheFirstIterationOnlyAndTakenOnce) {
    PassFixture f;
    f.add_tool("probe");
    auto queue = std::make_shared<SteeringQueue>();
    f.services.pending_steering = queue;
    auto session = f.sessions->get_or_create("agent:a1:web", "u1");
    ASSERT_TRUE(session);
    queue->push(session->id, {"build", "tests failed", prompt::SteeringPriority::Urgent});
    queue->push(session->id, {"mail", "two new messages", prompt::SteeringPriority::Low});
    queue->push("another-session", {"other", "not yours", prompt::SteeringPriority::Normal});
    // One tool call and then plain text make the run send two requests, so the second shows
    // whether the steering is repeated.
    f.provider->push(calls({call("c1", "probe")}));
    f.provider->push(Script::text({"done"}));
    f.run(f.request());
    const auto requests = f.provider->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both entries stand under one heading, with the priority in brackets before the source. Push
    // order and priority order agree here, so this does not tell which of them decides.
    EXPECT_NE(requests[0].system.find("[Background Results]\n[urgent] build: tests failed\n[low] mail: two new messages"),
              std::string::npos);
    EXPECT_EQ(requests[0].system.find("not yours"), std::string::npos);
    EXPECT_EQ(requests[1].system.find("[Background Results]"), std::string::npos);
    // The run has emptied this session's queue, while the entry pushed for the other session is
    // still there to be taken.
    EXPECT_TRUE(queue->take(session->id).empty());
    EXPECT_EQ(queue->take("another-session").size(), 1u);
}

TEST(TurnInputs, AUserBackFromAwayReachesThePostToolSteering) {
    struct Case {
        const char* state;
        bool returned;
        bool told;
    };
    // The second case keeps the state "focused" but clears the flag, so it is the flag that brings
    // the message, not the state.
    for (const Case& c : {Case{"focused", true, true}, Case{"focused", false, false}, Case{"", false, false}}) {
        SCOPED_TRACE(std::string(c.state) + (c.returned ? " returned" : ""));
        PassFixture f;
        f.add_tool("probe");
        auto presence = std::make_shared<FixedPresence>();
        presence->state = c.state;
        presence->returned = c.returned;
        f.services.presence = presence;
        f.provider->push(calls({call("c1", "probe", {{"n", 1}})}));
        f.provider->push(calls({call("c2", "probe", {{"n", 2}})}));
        f.provider->push(Script::text({"done"}));
        f.run(f.request());
        const auto requests = f.provider->requests();
        ASSERT_EQ(requests.size(), 3u);
        // The third request follows both tool passes, so it carries whatever was added to the
        // history after them.
        EXPECT_EQ(holds(requests[2], "The user is back."), c.told);
    }
}

}  // namespace
}  // namespace orvo::agent
