// The compaction checkpoint: the transcript built from stored messages, its
// cuts, the snapshots of earlier summaries, the request and the outcome of
// the model's stream.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/compaction/compaction_summary.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

// The third argument is the calls and the fourth the results, so a tool row passes std::nullopt
// before its result text.
ChatMessage msg(std::string role, std::string content, std::optional<std::string> calls = std::nullopt,
                std::optional<std::string> results = std::nullopt) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    m.tool_calls = std::move(calls);
    m.tool_results = std::move(results);
    return m;
}

// The cases fill this by position, so the order of the fields matters: name, input messages,
// earlier summary, then the expected snapshots and transcript.
struct TranscriptCase {
    std::string name;
    std::vector<ChatMessage> messages;
    std::string previous_summary;
    std::vector<std::string> snapshots;
    std::string transcript;
};

class CompactionTranscriptTest : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(CompactionTranscriptTest, BuildsLinesAndSnapshots) {
    // Both outputs are compared whole, so a message that lands in the snapshots must also be
    // absent from the transcript.
    const auto& c = GetParam();
    auto built = build_compaction_transcript(c.messages, c.previous_summary);
    EXPECT_EQ(built.snapshots, c.snapshots);
    EXPECT_EQ(built.transcript, c.transcript);
}

// The transcript repeats this JSON byte for byte, which is why the expected strings are built from
// the same constant.
const std::string calls = R"([{"id":"t1","name":"read_file","input":{"path":"a.txt"}}])";
// Exactly the longest tool result that is kept whole; one more byte brings the cut and its
// "...(truncated)" mark.
const std::string a500(500, 'r');
// 499 ASCII bytes, then a two-byte character over bytes 499 and 500.
const std::string split_e = std::string(499, 'x') + "\xC3\xA9" + "tail";
// The bold heading marks a stored summary only in an assistant message. The same text from the
// user remains an ordinary transcript line.
const std::string summary_msg = "**Conversation Summary**\n\n## Goal\nship it";

// The last argument turns the name field into the test's suffix, so names must be unique and use
// only letters, digits and underscores. The cut case shows the backing up: the limit of 500 falls
// inside the two-byte character, so 499 bytes are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompactionTranscriptTest,
    ::testing::Values(
        TranscriptCase{"plain_lines",
                       {msg("user", "hello"), msg("assistant", "hi there")},
                       "",
                       {},
                       "[user]: hello\n[assistant]: hi there\n"},
        TranscriptCase{"tool_call_and_result_lines",
                       {msg("assistant", "reading", calls), msg("tool", "", std::nullopt, "file text")},
                       "",
                       {},
                       "[assistant]: reading\n[assistant tool_calls]: " + calls +
                           "\n[tool tool_result]: file text\n"},
        TranscriptCase{"empty_tool_values_add_nothing",
                       {msg("assistant", "", "[]", "null"), msg("assistant", "", "", "[]")},
                       "",
                       {},
                       ""},
        TranscriptCase{"result_of_500_bytes_stays_whole",
                       {msg("tool", "", std::nullopt, a500)},
                       "",
                       {},
                       "[tool tool_result]: " + a500 + "\n"},
        TranscriptCase{"result_of_501_bytes_is_cut",
                       {msg("tool", "", std::nullopt, a500 + "s")},
                       "",
                       {},
                       "[tool tool_result]: " + a500 + "...(truncated)\n"},
        TranscriptCase{"cut_backs_up_out_of_a_character",
                       {msg("tool", "", std::nullopt, split_e)},
                       "",
                       {},
                       "[tool tool_result]: " + std::string(499, 'x') + "...(truncated)\n"},
        TranscriptCase{"content_is_never_cut",
                       {msg("user", a500 + a500)},
                       "",
                       {},
                       "[user]: " + a500 + a500 + "\n"},
        TranscriptCase{"stored_summary_is_a_snapshot",
                       {msg("assistant", summary_msg), msg("user", "next")},
                       "",
                       {summary_msg},
                       "[user]: next\n"},
        TranscriptCase{"previous_summary_comes_first",
                       {msg("user", "go on"), msg("assistant", summary_msg)},
                       "older digest",
                       {"older digest", summary_msg},
                       "[user]: go on\n"},
        TranscriptCase{"heading_from_the_user_is_transcript",
                       {msg("user", summary_msg)},
                       "",
                       {},
                       "[user]: " + summary_msg + "\n"}),
    [](const auto& info) { return info.param.name; });

TEST(CompactionTranscript, LongTranscriptIsCutAtACharacterBoundary) {
    // "[user]: " is 8 bytes, so the first euro sign covers bytes 79998 to
    // 80000 and the cut at 80000 would split it.
    std::string content = std::string(79990, 'a');
    // The five signs add 15 bytes, which brings the transcript with its prefix and line feed to
    // 80,014 bytes.
    for (int i = 0; i < 5; ++i) content += "\xE2\x82\xAC";
    auto built = build_compaction_transcript({msg("user", content)}, "");
    // 79,998 bytes remain. The closing line feed goes with the cut, and unlike a shortened tool
    // result the transcript gets no truncation mark.
    EXPECT_EQ(built.transcript, "[user]: " + std::string(79990, 'a'));

    // A transcript that ends exactly at the cap is left alone.
    auto exact = build_compaction_transcript({msg("user", std::string(80000 - 9, 'b'))}, "");
    // The 9 bytes taken off are the 8 of "[user]: " and the closing line feed, so 79,991 letters
    // fill the cap exactly.
    EXPECT_EQ(exact.transcript.size(), 80000u);
    EXPECT_EQ(exact.transcript.back(), '\n');
}

TEST(CompactionUserText, SectionsInOrderAndOnlyWhenGiven) {
    // Two snapshots show that they share one heading and are separated by a blank line.
    CompactionTranscript in{{"first", "second"}, "[user]: hi\n"};
    EXPECT_EQ(compaction_user_text(in, "finish the report"),
              "## Previous Summary Snapshot\nfirst\n\nsecond\n\n"
              "## Active Objective\nfinish the report\n\n"
              "## Conversation Transcript to Summarize\n[user]: hi\n");
    // The transcript heading is written even when there is nothing to put under it, while the
    // other two sections vanish with their headings.
    EXPECT_EQ(compaction_user_text(CompactionTranscript{}, ""), "## Conversation Transcript to Summarize\n");
}

TEST(CompactionSystemPrompt, NamesTheSectionsInOrder) {
    auto p = compaction_system_prompt();
    EXPECT_TRUE(p.starts_with("You are a conversation compaction engine. Produce a structured checkpoint of an "
                              "ONGOING conversation so the next model can continue it mid-stream.\n\n"));
    EXPECT_NE(p.find("NEVER reset, drop, or restart the summary; the snapshot is earlier state of the same "
                     "ongoing work.\n\n"),
              std::string_view::npos);
    // The search for each heading starts behind the one found before it, so a heading that is
    // present but out of order fails as well as a missing one.
    std::size_t at = 0;
    for (std::string_view h : {"\n\n## Goal\n", "\n\n## Constraints & Preferences\n", "\n\n## Completed Actions\n",
                               "\n\n## Active State\n", "\n\n## Blocked\n", "\n\n## Key Decisions\n",
                               "\n\n## Relevant Files/Artifacts\n", "\n\n## Last Dropped Turns\n"}) {
        auto found = p.find(h, at);
        ASSERT_NE(found, std::string_view::npos) << h;
        at = found + h.size();
    }
    // The prompt ends without a line feed.
    EXPECT_NE(p.back(), '\n');
}

// One row of each kind the transcript renders differently: plain text, text with a call, a bare
// result and a closing answer.
std::vector<ChatMessage> conversation() {
    return {msg("user", "build the page"), msg("assistant", "on it", calls), msg("tool", "", std::nullopt, "ok"),
            msg("assistant", "done")};
}

TEST(SummarizeForCompaction, CollectsTheTextAndSendsOneUserMessage) {
    test::ScriptedProvider provider;
    // The answer comes in two pieces to show that they are joined with nothing added between them.
    provider.push(test::Script::text({"## Goal\n", "build the page"}));
    auto out = summarize_for_compaction(provider, conversation(), "old digest", "page");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, "## Goal\nbuild the page");

    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].role, "user");
    // The old digest and the objective passed to the call come first, then the rows of
    // conversation() in order. The assistant row with a call yields two lines, its text and its
    // calls.
    EXPECT_EQ(r.messages[0].content,
              "## Previous Summary Snapshot\nold digest\n\n## Active Objective\npage\n\n"
              "## Conversation Transcript to Summarize\n[user]: build the page\n[assistant]: on it\n"
              "[assistant tool_calls]: " +
                  calls + "\n[tool tool_result]: ok\n[assistant]: done\n");
    EXPECT_EQ(r.system, compaction_system_prompt());
    // The whole instruction travels in the system field, so the static part stays empty, and no
    // tools are offered to the model.
    EXPECT_TRUE(r.static_system.empty());
    EXPECT_TRUE(r.tools.empty());
    // No CompactionCall is passed here, so the model is left empty; the time limit test below
    // passes one and sees its name in the request.
    EXPECT_TRUE(r.model.empty());
    EXPECT_EQ(r.max_tokens, 8192);
    EXPECT_EQ(r.temperature, 0);
    EXPECT_FALSE(r.enable_thinking);
}

TEST(SummarizeForCompaction, StreamOutcomes) {
    // Exactly one of text and error is set in a case, and the loop below picks its checks by
    // whether text is there.
    struct Case {
        std::string name;
        test::Script script;
        std::optional<std::string> text;
        std::optional<std::string> error;
    };
    // What counts is whether text had arrived when the stream ended. A failure before any text
    // gives the empty error and ignores the later "late"; a failure after "part" returns "part"
    // and ignores " more". Thinking does not count as text, and a stream that closes without a
    // done event still delivers what it sent.
    std::vector<Case> cases{
        {"open_fails", test::Script::fails(ai::ProviderError::api("", "upstream refused", false)), std::nullopt,
         "compaction stream: upstream refused"},
        {"only_thinking",
         test::Script::answer({ai::StreamEvent::thinking_delta("hmm"), ai::StreamEvent::done("end_turn")}),
         std::nullopt, "compaction: empty response from provider"},
        {"error_before_text",
         test::Script::answer({ai::StreamEvent::failure("overloaded"), ai::StreamEvent::text_delta("late")}),
         std::nullopt, "compaction: empty response from provider"},
        {"error_after_text_keeps_it",
         test::Script::answer({ai::StreamEvent::text_delta("part"), ai::StreamEvent::failure("cut off"),
                               ai::StreamEvent::text_delta(" more")}),
         "part", std::nullopt},
        {"stream_closes_without_done", test::Script::answer({ai::StreamEvent::text_delta("whole")}), "whole",
         std::nullopt},
    };
    // The loop variable is not const because the script is moved out of the case.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new provider for each case keeps an unused script from reaching the next one.
        test::ScriptedProvider provider;
        provider.push(std::move(c.script));
        auto out = summarize_for_compaction(provider, conversation(), "", "");
        if (c.text) {
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(*out, *c.text);
        } else {
            ASSERT_FALSE(out) << *out;
            EXPECT_EQ(out.error().message, *c.error);
            // The kind must agree with the message: the empty message goes with Empty, and the
            // failed opening with Stream.
            EXPECT_EQ(out.error().kind, *c.error == compaction_empty_error ? CompactionError::Kind::Empty
                                                                           : CompactionError::Kind::Stream);
        }
    }
}

}  // namespace
}  // namespace orvo::agent

namespace orvo::agent {
namespace {

TEST(SummarizeForCompaction, AHungStreamEndsAtTheLimitWithoutItsPartialText) {
    test::ScriptedProvider provider;
    test::Script s;
    // The text arrives before the stall, so the test can tell a timeout from a failure: a failed
    // stream would return this part, a timed out one must not.
    s.events = {ai::StreamEvent::text_delta("## Goal\npart")};
    // The stream neither sends more nor closes, so only the limit can end the call.
    s.hold_open = true;
    provider.push(std::move(s));
    ChatMessage m;
    m.role = "user";
    m.content = "hello";
    CompactionCall call;
    call.model = "small";
    // Short enough to keep the test quick; the same number appears in the expected error message.
    call.limit = std::chrono::milliseconds(100);
    auto out = summarize_for_compaction(provider, {m}, "", "", call);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "compaction: no answer within 100 ms");
    EXPECT_EQ(out.error().kind, CompactionError::Kind::TimedOut);
    // The model name of the call reaches the request unchanged.
    EXPECT_EQ(provider.requests().at(0).model, "small");
}

}  // namespace
}  // namespace orvo::agent
