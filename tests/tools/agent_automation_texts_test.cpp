// The small conversions of the agent tool's automation actions, as tables.
#include "tools/agent_tool/automation_texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/agent_tool/agent_tool.h"

namespace orvo::tools {
namespace {

using nlohmann::json;
using namespace qapp::agent;

// Ids count from 1 by position in the array. An item that isn't a string keeps its place and
// number and gets the intent "Execute step", so four items always give four activities.
TEST(AgentAutomationTexts, StepsBecomeNumberedActivities) {
    EXPECT_EQ(steps_to_activities(json::parse(R"(["Read mail", 7, null, {"a":1}])")),
              json::parse(R"([{"id":"step-1","intent":"Read mail"},{"id":"step-2","intent":"Execute step"},
                              {"id":"step-3","intent":"Execute step"},{"id":"step-4","intent":"Execute step"}])"));
    // No steps give an empty array, not null.
    EXPECT_EQ(steps_to_activities(json::array()), json::array());
    // The members come in the order id, intent.
    EXPECT_EQ(steps_to_activities(json::parse(R"(["x"])")).dump(), R"([{"id":"step-1","intent":"x"}])");
}

// Each piece loses the white space around it, including the em space (the bytes E2 80 83) in the
// last case. Empty pieces stay: "a,,b" gives three, and an empty text gives one empty piece rather
// than none.
TEST(AgentAutomationTexts, SourcesSplitAtCommas) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"email.urgent, calendar.new ,chat", {"email.urgent", "calendar.new", "chat"}},
        {"a,,b", {"a", "", "b"}},
        {"", {""}},
        {" \xE2\x80\x83solo\t", {"solo"}},
    };
    for (const auto& [text, pieces] : cases) EXPECT_EQ(split_sources(text), pieces) << text;
}

// A line is the workflow's name and its trigger in brackets. Schedule and manual triggers leave
// `background` false; heartbeat, event, watch and folder triggers set it.
TEST(AgentAutomationTexts, OneSummaryLinePerAutomation) {
    struct Case {
        AgentTrigger trigger;
        std::string line;
        bool background;
    };
    // A heartbeat's window appears only when it is set. A watch shows its plugin but not its
    // command, and a folder its path but not its other settings.
    const std::vector<Case> cases = {
        {ScheduleTrigger{.cron = "0 2 * * *", .schedule = std::nullopt}, "w [schedule(0 2 * * *)]", false},
        {HeartbeatTrigger{.interval = "15m", .window = std::nullopt}, "w [heartbeat(15m)]", true},
        {HeartbeatTrigger{.interval = "15m", .window = "09:00-17:00"}, "w [heartbeat(15m, 09:00-17:00)]", true},
        {EventTrigger{.sources = {"a", "b"}}, "w [event(a, b)]", true},
        {EventTrigger{}, "w [event()]", true},
        {WatchTrigger{.plugin = "gmail", .command = "watch", .event = std::nullopt, .restart_delay_secs = 5},
         "w [watch(gmail)]", true},
        {FolderTrigger{.path = "/in", .extensions = {}, .recursive = true, .debounce_secs = 2}, "w [folder(/in)]", true},
        {ManualTrigger{}, "w [manual]", false},
    };
    // One binding at a time, so `background` can only come from that row's trigger.
    for (const auto& c : cases) {
        WorkflowBinding binding;
        binding.trigger = c.trigger;
        const auto s = automation_summaries({{"w", binding}});
        EXPECT_EQ(s.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(s.background, c.background) << c.line;
    }
    EXPECT_FALSE(automation_summaries({}).background);
    EXPECT_TRUE(automation_summaries({}).lines.empty());
}

// The id is what stands between "agent:" and the next colon, or the end of the key. An empty piece
// gives an empty string, which differs from nullopt, the answer for a key without the prefix.
// "agen" is shorter than the prefix itself.
TEST(AgentAutomationTexts, TheAgentOfASessionKey) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"agent:research-bot:chat-1", "research-bot"},
        {"agent:abc", "abc"},
        {"agent::x", ""},
        {"agent:", ""},
        {"web:main", std::nullopt},
        {"agen", std::nullopt},
    };
    for (const auto& [key, agent] : cases) EXPECT_EQ(session_agent_id(key), agent) << key;
}

// Items that aren't strings are dropped, not converted: of five items only "a" and "b" remain, in
// their order.
TEST(AgentAutomationTexts, TextItemsOfAnArray) {
    EXPECT_EQ(json_text_items(json::parse(R"(["a", 1, null, "b", {"c":"d"}])")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(json_text_items(json::array()).empty());
}

}  // namespace
}  // namespace orvo::tools
