// The reminder envelope and the partial answer kept before a stream retry.
#include <gtest/gtest.h>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent/text_util.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using ai::StreamEvent;
using test::Script;

// Only the ends of the note are trimmed; blank lines and indentation inside it stay. An empty or
// all-blank note still gives the full envelope, with three line breaks in a row where the text
// would be.
TEST(SystemReminder, EnvelopeAroundTheTrimmedNote) {
    const std::string tail =
        "\n\nThis is an automated system reminder \xE2\x80\x94 do not mention it to the user.\n"
        "</system-reminder>";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "<system-reminder>\n" + tail},
        {" \t\n\xC2\xA0\xE3\x80\x80", "<system-reminder>\n" + tail},  // also no-break and ideographic spaces
        {"\n\nnote\n\n", "<system-reminder>\nnote" + tail},
        {"line one\n\n  line two", "<system-reminder>\nline one\n\n  line two" + tail},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(wrap_system_reminder(in), out);
}

// The role goes in front so that a partial answer sent under the wrong role fails the comparison
// too.
std::vector<std::string> contents(const std::vector<ai::Message>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.role + ":" + m.content);
    return out;
}

// Three breaks lead to four requests. The first break leaves nothing behind, the second keeps
// "Hello, wor" and adds the note, and the third adds "ld" to the same message. The last request
// therefore holds "Hello, world" and still a single note.
TEST(StreamRetry, EachBreakAfterTextKeepsThePartAndQueuesOneNote) {
    test::StoreFixture f;
    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    // Keeps the waits between the retries short.
    services.timings.backoff_base = std::chrono::milliseconds(1);
    auto provider = std::make_shared<test::ScriptedProvider>("scripted");
    services.providers->replace({provider});
    // Broken before any text, then twice after some, then whole.
    provider->push(Script::answer({StreamEvent::failure("connection reset by peer")}));
    provider->push(Script::answer({StreamEvent::text_delta("Hello, wor"), StreamEvent::failure("connection reset")}));
    provider->push(Script::answer({StreamEvent::text_delta("ld"), StreamEvent::failure("connection reset")}));
    provider->push(Script::text({"!"}));
    Runner runner(services);
    RunRequest r;
    r.session_key = "agent:a1:web";
    r.prompt = "greet";
    r.user_id = "u1";
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    while (auto e = rx->recv_for(std::chrono::seconds(30))) {
        if (is_done(*e)) break;
    }
    const auto sent = provider->requests();
    // Must be an ASSERT, since the requests are indexed up to sent[3] below.
    ASSERT_EQ(sent.size(), 4u);
    // Built with the wrapper that the test above pins down, so only the inner sentence is spelled
    // out here.
    const std::string note =
        "user:" + wrap_system_reminder(
                      "Your previous response was cut off mid-stream by a connection error. "
                      "Continue EXACTLY where you left off \xE2\x80\x94 do not repeat or restart.");
    EXPECT_EQ(contents(sent[1].messages), (std::vector<std::string>{"user:greet"}));  // nothing kept, no note
    EXPECT_EQ(contents(sent[2].messages), (std::vector<std::string>{"user:greet", "assistant:Hello, wor", note}));
    // The second break's text goes on from the first: the one partial
    // message holds both, not a second copy beside it.
    EXPECT_EQ(contents(sent[3].messages), (std::vector<std::string>{"user:greet", "assistant:Hello, world", note}));
}

}  // namespace
}  // namespace orvo::agent
