// Cloud messages delivered by a test transport through the comm manager's
// handler (real runner over a migrated SQLite file, a scripted model, the
// application's lane): echoes, other topics, slash commands, direct
// messages, channel guards and dispatch, approvals answered from the
// conversation and account notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "comm/comm_plugin_manager.h"
#include "core/oneshot.h"
#include "db/agent_queries.h"
#include "db/chat_queries.h"
#include "db/provider_queries.h"
#include "secrets/credential.h"
#include "secrets/credential_cipher.h"
#include "server/channels/comm_reply.h"
#include "server/inbound/comm_intake.h"
#include "server/inbound/comm_slash_commands.h"
#include "server/inbound/inbound_services.h"
#include "server/inbound/inbound_state.h"
#include "server/inbound/pending_answers.h"
#include "server/state_parts.h"
#include "socket_app_fixture.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/fake_http_server.h"
#include "support/fake_provider.h"
#include "support/frame_schema.h"
#include "support/recording_comm_plugin.h"
#include "support/temp_dir.h"
#include "tools/events.h"

namespace orvo::server::test {
namespace {

using agent::test::Script;
using nlohmann::json;
using orvo::test::eventually;

// Hand-made cloud messages go into the comm handler, and the effects are read back from the hub,
// the tool bus, the recording transport and the scripted model. InboundApp wires these parts
// together, and ChannelApp and SpaceApp add agents to it. Tests that call handle() run intake on
// their own thread, so they can assert at once that nothing happened; those that call deliver() go
// through the registered handler and poll for the result. Model calls belong to a run that may
// outlast intake, so they are polled for as well. Replies are scripted before the message that
// needs them.
constexpr const char* kBotId = "0b0b0b0b-1111-2222-3333-444444444444";

// SocketApp is built first, so the member initializers below can already use `state`. The
// constructor body then fills in the parts intake needs, and registers the handler last.
struct InboundApp : SocketApp {
    InboundApp() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        // The bot id is read from this directory, so both the variable and the file are set up
        // before any message is handled. It makes kBotId the id that counts as this bot in echoes,
        // mentions and cloud requests.
        env.set("ORVO_HOME", home.path().string());
        std::ofstream(home.path() / "bot_id") << kBotId;
        state.providers()->replace({provider});
        state.comm_plugins() = std::make_shared<comm::CommPluginManager>();
        state.comm_plugins()->register_plugin(plugin);
        EXPECT_TRUE(state.comm_plugins()->set_active("test-transport"));
        plugin->set_connected(true);
        state.channel_providers() = std::make_shared<ChannelProviderRegistry>();
        state.comm_pending_approvals() = std::make_shared<PendingRequests>();
        state.comm_pending_asks() = std::make_shared<PendingRequests>();
        state.inbound() = std::make_shared<InboundState>();
        state.agents().active = std::make_shared<agent::ActiveAgents>();
        // The two ends of the bus are split: the sender goes into the state for intake to publish
        // on, and the receiver stays with the test, which reads it in bus_events().
        auto [tx, rx] = tools::tool_event_bus();
        state.tool_events() = std::make_shared<tools::ToolEventSender>(std::move(tx));
        bus = std::make_unique<tools::ToolEventReceiver>(std::move(rx));
        // Stays last: the services are gathered from the state at this point, so the parts
        // assigned above have to be in place already.
        register_inbound_handler(state.inbound_services());
    }
    // A destructor body runs before the members are destroyed, so the provider, the plugin and the
    // temporary home still exist while the last runs finish.
    ~InboundApp() {
        // The handler's tasks hold copies of the services: let them end first.
        eventually([&] { return state.run_registry()->list_active_runs().empty(); });
    }

    // Through the transport's handler, as the gateway would deliver it.
    void deliver(comm::CommMessage m) {
        auto handler = plugin->handler();
        // A failed ASSERT only leaves deliver(), not the calling test, which then goes on and
        // fails at its own wait.
        ASSERT_TRUE(handler);
        (*handler)(std::move(m));
    }
    // On this thread, to the end: what it did is done when this returns.
    void handle(comm::CommMessage m) { handle_comm_message(services(), std::move(m)); }
    // Gathered anew on each call, so handle() sees a state part that a test has replaced after
    // construction, such as personal_kinn_id.
    InboundServices services() { return state.inbound_services(); }

    // Drains the receiver into `seen` and filters that history, so asking for one type loses no
    // frame of another. Counts are therefore cumulative: after one comm_message and then a second,
    // the result has two entries, not one. Each frame is checked against its schema once, when it
    // is drained.
    std::vector<HubEventPtr> hub_events(std::string_view type) {
        std::vector<HubEventPtr> got;
        hub_rx.try_take(got, 10000);
        for (const auto& e : got)
            EXPECT_EQ(orvo::test::frame_issues(e->type, json(e->data)), "") << e->type << " " << json(e->data).dump();
        seen.insert(seen.end(), got.begin(), got.end());
        std::vector<HubEventPtr> out;
        for (const auto& e : seen)
            if (e->type == type) out.push_back(e);
        return out;
    }
    // Cumulative like hub_events(): the receiver is emptied into bus_seen and the whole history is
    // returned, so a test may call this repeatedly inside a wait.
    std::vector<tools::ToolEvent> bus_events() {
        while (auto e = bus->try_recv()) bus_seen.push_back(std::move(*e));
        return bus_seen;
    }
    std::vector<comm::CommMessage> sent_to(const std::string& conv) {
        std::vector<comm::CommMessage> out;
        for (auto& m : plugin->sent())
            if (m.conversation_id == conv) out.push_back(m);
        return out;
    }
    // Despite the name, this joins the messages of every role from every request as "role:content"
    // lines, so a search has to include the "user:" prefix where the role matters.
    std::string user_prompts() {
        std::string all;
        for (const auto& r : provider->requests())
            for (const auto& m : r.messages) all += m.role + ":" + m.content + "\n";
        return all;
    }
    // The row has to exist before the two updates can set its cloud id and exposure. `id` is the
    // local id that appears in session keys, while `kinn_id` is what a mention carries: "<@a1>"
    // names the agent whose kinn_id is "a1".
    void add_agent(const std::string& id, const std::string& name, const std::string& kinn_id, bool exposed) {
        ASSERT_TRUE(db::create_agent(*store, id, std::nullopt, name, "", "", "", std::nullopt, std::nullopt));
        ASSERT_TRUE(db::set_agent_kinn_agent_id(*store, id, kinn_id));
        ASSERT_TRUE(db::set_agent_kinn_exposed(*store, id, exposed));
    }

    // Members are destroyed in reverse order, so the environment guard declared next ends before
    // the directory its variable points to.
    orvo::test::TempDir home;
    orvo::test::EnvGuard env;
    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
    std::shared_ptr<orvo::test::RecordingCommPlugin> plugin = std::make_shared<orvo::test::RecordingCommPlugin>();
    // Subscribed during member initialization, before the constructor body runs, so whatever is
    // published from there on reaches this receiver.
    HubReceiver hub_rx = state.hub()->subscribe();
    std::vector<HubEventPtr> seen;
    std::unique_ptr<tools::ToolEventReceiver> bus;
    std::vector<tools::ToolEvent> bus_seen;
};

comm::CommMessage message(std::string topic, std::string conv, std::string content, std::string from = "user-1") {
    comm::CommMessage m;
    // Has to come before `content` is moved from below. Two messages with the same text get the
    // same id.
    m.id = "m-" + content;
    m.from = std::move(from);
    m.to = "bot";
    m.topic = std::move(topic);
    m.conversation_id = std::move(conv);
    m.content = std::move(content);
    return m;
}

TEST(CommIntake, EchoesOfThisBotAndOfPeopleStartNothing) {
    InboundApp app;
    auto self = message("dm", "c1", "hello", kBotId);
    app.handle(self);
    auto injected = message("dm", "c1", "hello");
    // The sender here is an ordinary user, so only this flag can be what stops the message; the
    // first message is stopped by its sender id alone.
    injected.human_injected = true;
    app.handle(injected);
    EXPECT_TRUE(app.state.run_registry()->list_active_runs().empty());
    EXPECT_TRUE(app.hub_events("chat_created").empty());
    EXPECT_TRUE(app.plugin->sent().empty());
}

TEST(CommIntake, AnOtherTopicIsPublishedOnceOnTheBusAndToTheClients) {
    InboundApp app;
    app.deliver(message("foo", "c1", "ping"));
    // Waits for both outputs, since they need not appear together. Draining inside the condition
    // is harmless because both helpers keep what they have read.
    ASSERT_TRUE(eventually([&] { return !app.hub_events("comm_message").empty() && !app.bus_events().empty(); }));
    const auto events = app.hub_events("comm_message");
    ASSERT_EQ(events.size(), 1u);
    // Whole objects are compared, so an extra field would fail the test. The hub frame carries
    // `to` and the bus payload below does not, and the conversation id "c1" is in neither.
    EXPECT_EQ(json(events[0]->data),
              (json{{"content", "ping"}, {"from", "user-1"}, {"to", "bot"}, {"topic", "foo"}, {"type", "message"}}));
    const auto bus = app.bus_events();
    ASSERT_EQ(bus.size(), 1u);
    EXPECT_EQ(bus[0].source, "orvoai.foo");
    EXPECT_EQ(bus[0].origin, "orvoai");
    EXPECT_EQ(json(bus[0].payload), (json{{"content", "ping"}, {"from", "user-1"}, {"topic", "foo"}}));
    EXPECT_TRUE(app.state.run_registry()->list_active_runs().empty());
    // Topics match exactly: "DM" is no direct message.
    app.handle(message("DM", "c1", "hi"));
    // Two because the history still holds the "foo" frame; the "DM" message added the second one.
    EXPECT_EQ(app.hub_events("comm_message").size(), 2u);
    EXPECT_TRUE(app.hub_events("chat_created").empty());
}

TEST(CommIntake, SlashCommandsOfADirectMessageAreAnsweredInItsConversation) {
    struct Case {
        std::string text;
        std::string reply;
    };
    // The first text shows that surrounding blanks and letter case do not matter. The status reply
    // names the session key, built from the topic and the conversation id: "dm" and "c1" give
    // "orvoai:dm:c1".
    const std::vector<Case> cases = {
        {"  /HELP  ", std::string(kCommSlashHelp)},
        {"/status", "Session: orvoai:dm:c1\nMessages in context: 0"},
        {"/stop", "Nothing is running right now."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new application for each case, so the single reply counted below belongs to this
        // command and no earlier session affects the status text.
        InboundApp app;
        app.deliver(message("dm", "c1", c.text));
        ASSERT_TRUE(eventually([&] { return !app.sent_to("c1").empty(); }));
        const auto sent = app.sent_to("c1");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].topic, "dm");
        EXPECT_EQ(sent[0].msg_type, comm::CommMessageType::Message);
        EXPECT_TRUE(sent[0].metadata.empty());
        EXPECT_EQ(sent[0].content, c.reply);
        // Commands are answered by intake itself; no script was pushed, and the model must not be
        // called.
        EXPECT_EQ(app.provider->calls(), 0u);
    }
}

TEST(CommIntake, ADirectMessageRunsOnItsSessionAndAnswersTheConversation) {
    InboundApp app;
    app.provider->push(Script::text({"model says hi"}));
    // The body is JSON, and its `text` field becomes the prompt. Although that text starts with a
    // slash, it goes to the model as "user:/model x" instead of being answered as a command, while
    // the bus event checked at the end keeps the raw JSON.
    app.deliver(message("dm", "c1", R"({"text":"/model x"})"));
    ASSERT_TRUE(eventually([&] {
        // Searches all messages sent to the conversation instead of only the first, so the test
        // does not depend on what else the run sends there.
        for (const auto& m : app.sent_to("c1"))
            if (m.content == "model says hi" && m.msg_type == comm::CommMessageType::Message) return true;
        return false;
    }));
    EXPECT_NE(app.user_prompts().find("user:/model x"), std::string::npos) << app.user_prompts();
    const auto created = app.hub_events("chat_created");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(json(created[0]->data).at("session_id"), "orvoai:dm:c1");
    EXPECT_EQ(json(created[0]->data).at("channel"), "orvoai");
    ASSERT_TRUE(eventually([&] { return !app.bus_events().empty(); }));
    EXPECT_EQ(app.bus_events()[0].source, "orvoai.dm");
    EXPECT_EQ(json(app.bus_events()[0].payload),
              (json{{"content", R"({"text":"/model x"})"}, {"conversation_id", "c1"}, {"from", "user-1"}}));
}

// Both topics need a conversation id to build a session key. Without one the message is dropped
// before the bus as well, unlike a message on an unknown topic, which is published.
TEST(CommIntake, AConversationMessageWithoutAConversationIdIsDropped) {
    InboundApp app;
    app.handle(message("dm", "", "hello"));
    app.handle(message("channel", "", "hello <@a1>"));
    EXPECT_TRUE(app.hub_events("chat_created").empty());
    EXPECT_TRUE(app.bus_events().empty());
}

// The approval prompt a run posted waits for the sender that started the run.
TEST(CommIntake, AnApprovalPromptIsAnsweredOnlyByItsRequester) {
    struct Case {
        std::string from;
        std::map<std::string, std::string> metadata;
        std::string text;
        std::optional<std::string> decision;  // none: left waiting
    };
    // Case and surrounding blanks are ignored in an answer. "ok" is not taken as consent: from the
    // requester it denies the request. The last row has the right sender id but is marked as
    // coming from an agent, so it does not count as an answer.
    const std::vector<Case> cases = {
        {"user-1", {}, " Approve ALWAYS ", "always"},
        {"user-1", {}, "yes", "once"},
        {"user-1", {}, "ok", "deny"},
        {"user-2", {}, "approve", std::nullopt},
        {"user-1", {{"senderKind", "agent"}}, "approve", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " from " + c.from);
        InboundApp app;
        const std::string key = "orvoai:dm:c1";
        // Three records have to agree for an answer to get through: the open approval, the
        // conversation's entry that links the session key to its request id and requester, and the
        // session's current requester. The key must equal the one intake derives from topic "dm"
        // and conversation "c1".
        auto ticket = app.state.pending_approvals()->open("run-1", key);
        app.state.comm_pending_approvals()->put(key, {ticket.request_id(), "user-1"});
        app.state.inbound()->requesters.set(key, "user-1");
        // Used only in the rows without a decision, where the message goes on to start a run that
        // needs a model reply.
        app.provider->push(Script::text({"fine"}));
        auto m = message("dm", "c1", c.text, c.from);
        m.metadata = c.metadata;
        app.handle(m);
        if (c.decision) {
            // Nobody cancels this token, so a cancellation cannot be what ends the wait.
            core::CancellationToken cancel;
            EXPECT_EQ(ticket.wait(cancel), *c.decision);
            EXPECT_TRUE(app.hub_events("chat_created").empty());
        } else {
            // The request is still open and a chat was created: the text was treated as an
            // ordinary message and did not settle the approval.
            EXPECT_TRUE(app.state.pending_approvals()->find(ticket.request_id()));
            EXPECT_EQ(app.hub_events("chat_created").size(), 1u);
        }
    }
}

// A question a run posted to the conversation: its requester's next message
// is the answer, and no run starts; anyone else's goes on as a message.
TEST(CommIntake, TheRequesterOfAPostedQuestionAnswersIt) {
    for (const std::string from : {"user-1", "user-2"}) {
        SCOPED_TRACE(from);
        InboundApp app;
        const std::string key = "orvoai:dm:c1";
        auto [tx, rx] = core::oneshot<std::string>();
        {
            // The lock is limited to this block because handle() runs on the same thread and has
            // to reach the same map to find the sender; holding it across that call would block
            // the test.
            std::lock_guard lk(app.state.pending_answers()->mu);
            app.state.pending_answers()->value.insert_or_assign("ask-1", std::move(tx));
        }
        // Links the conversation to the question: intake looks up the session key here, compares
        // the requester, and uses "ask-1" to find the waiting sender in pending_answers.
        app.state.comm_pending_asks()->put(key, {"ask-1", "user-1"});
        app.provider->push(Script::text({"fine"}));
        app.handle(message("dm", "c1", "Yes", from));
        if (from == "user-1") {
            auto answer = rx.recv_for(std::chrono::seconds(20));
            ASSERT_TRUE(answer);
            // The answer is passed on as written, capital letter included.
            EXPECT_EQ(*answer, "Yes");
            EXPECT_TRUE(app.hub_events("chat_created").empty());
        } else {
            ASSERT_TRUE(eventually([&] { return app.hub_events("chat_created").size() == 1u; }));
            std::lock_guard lk(app.state.pending_answers()->mu);
            // The sender is still parked under its id, so the question stays open for user-1 after
            // somebody else has written.
            EXPECT_TRUE(app.state.pending_answers()->value.contains("ask-1"));
        }
    }
}

// Five exposed agents, one more than the four runs a single message may start, and one that is not
// exposed. Cloud ids "a1" to "a5" map to local ids "agent-1" to "agent-5", and "a9" maps to
// "hidden".
struct ChannelApp : InboundApp {
    ChannelApp() {
        for (int i = 1; i <= 5; ++i) {
            const std::string n = std::to_string(i);
            add_agent("agent-" + n, "Agent " + n, "a" + n, true);
        }
        add_agent("hidden", "Hidden", "a9", false);
    }
    std::vector<std::string> created_sessions() {
        std::vector<std::string> out;
        for (const auto& e : hub_events("chat_created")) out.push_back(json(e->data).at("session_id"));
        // Sorted so that the comparisons do not depend on the order in which sessions were
        // created.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The sender kind marks the message as an agent's. The depth travels as text in the metadata, and
// without a value the key is left out altogether.
comm::CommMessage from_agent(std::string text, std::optional<std::string> depth) {
    auto m = message("channel", "k1", std::move(text), "other-bot-agent");
    m.metadata["senderKind"] = "agent";
    if (depth) m.metadata["handoffDepth"] = *depth;
    return m;
}

// The limit is inclusive: depth 3 starts nothing and its line stays in the channel's buffer, while
// depth 2 starts a run. The buffer count goes from 1 to 0 because that run takes the waiting lines
// with it.
TEST(CommIntake, AgentHandOffsDeeperThanTwoAreOnlyBuffered) {
    ChannelApp app;
    app.handle(from_agent("<@a1> over to you", "3"));
    EXPECT_TRUE(app.created_sessions().empty());
    EXPECT_EQ(app.state.inbound()->channels.buffered("k1"), 1u);

    app.provider->push(Script::text({"on it"}));
    app.handle(from_agent("<@a1> now you", "2"));
    EXPECT_EQ(app.created_sessions(), (std::vector<std::string>{"orvoai:channel:k1:agent-1"}));
    EXPECT_EQ(app.state.inbound()->channels.buffered("k1"), 0u);
    auto chat = db::get_chat(*app.store, "orvoai:channel:k1:agent-1");
    ASSERT_TRUE(chat && *chat);
    EXPECT_EQ((*chat)->title, "Kinn channel (Agent 1)");
    // The model is called by the run, which may still be under way when handle() returns, so the
    // prompt can be read only after this wait.
    ASSERT_TRUE(eventually([&] { return app.provider->calls() == 1u; }));
    // Both buffered lines reach the model, labelled, mentions by name.
    EXPECT_NE(app.user_prompts().find("other-bo: @Agent 1 over to you\nother-bo: @Agent 1 now you\n"),
              std::string::npos)
        << app.user_prompts();
}

TEST(CommIntake, FiveMentionedAgentsGiveFourRunsEachToldWhoElseAnswers) {
    ChannelApp app;
    // One reply for each of the four runs expected; the fifth mentioned agent gets no run.
    for (int i = 0; i < 4; ++i) app.provider->push(Script::text({"mine"}));
    app.handle(message("channel", "k1", "<@a1> <@a2> <@a3> <@a4> <@a5> introduce yourselves"));
    EXPECT_EQ(app.created_sessions(),
              (std::vector<std::string>{"orvoai:channel:k1:agent-1", "orvoai:channel:k1:agent-2",
                                        "orvoai:channel:k1:agent-3", "orvoai:channel:k1:agent-4"}));
    ASSERT_TRUE(eventually([&] { return app.provider->calls() == 4u; }));
    const std::string all = app.user_prompts();
    for (int i = 1; i <= 4; ++i) {
        // The runs may reach the model in any order, so each note is looked for in the joined
        // prompts and not in a particular request.
        const std::string note = "You are \"Agent " + std::to_string(i) +
                                 "\". This message was sent to several agents at once (Agent 1, Agent 2, Agent 3, "
                                 "Agent 4)";
        EXPECT_NE(all.find(note), std::string::npos) << all;
    }
    // The list of answering agents holds only those that got a run, so it ends at Agent 4 although
    // Agent 5 was mentioned too.
    EXPECT_EQ(all.find("Agent 4, Agent 5"), std::string::npos);
}

TEST(CommIntake, AMentionOfAnAgentNotExposedIsOnlyBuffered) {
    ChannelApp app;
    app.handle(message("channel", "k1", "<@a9> hello"));
    EXPECT_TRUE(app.created_sessions().empty());
    // The agent exists but may not be reached from the cloud, so no session is created; the
    // message is still published on the bus.
    ASSERT_EQ(app.bus_events().size(), 1u);
    EXPECT_EQ(app.bus_events()[0].source, "orvoai.channel");
}

TEST(CommIntake, ATokenRefreshTheCloudAcceptsIsStoredSealedAndChangesThePlan) {
    for (bool accepted : {true, false}) {
        SCOPED_TRACE(accepted);
        // Static, so the encryptor is set up once although the loop body runs twice. It has to be
        // ready before the profile below is created, since stored keys are sealed with it.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("comm-intake-test-key"));
        (void)keyed;
        InboundApp app;
        orvo::test::FakeHttpServer cloud;
        // The cloud's status decides the case: 200 with an empty list accepts the token, 401
        // refuses it.
        cloud.enqueue(orvo::test::ScriptedResponse::text(accepted ? 200 : 401, "[]", "application/json"));
        ASSERT_TRUE(db::create_auth_profile(*app.store, {.id = "p1", .name = "OrvoAI", .provider = "orvoai",
                                                         .api_key = "old-token"}));
        app.state.config().OrvoAI.ApiURL = "http://127.0.0.1:" + std::to_string(cloud.port());
        app.handle(message("account", "", R"({"type":"tokenRefresh","token":"new-token"})", "anyone"));
        ASSERT_EQ(cloud.requests().size(), 1u);
        EXPECT_EQ(cloud.requests()[0].target, std::string("/api/v1/bots/") + kBotId + "/kinns");
        // The new token is tried on the cloud before it replaces the old one, so a refused token
        // leaves the stored profile as it was.
        EXPECT_EQ(cloud.requests()[0].headers.get("authorization").value_or(std::string_view{}), "Bearer new-token");
        auto profile = db::get_auth_profile(*app.store, "p1");
        ASSERT_TRUE(profile && *profile);
        EXPECT_EQ((*profile)->api_key, accepted ? "new-token" : "old-token");
        const auto plan = app.hub_events("plan_changed");
        if (accepted) {
            ASSERT_EQ(plan.size(), 1u);
            // An accepted token whose list is empty gives the plan "free", which is both announced
            // to the clients and kept in the inbound state.
            EXPECT_EQ(json(plan[0]->data), (json{{"plan", "free"}}));
            EXPECT_EQ(app.state.inbound()->plan(), "free");
            auto conn = db::get_conn(*app.store);
            ASSERT_TRUE(conn);
            // Reads the column directly, because get_auth_profile() returns the key already
            // opened. The plain token must not appear in what is stored.
            auto raw = (*conn)->query_one("SELECT api_key FROM auth_profiles WHERE id = 'p1'", {},
                                          [](const db::Row& r) -> db::DbResult<std::string> { return r.get_string(0); });
            ASSERT_TRUE(raw);
            EXPECT_EQ(raw->find("new-token"), std::string::npos);
        } else {
            EXPECT_TRUE(plan.empty());
        }
    }
}

}  // namespace
}  // namespace orvo::server::test

namespace orvo::server::test {
namespace {

TEST(CommIntakeSocket, APluginDeliveredMessageReachesTheInterfaceOnce) {
    InboundApp app;
    app.serve();
    // The client connects before the message is delivered, since the frame goes to the clients
    // connected at that time.
    auto c = app.client();
    app.deliver(message("news", "c9", "flash"));
    const auto frames = frames_until(*c, [](const json& f) { return is_type(f, "comm_message"); });
    ASSERT_FALSE(frames.empty());
    // The last frame is the one that ended the wait. On the socket, the event's data is wrapped in
    // an object that also names its type.
    EXPECT_EQ(frames.back(), (json{{"type", "comm_message"},
                                   {"data",
                                    {{"content", "flash"},
                                     {"from", "user-1"},
                                     {"to", "bot"},
                                     {"topic", "news"},
                                     {"type", "message"}}}}));
    EXPECT_EQ(app.hub_events("comm_message").size(), 1u);
}

// "Research Lead" is what the slug "research-lead" resolves to. The agent is needed twice: as a
// database row with its cloud id, and among the active agents, where slugs are looked up. One
// model reply is scripted, enough for the single run each of these tests starts.
struct SpaceApp : InboundApp {
    SpaceApp() {
        add_agent("agent-7", "Research Lead", "77", true);
        state.agents().active->agents.write()->emplace("agent-7", agent::ActiveAgent{.id = "agent-7", .name = "Research Lead"});
        provider->push(Script::text({"ok"}));
    }
    void personal_kinn(std::optional<std::string> id) { *state.personal_kinn_id()->write() = std::move(id); }
    // Gives a session id only when exactly one chat was created, so a comparison with it also
    // fails if a message opened two.
    std::string created_session() {
        const auto created = hub_events("chat_created");
        return created.size() == 1 ? std::string(json(created[0]->data).at("session_id")) : std::string("(none)");
    }
};

comm::CommMessage space_message(std::string slug, std::string text) {
    auto m = message("agent_space", "s1", std::move(text));
    m.metadata["agent_slug"] = std::move(slug);
    return m;
}

TEST(CommIntakeSpaces, AnotherKinnsSpaceGetsASessionOfItsOwn) {
    SpaceApp app;
    // Holds an empty optional: the personal Kinn is not known, so no space can count as the
    // personal one.
    app.state.personal_kinn_id() = std::make_shared<core::RwLock<std::optional<std::string>>>();
    app.plugin->set_kinn_id("s1", "kinn-other");
    app.handle(space_message("research-lead", "hello"));
    EXPECT_EQ(app.created_session(), "orvoai:agent_space:research-lead:s1");
    auto chat = db::get_chat(*app.store, "orvoai:agent_space:research-lead:s1");
    ASSERT_TRUE(chat && *chat);
    EXPECT_EQ((*chat)->title, "Agent: Research Lead");
    // This event belongs to the personal space, where a cloud message joins a desktop session;
    // here the conversation has a session key of its own, made from the slug and the conversation
    // id.
    EXPECT_TRUE(app.hub_events("chat_inbound").empty());
    ASSERT_TRUE(eventually([&] { return !app.bus_events().empty(); }));
    EXPECT_EQ(app.bus_events()[0].source, "orvoai.agent_space.research-lead");
    EXPECT_EQ(json(app.bus_events()[0].payload).at("agent_slug"), "research-lead");
}

// An unknown id on either side is not a match: the space is personal only when both ids are
// present and equal. The slug "bot_mine" is a bot handle, so the personal case lands in the
// primary agent's session "web" with an empty agentId, while the others get a key with the slug
// and "s1".
TEST(CommIntakeSpaces, OnlyAKnownEqualPersonalKinnMakesThePersonalSpace) {
    struct Case {
        std::optional<std::string> space;
        std::optional<std::string> personal;
        bool personal_space;
    };
    for (const Case& c : std::vector<Case>{{"k-me", "k-me", true},
                                           {"k-me", std::nullopt, false},
                                           {std::nullopt, "k-me", false},
                                           {"k-other", "k-me", false}}) {
        SCOPED_TRACE(c.space.value_or("-") + "/" + c.personal.value_or("-"));
        SpaceApp app;
        app.state.personal_kinn_id() = std::make_shared<core::RwLock<std::optional<std::string>>>(c.personal);
        if (c.space) app.plugin->set_kinn_id("s1", *c.space);
        app.handle(space_message("bot_mine", "hi there"));
        if (c.personal_space) {
            EXPECT_EQ(app.created_session(), "web");
            const auto inbound = app.hub_events("chat_inbound");
            ASSERT_EQ(inbound.size(), 1u);
            EXPECT_EQ(json(inbound[0]->data),
                      (json{{"agentId", ""}, {"content", "hi there"}, {"session_id", "web"}, {"source", "orvoai"}}));
        } else {
            EXPECT_EQ(app.created_session(), "orvoai:agent_space:bot_mine:s1");
            EXPECT_TRUE(app.hub_events("chat_inbound").empty());
        }
    }
}

TEST(CommIntakeSpaces, ADirectMessageOfAnAgentSpaceIsRerouted) {
    SpaceApp app;
    app.state.personal_kinn_id() = std::make_shared<core::RwLock<std::optional<std::string>>>("k-me");
    // The message itself carries no slug. The transport knows both the Kinn and the agent of
    // conversation "c1", and that is enough to treat a direct message as one from the agent's
    // space.
    app.plugin->set_kinn_id("c1", "k-me");
    app.plugin->set_agent_slug("c1", "research-lead");
    app.handle(message("dm", "c1", "hello"));
    // The personal space: the agent's desktop session, remembered for later messages.
    EXPECT_EQ(app.created_session(), "agent:agent-7:web");
    EXPECT_EQ(app.hub_events("chat_inbound").size(), 1u);
    auto stored = db::get_agent_id_by_kinn_conv_id(*app.store, "c1");
    // The outer value tells whether the query worked, the inner one whether a row was found. For
    // the other Kinn further down, the query succeeds and finds nothing.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, "agent-7");

    // Another Kinn's space is not remembered.
    SpaceApp other;
    other.state.personal_kinn_id() = std::make_shared<core::RwLock<std::optional<std::string>>>("k-me");
    other.plugin->set_kinn_id("c1", "k-other");
    other.plugin->set_agent_slug("c1", "research-lead");
    other.handle(message("dm", "c1", "hello"));
    EXPECT_EQ(other.created_session(), "orvoai:agent_space:research-lead:c1");
    auto none = db::get_agent_id_by_kinn_conv_id(*other.store, "c1");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(CommIntakeSpaces, AWidgetMessageGoesToTheFirstExposedAgentItMentions) {
    SpaceApp app;
    app.add_agent("hidden", "Hidden", "99", false);
    // Agent "99" is mentioned first but is not exposed, so it is passed over and "77" answers. The
    // app name from the context is used twice: in the chat title and in a line of the prompt.
    app.handle(message("embed", "e1", R"({"text":"<@99> <@77> help","context":{"app":"Tracker"}})"));
    const auto created = app.hub_events("chat_created");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(json(created[0]->data).at("session_id"), "orvoai:embed:e1");
    EXPECT_EQ(json(created[0]->data).at("agentId"), "agent-7");
    auto chat = db::get_chat(*app.store, "orvoai:embed:e1");
    ASSERT_TRUE(chat && *chat);
    EXPECT_EQ((*chat)->title, "Embed: Tracker");
    ASSERT_TRUE(eventually([&] { return app.provider->calls() == 1u; }));
    EXPECT_NE(app.user_prompts().find("The user is chatting from inside Tracker."), std::string::npos);

    // This bot's own id first: the primary agent answers.
    SpaceApp own;
    // Plain text works here as well as JSON. The bot's own id is a valid target and comes first,
    // so it wins over the exposed agent after it; the empty agentId stands for the primary agent.
    own.handle(message("embed", "e2", std::string("<@") + kBotId + "> <@77> hi"));
    ASSERT_EQ(own.hub_events("chat_created").size(), 1u);
    EXPECT_EQ(json(own.hub_events("chat_created")[0]->data).at("agentId"), "");
}

}  // namespace
}  // namespace orvo::server::test

namespace orvo::server::test {
namespace {

// A notice alone has no effect: the tool must also be on the list the cloud serves. "@acme/other"
// is not listed and gives no event, while "@acme/listed" gives one.
TEST(CommIntakeNotices, ARevocationActsOnlyForAToolTheCloudRevoked) {
    InboundApp app;
    orvo::test::FakeCloudServer cloud("token");
    cloud.set_revocations({"@acme/listed"});
    app.state.config().OrvoAI.ApiURL = cloud.base_url();
    app.handle(message("installs", "", R"({"type":"tool_revoked","tool_id":"@acme/other","payload":null})"));
    EXPECT_TRUE(app.hub_events("tool_event").empty());
    app.handle(message("installs", "", R"({"type":"tool_revoked","tool_id":"@acme/listed","payload":null})"));
    ASSERT_EQ(app.hub_events("tool_event").size(), 1u);
    EXPECT_EQ(json(app.hub_events("tool_event")[0]->data), (json{{"status", "ok"}}));
    // Plain text on the topic is no install event: it is published like any other topic.
    app.handle(message("installs", "", "hello"));
    EXPECT_EQ(app.hub_events("comm_message").size(), 1u);
    // This single event covers all three messages: the two revocation notices were handled without
    // being published on the bus, and only the plain text got there.
    ASSERT_EQ(app.bus_events().size(), 1u);
    EXPECT_EQ(app.bus_events()[0].source, "orvoai.installs");
}

}  // namespace
}  // namespace orvo::server::test
