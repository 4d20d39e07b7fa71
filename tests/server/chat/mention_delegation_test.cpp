// Agents brought into a chat with "<@id>": the ids a prompt names, and the
// delegate's run and reply, over a migrated SQLite file and a scripted
// provider (end to end through /ws where the frames matter).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "db/agent_queries.h"
#include "db/chat_queries.h"
#include "server/chat/chat_run.h"
#include "server/chat/mention_delegation.h"
#include "socket_app_fixture.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPreamble = "[You were @mentioned in a conversation. Respond helpfully.]\n\n";

struct MentionApp : SocketApp {
    explicit MentionApp(bool with_socket)
        : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        state.providers()->replace({provider});
        state.agents().active = std::make_shared<agent::ActiveAgents>();
        if (with_socket) serve();
    }

    void add_agent(const std::string& id, const std::string& name, bool enabled) {
        auto made = db::create_agent(*store, id, std::nullopt, name, "", "", "{}", std::nullopt, std::nullopt);
        ASSERT_TRUE(made) << made.error().to_string();
        ASSERT_TRUE(db::set_agent_enabled(*store, id, enabled));
    }

    std::vector<db::ChatMessage> messages_of(const std::string& key) const {
        auto session = sessions->session_id_for_key(key);
        if (!session) return {};
        auto rows = db::get_chat_messages(*store, sessions->resolve_chat_id(*session));
        return rows ? *rows : std::vector<db::ChatMessage>{};
    }

    // The system messages of a session, once there is one (or after a generous bound).
    std::vector<std::string> system_messages(const std::string& key) const {
        std::vector<std::string> out;
        orvo::test::eventually(
            [&] {
                out.clear();
                for (const auto& m : messages_of(key)) {
                    if (m.role == "system") out.push_back(m.content);
                }
                return !out.empty();
            },
            20s, 20ms);
        return out;
    }

    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
};


// The last message the user wrote in the provider's latest request (the
// loop's own reminders follow it in user-role messages).
std::string last_user_text(const agent::test::ScriptedProvider& provider) {
    auto requests = provider.requests();
    if (requests.empty()) return {};
    const auto& messages = requests.back().messages;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role == "user" && !it->content.starts_with("<system-reminder>")) return it->content;
    }
    return {};
}

TEST(MentionScan, KeepsEachValidIdOnceInOrder) {
    struct Case {
        std::string prompt;
        std::string agent_id;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"<@a2> look <@a2> and <@a1>", "a1", {"a2"}},
        {"<@> <@a b> <@ok>", "", {"ok"}},
        {"<@a1><@a2>", "", {"a1", "a2"}},
        {"<@x.y_z-1> <@\xC3\x9Cn\xC3\xAF> <@\xE5\x90\x8D\xE5\x89\x8D> <@\xD9\xA3> <@a/b> <@a:b>", "",
         {"x.y_z-1", "\xC3\x9Cn\xC3\xAF", "\xE5\x90\x8D\xE5\x89\x8D", "\xD9\xA3"}},
        {"<@a <@b>", "", {}},  // the text up to the next ">" holds a blank
        {"<@x", "", {}},
        {"<@", "", {}},
        {"<@x>", "", {"x"}},
        {"no mentions here", "", {}},
        {"<@Scout> <@scout>", "scout", {"Scout"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collect_mentions(c.prompt, c.agent_id), c.expected) << c.prompt;
    }
}

TEST(MentionScan, AgentSessionKeys) {
    EXPECT_EQ(agent_session_key("a1", "web"), "agent:a1:web");
    EXPECT_EQ(agent_session_key("a1", ""), "agent:a1");
}

TEST(MentionDelegation, AMentionedAgentAnswersAndItsReplyReachesThePrimarySession) {
    MentionApp app(true);
    app.add_agent("a1", "Primary", true);
    app.add_agent("scout", "Scout Bot", false);
    app.provider->push(agent::test::Script::text({"primary answer"}));
    app.provider->push(agent::test::Script::text({"Done."}));
    auto c = app.client();

    // The primary agent's session exists from an earlier message.
    c->send(json{{"type", "chat"}, {"data", {{"prompt", "hello"}, {"agent_id", "a1"}}}}.dump());
    frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });

    const std::string prompt = "<@scout> please check <@scout> with <@a1>";
    c->send(json{{"type", "chat"}, {"data", {{"prompt", prompt}, {"agent_id", "a1"}}}}.dump());
    auto seen = frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(is_type(seen[0], "chat_ack"));
    EXPECT_EQ(seen[1], (json{{"type", "chat_created"},
                             {"data", {{"agentId", "scout"}, {"channel", "web"}, {"originAgentId", "a1"},
                                       {"session_id", "agent:scout:web"}}}}));
    for (const auto& f : seen) {
        EXPECT_NE(f["data"].value("session_id", ""), "agent:a1:web") << "the primary agent ran: " << f.dump();
    }
    EXPECT_EQ(seen.back()["data"]["session_id"], "agent:scout:web");
    EXPECT_EQ(seen.back()["data"]["originAgentId"], "a1");
    EXPECT_EQ(last_user_text(*app.provider), kPreamble + prompt);

    auto injected = app.system_messages("agent:a1:web");
    EXPECT_EQ(injected, (std::vector<std::string>{"[Response from @scout (Scout Bot)]\nDone."}));
    EXPECT_EQ(app.provider->calls(), 2u);  // one delegation for the two mentions

    // The paused agent was woken.
    auto row = db::get_agent(*app.store, "scout");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->is_enabled, 1);
    auto agents = app.state.agents().active->agents.read();
    EXPECT_TRUE(agents->contains("scout"));
}

TEST(MentionDelegation, TheMentioningMessageStaysInThePrimaryConversation) {
    MentionApp app(true);
    app.add_agent("a1", "Primary", true);
    app.add_agent("scout", "Scout Bot", true);
    app.provider->push(agent::test::Script::text({"Done."}));
    auto c = app.client();
    // No run of the primary agent stores it, so the hand-off does.
    const std::string prompt = "<@scout> look at the logs";
    c->send(json{{"type", "chat"}, {"data", {{"prompt", prompt}, {"agent_id", "a1"}}}}.dump());
    ASSERT_EQ(app.system_messages("agent:a1:web").size(), 1u);
    auto messages = app.messages_of("agent:a1:web");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "user");
    EXPECT_EQ(messages[0].content, prompt);
    EXPECT_EQ(messages[1].role, "system");
    EXPECT_EQ(messages[1].content, "[Response from @scout (Scout Bot)]\nDone.");
}

TEST(MentionDelegation, AnUnknownIdIsSkippedAndTheNextIsProcessed) {
    MentionApp app(false);
    app.add_agent("scout", "Scout Bot", true);
    // Without a primary agent the reply goes to the session named by the channel.
    ASSERT_TRUE(app.sessions->get_or_create("web", ""));
    app.provider->push(agent::test::Script::text({"Done."}));

    delegate_mentions({"nobody", "scout"}, app.state.run_starter(), "what now?", "", "web", "");

    EXPECT_EQ(app.provider->calls(), 1u);
    EXPECT_EQ(last_user_text(*app.provider), std::string(kPreamble) + "what now?");
    auto injected = app.system_messages("web");
    EXPECT_EQ(injected, (std::vector<std::string>{"[Response from @scout (Scout Bot)]\nDone."}));
    auto agents = app.state.agents().active->agents.read();
    EXPECT_FALSE(agents->contains("nobody"));
}

TEST(MentionDelegation, ALoadedAgentIsNotReEnabledAndAnEmptyChannelHasNoSuffix) {
    MentionApp app(false);
    app.add_agent("scout", "Scout Bot", false);
    {
        auto agents = app.state.agents().active->agents.write();
        (*agents)["scout"] = agent::ActiveAgent{"scout", "Scout Bot", "", std::nullopt, std::nullopt};
    }
    ASSERT_TRUE(app.sessions->get_or_create("agent:lead", ""));
    app.provider->push(agent::test::Script::text({"on it"}));

    delegate_mentions({"scout"}, app.state.run_starter(), "go", "u1", "", "lead");

    auto row = db::get_agent(*app.store, "scout");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->is_enabled, 0);
    auto delegate = app.messages_of("agent:scout");
    ASSERT_FALSE(delegate.empty());
    EXPECT_EQ(delegate.back().content, "on it");
    EXPECT_EQ(app.system_messages("agent:lead"), (std::vector<std::string>{"[Response from @scout (Scout Bot)]\non it"}));
}

TEST(MentionDelegation, AnAgentDeletedDuringItsRunIsNamedByItsId) {
    MentionApp app(false);
    app.add_agent("scout", "Scout Bot", true);
    ASSERT_TRUE(app.sessions->get_or_create("agent:lead:web", ""));
    auto answer = agent::test::Script::text({"Done."});
    answer.while_answering = [&app] { app.sql("DELETE FROM agents WHERE id = 'scout'"); };
    app.provider->push(std::move(answer));

    delegate_mentions({"scout"}, app.state.run_starter(), "go", "", "web", "lead");

    EXPECT_EQ(app.system_messages("agent:lead:web"), (std::vector<std::string>{"[Response from @scout (scout)]\nDone."}));
}

TEST(MentionDelegation, NoPrimarySessionMeansNothingIsInjected) {
    MentionApp app(false);
    app.add_agent("scout", "Scout Bot", true);
    app.provider->push(agent::test::Script::text({"reply"}));
    delegate_mentions({"scout"}, app.state.run_starter(), "go", "", "web", "lead");
    // The delegate answered in its own session; the missing primary session
    // was not created for the reply.
    auto delegate = app.messages_of("agent:scout:web");
    ASSERT_FALSE(delegate.empty());
    EXPECT_EQ(delegate.back().content, "reply");
    EXPECT_FALSE(app.sessions->session_id_for_key("agent:lead:web"));
}

}  // namespace
}  // namespace orvo::server::test
