// Who answers a channel message, with an injected clock: buffering, mention
// resolution, hand-off depth and rate limits, collaboration and follow-ups;
// and the prompt texts of a dispatch.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/channels/channel_dispatch.h"
#include "server/channels/channel_intake.h"
#include "server/channels/inbound_texts.h"

namespace orvo::server::test {
namespace {

using std::chrono::seconds;
using Meta = std::map<std::string, std::string>;

// The state outlives each send, so buffered lines, rate counts and follow-ups build up over the
// calls of one Intake. A test that needs a clean start makes a new one.
struct Intake {
    ChannelState state;
    // Starting an hour after the clock's epoch keeps the half-hour and five-minute look-backs from
    // reaching before it.
    ChannelClock::time_point t0 = ChannelClock::time_point{} + std::chrono::hours(1);
    // "b0" is known but maps to an empty agent id, which is a different answer from an id that is
    // not in the map at all.
    std::map<std::string, std::string> agents = {{"a1", "agent-1"}, {"a2", "agent-2"}, {"b0", ""}};
    bool waiting_takes = false;
    int offers = 0;

    ChannelDecision send(const std::string& text, const std::string& from, Meta meta = {}, seconds at = seconds(0)) {
        ChannelLookups l;
        // Gives nullopt for an unknown id and an empty string for "b0"; the decision must keep
        // these two apart.
        l.resolve_mention = [&](std::string_view id) -> std::optional<std::string> {
            auto it = agents.find(std::string(id));
            if (it == agents.end()) return std::nullopt;
            return it->second;
        };
        // Counts each offer even when it is turned down, so a test can also prove that no offer
        // was made.
        l.offer_waiting_run = [&] {
            ++offers;
            return waiting_takes;
        };
        return decide_channel_message(state, {"k1", from, text, text, &meta}, l, t0 + at);
    }
};

const Meta kAgent = {{"senderKind", "agent"}};

// A sender marked as an agent is stopped at depth 3, while the same field from an unmarked sender
// does not stop the dispatch, even at 7. Without a readable depth an agent counts as 1 and anyone
// else as 0; "256" does not fit eight bits, so it is treated as missing.
TEST(ChannelIntake, HandOffDepthAndAgentTriggerLimit) {
    struct Case {
        Meta meta;
        ChannelOutcome outcome;
        std::uint8_t depth;
    };
    const std::vector<Case> cases = {
        {{{"senderKind", "agent"}, {"handoffDepth", "3"}}, ChannelOutcome::depth_capped, 3},
        {{{"senderKind", "agent"}, {"handoffDepth", "2"}}, ChannelOutcome::dispatch, 2},
        {{{"senderKind", "agent"}, {"handoffDepth", "+2"}}, ChannelOutcome::dispatch, 2},
        {{{"senderKind", "agent"}}, ChannelOutcome::dispatch, 1},
        {{{"senderKind", "agent"}, {"handoffDepth", "256"}}, ChannelOutcome::dispatch, 1},
        {{{"handoffDepth", "7"}}, ChannelOutcome::dispatch, 7},
        {{}, ChannelOutcome::dispatch, 0},
    };
    for (const auto& c : cases) {
        Intake in;
        const auto d = in.send("<@a1> go", "x", c.meta);
        EXPECT_EQ(d.outcome, c.outcome);
        EXPECT_EQ(d.depth, c.depth);
        // The line is buffered whatever the outcome, so a message stopped for its depth still
        // serves as context later.
        EXPECT_EQ(in.state.buffered("k1"), 1u);
    }

    // Six agent messages at 0 to 5 s fill the limit and the one at 10 s is refused. At 301 s only
    // the one from 0 s has aged out; the refused one took no place, so there is room for exactly
    // one. The entry from 1 s is then 300 s old and still counts, which is why the second message
    // at 301 s is refused.
    Intake in;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(in.send("<@a1> go", "x", kAgent, seconds(i)).outcome, ChannelOutcome::dispatch);
    EXPECT_EQ(in.send("<@a1> go", "x", kAgent, seconds(10)).outcome, ChannelOutcome::agent_rate_limited);
    // Once the oldest has aged past the window, one more is let through.
    EXPECT_EQ(in.send("<@a1> go", "x", kAgent, seconds(301)).outcome, ChannelOutcome::dispatch);
    EXPECT_EQ(in.send("<@a1> go", "x", kAgent, seconds(301)).outcome, ChannelOutcome::agent_rate_limited);
    // Agents never answer waiting runs.
    EXPECT_EQ(in.offers, 0);
}

// The senders carry no senderKind, so the smaller limit for agents does not apply. Messages at 0
// to 19 s use up the 20 places. At 301 s the first has left the window, and the refused one at 30
// s was not counted, so 19 remain and the next goes through.
TEST(ChannelIntake, AnySendersDispatchesAreCappedPerConversation) {
    Intake in;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(in.send("<@a1> hi", "p", {}, seconds(i)).outcome, ChannelOutcome::dispatch);
    EXPECT_EQ(in.send("<@a1> hi", "p", {}, seconds(30)).outcome, ChannelOutcome::dispatch_rate_limited);
    EXPECT_EQ(in.send("<@a1> hi", "p", {}, seconds(301)).outcome, ChannelOutcome::dispatch);
}

TEST(ChannelIntake, MentionsCollaborationAndFollowUps) {
    Intake in;
    // Targets keep the order of first mention: the repeated a1 is listed once and the unknown "ee"
    // is dropped without spoiling the rest.
    auto d = in.send("<@a1> <@a2> <@a1> <@ee> hi", "p");
    EXPECT_EQ(d.targets, (std::vector<std::string>{"agent-1", "agent-2"}));
    EXPECT_TRUE(d.collaborators.empty());
    // An unaddressed message of the same person within 180 s follows up.
    EXPECT_EQ(in.send("and then?", "p", {}, seconds(100)).targets, (std::vector<std::string>{"agent-1", "agent-2"}));
    // Each follow-up renews the window: 270 s is far from the first message but only 170 s after
    // the one at 100 s. The next, at 451 s, comes 181 s after that and is too late.
    EXPECT_EQ(in.send("more", "p", {}, seconds(270)).targets, (std::vector<std::string>{"agent-1", "agent-2"}));
    EXPECT_TRUE(in.send("late", "p", {}, seconds(451)).targets.empty());
    // Another person's unaddressed message ends it.
    in.send("<@a1> hi", "p", {}, seconds(500));
    EXPECT_TRUE(in.send("me too", "q", {}, seconds(501)).targets.empty());
    EXPECT_TRUE(in.send("again", "p", {}, seconds(502)).targets.empty());

    Intake team;
    // The request to collaborate, matched in any letter case, turns the second agent from a target
    // into a collaborator: only the first one mentioned is dispatched, as the lead.
    d = team.send("<@a1> <@a2> please COLLABORATE on one answer", "p");
    EXPECT_EQ(d.targets, (std::vector<std::string>{"agent-1"}));
    EXPECT_EQ(d.collaborators, (std::vector<std::string>{"agent-2"}));
    // The bot's own id is the primary agent.
    EXPECT_EQ(team.send("<@b0> hi", "p").targets, (std::vector<std::string>{""}));
    // Nothing resolved: buffered only.
    EXPECT_EQ(team.send("<@ee> hi", "r").outcome, ChannelOutcome::buffered);
}

// The mention alone would dispatch the message. Because the waiting run takes it, the outcome is
// taken instead, after a single offer.
TEST(ChannelIntake, APersonsMessageMayAnswerAWaitingRunFirst) {
    Intake in;
    in.waiting_takes = true;
    EXPECT_EQ(in.send("<@a1> approve", "p").outcome, ChannelOutcome::taken);
    EXPECT_EQ(in.offers, 1);
}

TEST(ChannelIntake, TheBufferKeepsFortyLinesOfTheLastHalfHour) {
    Intake in;
    for (int i = 0; i < 41; ++i) in.send("line " + std::to_string(i), "p", {}, seconds(i));
    auto lines = in.state.take("k1");
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines.front().text, "line 1");
    EXPECT_EQ(in.state.buffered("k1"), 0u);
    // Going back to 0 s is fine here because take has just emptied the buffer. At 1801 s the line
    // is older than 1800 s and is dropped.
    in.send("old", "p", {}, seconds(0));
    in.send("new", "p", {}, seconds(1801));
    lines = in.state.take("k1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().text, "new");
}

// A depth is an optional plus and digits up to 255. A label is the sender's name from the JSON
// text, else the start of the sender's id, at most 8 bytes and never half a character: after
// "abcdefg" the two-byte "é" would need a ninth byte, so it is left out whole.
TEST(ChannelIntake, DepthLabelsAndSessionKeys) {
    EXPECT_EQ(parse_handoff_depth("255"), 255);
    EXPECT_EQ(parse_handoff_depth("+0"), 0);
    for (auto bad : {"", "+", "-1", "256", "1 ", "0x1", "++1"}) EXPECT_FALSE(parse_handoff_depth(bad)) << bad;
    EXPECT_EQ(channel_line_label(R"({"senderName":"Ann","text":"x"})", "abc"), "Ann");
    EXPECT_EQ(channel_line_label("x", "0123456789"), "01234567");
    EXPECT_EQ(channel_line_label("x", "abcdefg\xC3\xA9"), "abcdefg");
    EXPECT_EQ(channel_line_label("x", ""), "Someone");
    EXPECT_TRUE(is_channel_session_of("orvoai:channel:k1", "k1"));
    EXPECT_TRUE(is_channel_session_of("orvoai:channel:k1:agent-1", "k1"));
    // A shared prefix is not enough: after "k1" the key must end or go on with a colon, or
    // conversation k10 would be taken for k1.
    EXPECT_FALSE(is_channel_session_of("orvoai:channel:k10", "k1"));
    EXPECT_FALSE(is_channel_session_of("x:orvoai:channel:k1", "k1"));
}

// The text passed in is used only when nothing is buffered. A single line goes in without its
// label; from two lines on, each gets its label and a line feed, so the model can tell the
// speakers apart. Mentions without a known name stay as they are.
TEST(ChannelDispatch, PromptAndNotes) {
    const std::map<std::string, std::string, std::less<>> names = {{"a1", "Ann"}};
    std::deque<BufferedLine> lines;
    EXPECT_EQ(channel_prompt(lines, "hi <@a1> <@ee>", names), "hi @Ann <@ee>");
    lines.push_back({"P", "<@a1> one", {}});
    EXPECT_EQ(channel_prompt(lines, "ignored", names), "@Ann one");
    lines.push_back({"Q", "two", {}});
    EXPECT_EQ(channel_prompt(lines, "ignored", names), "P: @Ann one\nQ: two\n");
    EXPECT_TRUE(multi_agent_note("B", {"A", "B", "C"})
                    .starts_with("You are \"B\". This message was sent to several agents at once (A, B, C), and"));
    EXPECT_NE(multi_agent_note("B", {"A", "B", "C"}).find("The other agents (A, C) are replying"), std::string::npos);
    const std::string lead = lead_note({"Bob", "Cy"});
    EXPECT_NE(lead.find("work together with Bob, Cy to produce ONE combined result"), std::string::npos);
    EXPECT_NE(lead.find("name: \"Bob\", prompt"), std::string::npos);
    // The example call in the note uses the first collaborator's name, and this stand-by wording
    // when the list is empty.
    EXPECT_NE(lead_note({}).find("name: \"the peer\""), std::string::npos);
}

// "text" wins over "content" if it is a string, even an empty one; a number there is passed over.
// JSON that is not an object is returned just as it was written, quotes included.
TEST(InboundTexts, MessageTextMentionsAndCollaboration) {
    EXPECT_EQ(extract_message_text(R"({"text":"hi","content":"ho"})"), "hi");
    EXPECT_EQ(extract_message_text(R"({"text":5,"content":"ho"})"), "ho");
    EXPECT_EQ(extract_message_text(R"({"text":""})"), "");
    EXPECT_EQ(extract_message_text(R"("quoted")"), R"("quoted")");
    EXPECT_EQ(extract_message_text("[1]"), "[1]");
    // An opening "<@" inside an unfinished token starts afresh, so "<@<@ab.C_-9>" still gives one
    // id. "<@>" and "<@xy>" give none.
    const auto tokens = mention_tokens("<@<@ab.C_-9> <@> <@xy> <@12>");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].id, "ab.C_-9");
    EXPECT_EQ(tokens[1].id, "12");
    // Only the token goes; the spaces on both sides of it stay, hence the two before "/stop".
    EXPECT_EQ(strip_mention_tokens(" <@ab> /stop"), "  /stop");
    EXPECT_TRUE(is_collaborative_request("Please COLLABORATE"));
    // The phrases are found as plain substrings: "disjointly" contains "jointly" and counts, while
    // "work-together" and "worked together" do not contain "work together".
    EXPECT_TRUE(is_collaborative_request("disjointly"));
    EXPECT_FALSE(is_collaborative_request("work-together"));
    EXPECT_FALSE(is_collaborative_request("we worked together"));
}

}  // namespace
}  // namespace orvo::server::test
