// The turn's hook points with in-process hooks: the payload each point is
// given, its answer read strictly as the point's record, and what the turn
// takes from it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/text_util.h"
#include "agent/turn/turn_hooks.h"
#include "qapp/hooks/hook_registry.h"
#include "support/fake_hook.h"

namespace orvo::agent {
namespace {

using orvo::test::FakeHook;
using qapp::HookKind;

// Registers the hook as a Filter because the tests built on this helper check what the turn does
// with a returned answer. The registry holds nothing else, so any other point looked up in it has
// no hook.
qapp::HookRegistryHandle one_filter(std::string_view point, std::shared_ptr<FakeHook> hook) {
    auto reg = std::make_shared<qapp::HookRegistry>();
    reg->register_hook(point, "plugin", std::move(hook), 0, HookKind::Filter);
    return reg;
}

TEST(TurnHookPayload, AgentTurnPayload) {
    // The comparison is on the exact text, so key order and the absence of spaces count, and empty
    // lists must appear as [] instead of being left out.
    EXPECT_EQ(agent_turn_payload("s1", 1, {}, {}, false),
              R"({"session_id":"s1","turn":1,"tool_calls":[],"total_tool_calls":[],"has_active_task":false})");
    // The expected text is a raw literal, so its backslashes are the JSON escapes themselves: the
    // C++ value a\b, written "a\\b" in the arguments, has to come out as a\\b.
    EXPECT_EQ(agent_turn_payload("s\"2", 4, {"we\"b", "a\\b"}, {"os", "we\"b", "a\\b"}, true),
              R"({"session_id":"s\"2","turn":4,"tool_calls":["we\"b","a\\b"],)"
              R"("total_tool_calls":["os","we\"b","a\\b"],"has_active_task":true})");
}

// Each hook point's payload, as a hook receives it.
TEST(TurnHookPayload, EveryPointsPayloadInKeyOrder) {
    // One hook object serves every point, so payloads() gathers all the calls in a single list,
    // and the expected list below has to follow the order of the calls.
    auto hook = std::make_shared<FakeHook>();
    auto reg = std::make_shared<qapp::HookRegistry>();
    // The three Action points are the ones whose functions are called below without a (void) cast;
    // the rest return an answer, which this test discards.
    for (auto point : qapp::hook_points) {
        reg->register_hook(point, "p", hook, 0,
                           point == "agent.turn" || point == "tool.post_execute" || point == "session.message_append"
                               ? HookKind::Action
                               : HookKind::Filter);
    }
    agent_turn_hook(reg, "s", 2, {"os"}, {"web", "os"}, true);
    (void)should_continue_hook(reg, "s", 3, {"web"}, false);
    (void)pre_send_hook(reg, "prompt", 4);
    (void)post_receive_hook(reg, "answer", 1);
    // The call passes no role; the payload still has to say "assistant".
    message_append_hook(reg, "s", "final");
    (void)pre_execute_hook(reg, "os", nlohmann::json{{"b", 1}, {"a", "x"}}, "s");
    post_execute_hook(reg, "os", "done", true, "s");
    (void)steering_hook_directives(reg, "s", 5);
    // The tool input was built with b before a but is expected as a before b, since nlohmann::json
    // sorts object keys. The outer keys are not sorted: tool_name comes before input.
    EXPECT_EQ(
        hook->payloads(),
        (std::vector<std::string>{
            R"({"session_id":"s","turn":2,"tool_calls":["os"],"total_tool_calls":["web","os"],"has_active_task":true})",
            R"({"session_id":"s","turn":3,"total_tool_calls":["web"],"has_active_task":false})",
            R"({"system_prompt":"prompt","message_count":4})",
            R"({"response_text":"answer","tool_calls_count":1})",
            R"({"session_id":"s","role":"assistant","content":"final"})",
            R"({"tool_name":"os","input":{"a":"x","b":1},"session_id":"s"})",
            R"({"tool_name":"os","result":"done","is_error":true,"session_id":"s"})",
            R"({"session_id":"s","iteration":5})",
        }));
}

// A point without an enabled hook never calls anything, and a disabled
// hook leaves its point without one.
TEST(TurnHookPayload, NoEnabledHookNoCall) {
    auto hook = FakeHook::failing("down");
    // The failing hook sits on message.pre_send alone, so the post_receive call below finds no
    // hook and must not add to the call count.
    auto reg = one_filter("message.pre_send", hook);
    EXPECT_EQ(post_receive_hook(reg, "a", 0), std::nullopt);
    // A null registry is accepted and gives the same result as one without a hook.
    EXPECT_EQ(should_continue_hook(nullptr, "s", 1, {}, false), std::nullopt);
    // A failed filter leaves the turn's own payload, which reads back as
    // the prompt it already had.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pre_send_hook(reg, "p", 1), "p");
    EXPECT_EQ(hook->calls(), 3u);
    // Three failures in a row have disabled the hook. The result changes from "p", the payload
    // read back, to nullopt, and the count stays at 3 because the fourth send no longer reaches
    // the hook.
    EXPECT_EQ(pre_send_hook(reg, "p", 1), std::nullopt);
    EXPECT_EQ(hook->calls(), 3u);
}

// An expected nullopt means the turn gets no usable answer, which differs from an empty string, a
// value in its own right.
struct AnswerCase {
    std::string answer;
    std::optional<std::string> expected;
};

TEST(TurnHookAnswers, ShouldContinue) {
    // The result is the reason to stop, so it is set only when should_continue reads as false, and
    // is "" when no reason came with it. An array is read by field position, [false,"why"] giving
    // "why", and one element too many voids it. Unknown keys are ignored, but a repeated known key
    // or trailing text voids the whole answer, and the turn goes on.
    const AnswerCase cases[] = {
        {R"({"should_continue":false,"reason":"done"})", "done"},
        {R"({"should_continue":false})", ""},
        {R"([false,"why"])", "why"},
        {R"(  {"should_continue":false}  )", ""},
        {R"({"should_continue":true,"reason":"x"})", std::nullopt},
        {R"({"reason":"x"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"should_continue":false,"should_continue":false})", std::nullopt},
        {R"({"should_continue":false} x)", std::nullopt},
        {R"({"should_continue":"false"})", std::nullopt},
        {R"([false,"a","b"])", std::nullopt},
        {"not json", std::nullopt},
        {R"({"should_continue":false,"other":[1,2]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each case gets its own registry and hook, so no state carries over from an earlier
        // answer.
        EXPECT_EQ(
            should_continue_hook(one_filter("agent.should_continue", FakeHook::answering(c.answer)), "s", 1, {}, false),
            c.expected);
    }
}

TEST(TurnHookAnswers, PreSendAndPostReceive) {
    // An empty prompt counts as no answer, so a hook cannot blank the system prompt.
    const AnswerCase pre_send[] = {
        {R"({"system_prompt":"new"})", "new"},
        {R"(["new"])", "new"},
        {R"({"system_prompt":""})", std::nullopt},
        {R"({})", std::nullopt},
        {"nope", std::nullopt},
        {R"({"system_prompt":"a","system_prompt":"b"})", std::nullopt},
    };
    for (const auto& c : pre_send) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(pre_send_hook(one_filter("message.pre_send", FakeHook::answering(c.answer)), "old", 1), c.expected);
    }
    // Unlike the prompt, an empty response text is a real replacement and comes back as "". A
    // missing or null text is not.
    const AnswerCase post_receive[] = {
        {R"({"response_text":"changed"})", "changed"},
        {R"({"response_text":""})", ""},
        {R"([""])", ""},
        {R"({})", std::nullopt},
        {R"({"response_text":null})", std::nullopt},
        {R"({"response_text":"a"}])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : post_receive) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(post_receive_hook(one_filter("message.post_receive", FakeHook::answering(c.answer)), "old", 0),
                  c.expected);
    }
    // A handled answer is read the same way; the flag only shortens the chain.
    auto handled = std::make_shared<FakeHook>([](const std::string&) {
        return qapp::FilterOutcome{R"({"response_text":"h"})", true};
    });
    EXPECT_EQ(post_receive_hook(one_filter("message.post_receive", handled), "old", 0), "h");
}

TEST(TurnHookAnswers, PreExecute) {
    struct Case {
        std::string answer;
        bool blocked;
        std::string message;
        std::optional<nlohmann::json> input;
    };
    // A block without a message gets the default one, and a block drops any input sent with it, as
    // in the third case. An answer that cannot be read, such as "yes" for blocked or a repeated
    // key, does not block. The array order is blocked, message, input, so [false,null,[1,2]] only
    // replaces the input.
    const Case cases[] = {
        {R"({"blocked":true})", true, "Blocked by plugin hook", std::nullopt},
        {R"({"blocked":true,"blocked_message":"not now"})", true, "not now", std::nullopt},
        {R"({"blocked":true,"input":{"x":1}})", true, "Blocked by plugin hook", std::nullopt},
        {R"({"input":{"path":"/tmp/b"}})", false, "", nlohmann::json{{"path", "/tmp/b"}}},
        {R"([false,null,[1,2]])", false, "", nlohmann::json{1, 2}},
        {R"({"blocked":false})", false, "", std::nullopt},
        {R"({"blocked":"yes"})", false, "", std::nullopt},
        {R"({"blocked":true,"blocked":true})", false, "", std::nullopt},
        {R"({"tool_name":"os","input":{"a":1},"session_id":"s"})", false, "", nlohmann::json{{"a", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto d = pre_execute_hook(one_filter("tool.pre_execute", FakeHook::answering(c.answer)), "os",
                                  nlohmann::json::object(), "s");
        EXPECT_EQ(d.blocked, c.blocked);
        EXPECT_EQ(d.blocked_message, c.message);
        EXPECT_EQ(d.input.to_optional(), c.input);
    }
    // A pass-through hook hands back the payload itself, whose input is the
    // call's own.
    auto same = pre_execute_hook(one_filter("tool.pre_execute", std::make_shared<FakeHook>()), "os",
                                 nlohmann::json{{"k", "v"}}, "s");
    EXPECT_FALSE(same.blocked);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(same.input.to_optional(), (nlohmann::json{{"k", "v"}}));
}

struct SteeringCase {
    std::string name;
    std::string answer;
    // nullopt marks an answer that cannot be read, while an empty list marks one that was read and
    // holds no directives.
    std::optional<std::vector<std::string>> directives;
};

TEST(TurnHookAnswers, SteeringDirectives) {
    using V = std::vector<std::string>;
    // Each directive becomes "label: content", with Hook as the label when none is given; content
    // is required but may be empty. Array fields go content, label, priority, so ["c","L",0] gives
    // "L: c". Priority 255 is accepted while 300 and -1 are refused, and one bad directive voids
    // the whole answer.
    const SteeringCase cases[] = {
        {"content only", R"({"directives":[{"content":"Check the tests"}]})", V{"Hook: Check the tests"}},
        {"label and priority", R"({"directives":[{"label":"Lint","content":"Run it","priority":9}]})",
         V{"Lint: Run it"}},
        {"array forms", R"([[["from array"]]])", V{"Hook: from array"}},
        {"array with label", R"([[["c","L",0]]])", V{"L: c"}},
        {"two in order", R"({"directives":[{"content":"one"},{"content":"two","label":"B"}]})",
         V{"Hook: one", "B: two"}},
        {"empty content still counts", R"({"directives":[{"content":"","label":"L"}]})", V{"L: "}},
        {"empty object", R"({})", V{}},
        {"other keys only", R"({"something":[1]})", V{}},
        {"leading and trailing blanks", "\n {\"directives\":[]} \n", V{}},
        {"label without content", R"({"directives":[{"label":"L"}]})", std::nullopt},
        {"priority 300", R"({"directives":[{"content":"c","priority":300}]})", std::nullopt},
        {"text priority", R"({"directives":[{"content":"c","priority":"high"}]})", std::nullopt},
        {"negative priority", R"({"directives":[{"content":"c","priority":-1}]})", std::nullopt},
        {"priority 255", R"({"directives":[{"content":"c","priority":255}]})", V{"Hook: c"}},
        {"trailing text", R"({"directives":[{"content":"c"}]} and more)", std::nullopt},
        {"repeated key", R"({"directives":[],"directives":[]})", std::nullopt},
        {"empty directive array", R"([[[]]])", std::nullopt},
        {"not json", "steer left", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_steering_directives(c.answer), c.directives);
        auto through_hook =
            steering_hook_directives(one_filter("steering.generate", FakeHook::answering(c.answer)), "s", 1);
        // Through the hook the distinction is lost: an unreadable answer also ends up as an empty
        // list, so the turn simply gets no directives.
        EXPECT_EQ(through_hook, c.directives.value_or(V{}));
    }
    // Each directive is wrapped in a reminder of its own, in the order given, not joined into one
    // message.
    EXPECT_EQ(steering_messages({"Hook: a", "B: b"}),
              (V{wrap_system_reminder("Hook: a"), wrap_system_reminder("B: b")}));
}

}  // namespace
}  // namespace orvo::agent
