// The repetition guards over whole runs: what they block, when, and the
// stop of a run that keeps repeating one action.
#include "tool_pass_support.h"

namespace orvo::agent {
namespace {

using namespace test;

// The arguments repeat while the call ids c0 to c3 differ, so the ids do not make a call new to
// the guard. Calls one to three run; the fourth is refused yet still sends a ToolResult event,
// which is why four events stand against three runs.
TEST(RepetitionGuards, FourthIdenticalCallIsBlocked) {
    PassFixture f;
    auto probe =
        f.add_tool("probe", [](const tools::ToolContext&, const json&) { return tools::tool_result_ok("same"); });
    // Each call gets an answer of its own. Four equal calls inside one answer would all run, as
    // the next test shows.
    for (int i = 0; i < 4; ++i) f.provider->push(calls({call("c" + std::to_string(i), "probe", {{"b", 1}, {"a", 2}})}));
    f.provider->push(Script::text({"ok"}));
    const auto results = of_kind<ToolResult>(f.run(f.request()));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(probe->runs.load(), 3);
    EXPECT_EQ(results[3].content,
              "Blocked: probe called with identical arguments 4 times. The result will not change. Use different "
              "parameters, a different tool, or respond with what you already know.");
    // The repeats that ran were told so in what the model reads.
    const auto stored = f.tool_results();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0][0]["content"], "same");
    EXPECT_EQ(stored[1][0]["content"],
              "same\n\n(Note: you already made this exact call \xE2\x80\x94 same tool, same arguments "
              "\xE2\x80\x94 earlier this turn. Reuse results you already have instead of repeating calls.)");
}

// Four equal calls arrive in a single answer and all of them run. Spread over four answers, the
// fourth would be blocked, so the calls of one answer must not count against each other.
TEST(RepetitionGuards, TwoIdenticalCallsInOneAnswerDoNotBlockEachOther) {
    PassFixture f;
    auto probe = f.add_tool("probe");
    std::vector<ai::ToolCall> cs;
    for (int i = 0; i < 4; ++i) cs.push_back(call("c" + std::to_string(i), "probe", {{"q", 1}}));
    f.provider->push(calls(cs));
    f.provider->push(Script::text({"ok"}));
    f.run(f.request());
    EXPECT_EQ(probe->runs.load(), 4);
}

TEST(RepetitionGuards, ThirdFailedReadBlocksTheNextReadOfThatFileByAnyMethod) {
    PassFixture f;
    // The shell call has no "path", so value() yields "" and the call would fail like the others
    // if it ever got here. The run count therefore shows that it did not.
    auto os = f.add_tool("os", [](const tools::ToolContext&, const json& in) {
        if (in.value("path", "") == "/ok") return tools::tool_result_ok("fine");
        return tools::tool_result_error("Error: no such file");
    });
    const json read = {{"resource", "file"}, {"action", "read"}, {"path", "/missing.txt"}};
    for (int i = 0; i < 3; ++i) f.provider->push(calls({call("r" + std::to_string(i), "os", read)}));
    f.provider->push(
        calls({call("cat", "os", {{"resource", "shell"}, {"action", "exec"}, {"command", "cat /missing.txt"}}),
               call("other", "os", {{"resource", "file"}, {"action", "read"}, {"path", "/ok"}})}));
    f.provider->push(Script::text({"ok"}));
    const auto results = of_kind<ToolResult>(f.run(f.request()));
    EXPECT_EQ(os->runs.load(), 4);  // three failed reads and the other file
    // The refused call is looked up by id because refusals are reported after the calls that ran,
    // so its place in the events is not its place in the answer.
    const auto blocked = std::find_if(results.begin(), results.end(), [](const auto& r) { return r.tool_id == "cat"; });
    ASSERT_NE(blocked, results.end());
    EXPECT_EQ(blocked->content,
              "Blocked: reading /missing.txt has failed 3 times via different methods. Stop retrying \xE2\x80\x94 tell "
              "the user the file could not be read and ask how they'd like to proceed.");
}

// Every call differs in "q", so the identical-call guard stays out of it. What is counted is the
// pair of tool and action, 'web:search': eight failures run, and the ninth call is refused and
// ends the run.
TEST(RepetitionGuards, EighthUnproductiveActionEndsTheRunWithRepeatedToolCalls) {
    PassFixture f;
    auto web = f.add_tool("web", [](const tools::ToolContext&, const json&) {
        return tools::tool_result_error("Error: upstream refused");
    });
    for (int i = 0; i < 9; ++i) {
        f.provider->push(calls({call("w" + std::to_string(i), "web", {{"action", "search"}, {"q", i}})}));
    }
    f.provider->push(Script::text({"never asked"}));
    const auto events = f.run(f.request());
    EXPECT_EQ(web->runs.load(), 8);
    // Ten answers are queued and nine are taken: the stop comes before the model is asked again,
    // so the closing text stays unused.
    EXPECT_EQ(f.provider->calls(), 9u);
    const auto notices = of_kind<ControlNotice>(events);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Stopped: 'web:search' was called 8 times this turn without progress.");
    EXPECT_EQ(notices[0].stop_reason, "repeated_tool_calls");
    // The refused ninth call has a stored result too, at index 8, so no call in the history is
    // left without its answer.
    const auto stored = f.tool_results();
    ASSERT_EQ(stored.size(), 9u);
    EXPECT_EQ(stored[8][0]["content"],
              "'web:search' has been called 8 times this turn without resolving. Report what you found so far and ask "
              "for the missing detail.");
    EXPECT_EQ(kinds(events).back(), "Done");
}

TEST(RepetitionGuards, RepeatedReadsKeepTheFileAndTheThirdBringsTheIdenticalCallReminder) {
    PassFixture f;
    const std::string body(300, 'x');
    f.add_tool("os", [&](const tools::ToolContext&, const json&) { return tools::tool_result_ok(body); });
    const json read = {{"action", "read"}, {"path", "/notes.txt"}};
    for (int i = 0; i < 4; ++i) f.provider->push(calls({call("r" + std::to_string(i), "os", read)}));
    f.provider->push(Script::text({"ok"}));
    f.run(f.request());
    const auto stored = f.tool_results();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0][0]["content"], body);
    // The second and third reads keep all 300 characters ahead of the note. The note must not
    // replace the content.
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        const std::string content = stored[i][0]["content"];
        EXPECT_TRUE(content.starts_with(body + "\n\n(Note: this file was already read earlier in this session)"))
            << content;
    }
    EXPECT_EQ(stored[3][0]["content"],
              "Blocked: os called with identical arguments 4 times. The result will not change. Use different "
              "parameters, a different tool, or respond with what you already know.");
    // The request after the third identical call carries the reminder.
    const auto requests = f.provider->requests();
    ASSERT_GE(requests.size(), 4u);
    bool reminded = false;
    // Index 3 is the fourth request, the first one built after three identical calls. The search
    // covers all its messages, so the test does not depend on where the reminder is placed.
    for (const auto& m : requests[3].messages) {
        reminded = reminded || m.content.find("You have called os with identical arguments 3 times.") !=
                                   std::string::npos;
    }
    EXPECT_TRUE(reminded);
}

}  // namespace
}  // namespace orvo::agent
