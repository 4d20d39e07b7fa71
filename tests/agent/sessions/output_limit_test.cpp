// An answer cut off at the output limit: the next request allows 65,536
// output tokens, then at most three resume prompts follow; any other stop
// starts over at 16,384.
#include <gtest/gtest.h>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

// The test compares whole message contents with this text, so the prompt the runner sends must
// match it byte for byte, including the dash spelled as its three UTF-8 bytes.
const std::string resume =
    "<system-reminder>\nYour previous response was cut off by the output token limit. Resume directly from where you "
    "stopped \xE2\x80\x94 no recap, no apology. If you had pending tool calls, make them now.\n\nThis is an automated "
    "system reminder \xE2\x80\x94 do not mention it to the user.\n</system-reminder>";

TEST(OutputLimit, EscalationThenResumePrompts) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> answers;  // (text, stop reason)
        // The third case sets 4, which keeps the run going after "b" ends with end_turn; with 0,
        // as in the first case, such an answer finishes the run.
        std::uint64_t min_iterations;
        std::vector<std::int32_t> max_tokens;  // of each request
        std::vector<bool> resumed;             // each request ends with the resume prompt
        std::string last_stored;
    };
    // In the second case the cut of "a" raises the limit without a prompt, the cuts of "b", "c"
    // and "d" each bring a prompt, and the cut of "e" ends the run. In the third, "b" stops
    // normally, so "c" is asked for at 16,384 again and its cut escalates instead of prompting.
    const std::vector<Case> cases = {
        {"cut once, then finished",
         {{"part 1", "length"}, {"part 2", "end_turn"}},
         0,
         {16384, 65536},
         {false, false},
         "part 2"},
        {"escalation and three resume prompts, then the cut answer stands",
         {{"a", "max_tokens"}, {"b", "length"}, {"c", "length"}, {"d", "length"}, {"e", "length"}},
         0,
         {16384, 65536, 65536, 65536, 65536},
         {false, false, true, true, true},
         "e"},
        {"another stop resets: the next cut escalates again",
         {{"a", "length"}, {"b", "end_turn"}, {"c", "length"}, {"d", "stop"}},
         4,
         {16384, 65536, 16384, 65536},
         {false, false, false, false},
         "d"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StoreFixture f;
        RunnerServices services;
        services.sessions = f.sessions;
        services.data_dir = f.dir.path() / "data";
        auto provider = std::make_shared<ScriptedProvider>();
        services.providers->replace({provider});
        for (const auto& [text, stop] : c.answers) provider->push(Script::text({text}, stop));
        RunRequest r;
        r.session_key = "agent:a1:limit" + std::to_string(n++);
        r.prompt = "write a lot";
        r.user_id = "u1";
        r.min_iterations = c.min_iterations;
        Runner runner(services);
        auto rx = runner.run(r);
        ASSERT_TRUE(rx);
        while (true) {
            // The bound turns a stuck run into a failed assertion instead of a test that hangs.
            auto e = rx->recv_for(std::chrono::seconds(30));
            ASSERT_TRUE(e);
            if (is_done(*e)) break;
        }
        const auto sent = provider->requests();
        // The loop below indexes the case's vectors by request number, so a differing count has to
        // stop the test here.
        ASSERT_EQ(sent.size(), c.answers.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sent[i].max_tokens, c.max_tokens[i]);
            EXPECT_EQ(sent[i].messages.back().content == resume, c.resumed[i]);
        }
        auto session = f.sessions->get_or_create(r.session_key, "u1");
        ASSERT_TRUE(session);
        auto rows = get_session_messages(*f.sessions, session->id);
        ASSERT_TRUE(rows);
        // One user row plus one row per answer makes 6 in the second case, so the resume prompts
        // themselves are not stored.
        EXPECT_EQ(rows->size(), 1 + c.answers.size());  // every cut answer is kept
        EXPECT_EQ(rows->back().content, c.last_stored);
    }
}

}  // namespace
}  // namespace orvo::agent
