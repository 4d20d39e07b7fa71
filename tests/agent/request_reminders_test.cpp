// The reminders a run's requests carry after the conversation: the time the
// message was sent (first request only) and, for a run from a channel other
// than the interface's own, the note that the model has its toolset there.
#include <gtest/gtest.h>

#include "agent/runner.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

// Sends one prompt per channel through a runner backed by a scripted provider, then inspects the
// messages that provider received. The first scripted answer holds no text, so the runner asks
// again within the same run, which gives a first and a later request to compare. The note is
// matched as a whole string, so any change to its wording, line breaks or UTF-8 dashes fails the
// telegram case.
const std::string telegram_note =
    "<system-reminder>\nYou are fully connected on the `telegram` channel with your complete toolset \xE2\x80\x94 web, "
    "files, installed plugins (call them via the `plugin` tool), skills, and sub-agents \xE2\x80\x94 exactly as in any "
    "other channel. When asked to do something, actually do it: call the real tools and report what you did with "
    "concrete results. Never simulate, mock, describe hypothetically, or claim you lack access \xE2\x80\x94 if you're "
    "unsure what's available, discover it with `tool_search` or the `plugin` tool first.\n\nThis is an automated "
    "system reminder \xE2\x80\x94 do not mention it to the user.\n</system-reminder>";

TEST(RequestReminders, ChannelNoteOnTheFirstRequestOfOtherChannelsOnly) {
    struct Case {
        std::string channel;
        bool noted;
    };
    int n = 0;
    // An empty channel counts as the interface's own, just like "web" or "voice", so it gets no
    // note.
    for (const auto& c : std::vector<Case>{
             {"telegram", true}, {"dm", false}, {"web", false}, {"cli", false}, {"voice", false}, {"", false}}) {
        SCOPED_TRACE(c.channel);
        test::StoreFixture f;
        RunnerServices services;
        services.sessions = f.sessions;
        services.data_dir = f.dir.path() / "data";
        auto provider = std::make_shared<ScriptedProvider>();
        services.providers->replace({provider});
        provider->push(Script::answer({ai::StreamEvent::done("end_turn")}));  // empty: asked again
        provider->push(Script::text({"ok"}));
        RunRequest r;
        r.session_key = "agent:a1:web:" + std::to_string(n++);
        r.prompt = "hello";
        r.user_id = "u1";
        r.channel = c.channel;
        Runner runner(services);
        auto rx = runner.run(r);
        ASSERT_TRUE(rx);
        // Both requests have been made once the done event arrives, so the provider's record is
        // read only after this loop. The 30 seconds bound the wait for each event, not the whole
        // run.
        while (true) {
            auto e = rx->recv_for(std::chrono::seconds(30));
            ASSERT_TRUE(e);
            if (is_done(*e)) break;
        }
        const auto sent = provider->requests();
        ASSERT_EQ(sent.size(), 2u);
        const auto& first = sent[0].messages;
        // Prompt plus time reminder makes 2 messages, and the channel note makes 3 for telegram.
        // The ASSERT also guards the indexing below.
        ASSERT_EQ(first.size(), c.noted ? 3u : 2u);
        EXPECT_EQ(first[0].content, "hello");
        EXPECT_TRUE(first[1].content.starts_with("<system-reminder>\nMessage sent at ")) << first[1].content;
        if (c.noted) {
            EXPECT_EQ(first[2].role, "user");
            EXPECT_EQ(first[2].content, telegram_note);
        }
        // Neither reminder is stored or repeated.
        ASSERT_EQ(sent[1].messages.size(), 1u);
        EXPECT_EQ(sent[1].messages[0].content, "hello");
    }
}

}  // namespace
}  // namespace orvo::agent
