// The chat phase of reconciliation and the title push, against a real
// database, the fake cloud on a loopback port and a recording transport
// (and once the real gateway plugin with the scripted gateway).
#include "comm/kinn/chat_mirror.h"
#include "comm/kinn/chat_title_push.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/comm_plugin_manager.h"
#include "comm/gateway/orvoai_plugin.h"
#include "db/agent_queries.h"
#include "db/chat_queries.h"
#include "db/provider_queries.h"
#include "secrets/credential.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/fake_gateway.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/recording_comm_plugin.h"
#include "support/temp_dir.h"

namespace orvo::comm {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

constexpr const char* kToken = "tok-R";
constexpr const char* kBot = "0f0e0d0c-0b0a-4908-8706-050403020100";
// The path holds the agent's id on the Kinn side, R1, and not the local id a1.
const std::string kSync = "/api/v1/agents/R1/chats/sync";

// One item of the cloud's answer. The extra fields are merged over the two fixed ones, so
// result("c1", {{"created", true}}) has chatId c1, conversationId cv-c1 and created.
nlohmann::json result(const std::string& chat, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json r{{"chatId", chat}, {"conversationId", "cv-" + chat}};
    r.update(extra);
    return r;
}

// The chats live in a real database, the sync goes to the fake cloud and the mirrored turns go to
// the recording transport. A test scripts the cloud's answer, calls run and then inspects all
// three.
struct ChatWorld {
    ChatWorld() {
        test::copy_migrated_db(dir / "orvo.db");
        store = *db::open_store((dir / "orvo.db").string());
        client = std::make_shared<CloudClient>(cloud.base_url(), kToken, kBot, nullptr);
        EXPECT_TRUE(db::create_agent(*store, "a1", std::nullopt, "Sales Desk", "", "", "{}", std::nullopt, std::nullopt));
        // The transport is registered before it is made active by name, and reports itself
        // connected before anything is sent.
        comm->register_plugin(transport);
        EXPECT_TRUE(comm->set_active(transport->name()));
        transport->set_connected(true);
    }
    void chat(const std::string& id, const std::string& session) {
        ASSERT_TRUE(db::create_chat(*store, id, session, "Title " + id, std::nullopt));
    }
    void turn(const std::string& chat_id, const std::string& role, const std::string& content) {
        // The counter runs over all chats, so message ids stay unique within the database.
        ASSERT_TRUE(db::create_chat_message(*store, "m" + std::to_string(++messages), chat_id, role, content, std::nullopt));
    }
    void answer(const std::vector<nlohmann::json>& chats, int status = 200) {
        cloud.script("PUT", kSync, ScriptedResponse::text(status, nlohmann::json{{"chats", chats}}.dump(), "application/json"));
    }
    // The same marks go into every run of one test, which is how a later run knows which chats
    // were already mirrored.
    ChatMirrorParts parts() { return {store, comm, marks, kMirrorGap}; }
    void run(const std::vector<std::pair<std::string, std::string>>& pairs = {{"a1", "R1"}}) {
        sync_reconciled_chats(*client, parts(), pairs);
    }
    std::vector<test::RecordedRequest> syncs() const {
        std::vector<test::RecordedRequest> out;
        for (auto& r : cloud.requests())
            if (r.target.ends_with("/chats/sync")) out.push_back(r);
        return out;
    }
    // A failed query and a missing row both read as false.
    bool chat_exists(const std::string& id) { return db::get_chat(*store, id).value_or(std::nullopt).has_value(); }

    test::TempDir dir;
    std::shared_ptr<db::Store> store;
    test::FakeCloudServer cloud{kToken};
    std::shared_ptr<CloudClient> client;
    std::shared_ptr<test::RecordingCommPlugin> transport = std::make_shared<test::RecordingCommPlugin>();
    std::shared_ptr<CommPluginManager> comm = std::make_shared<CommPluginManager>();
    std::shared_ptr<MirroredChats> marks = std::make_shared<MirroredChats>();
    int messages = 0;
};

TEST(ChatMirror, SyncsTheAgentsChatsRemovesDeletedOnesAndMirrorsANewOneOnce) {
    ChatWorld w;
    w.chat("c1", "agent:a1:chat:1");
    // Even numbers are the user's turns, odd ones the assistant's. The extra tool and blank turns
    // are placed near the end so that they fall among the last 50.
    for (int i = 0; i < 80; ++i) {
        w.turn("c1", i % 2 ? "assistant" : "user", "turn " + std::to_string(i));
        if (i == 70) w.turn("c1", "tool", "tool output");
        if (i == 75) w.turn("c1", "assistant", "  \n\t");
    }
    w.chat("c2", "agent:a1:chat:2");
    w.turn("c2", "user", "bye");
    // Nothing follows the agent's prefix, yet the chat still belongs to a1 and is synced.
    w.chat("c3", "agent:a1:");
    // Chats of other agents: a prefix that differs in case, one longer id,
    // and one whose id the cloud's answer names although it was not sent.
    w.chat("o1", "agent:A1:chat");
    // Agent a10 shows that the id is matched up to its colon: "agent:a1" alone would also match
    // this key.
    w.chat("o2", "agent:a10:chat");
    w.chat("o3", "agent:b:chat");
    w.turn("o3", "user", "private");
    // c2 is reported as both deleted and created, and the deletion wins: it is removed and none of
    // its turns are sent. o3 was not part of the request, so neither flag may have an effect on
    // it.
    w.answer({result("c1", {{"created", true}}), result("c2", {{"deleted", true}, {"created", true}}),
              result("c3", {{"headSeq", 3}}), result("o3", {{"deleted", true}, {"created", true}})});
    test::LogCapture logs;
    w.run();

    auto syncs = w.syncs();
    // All chats of one agent travel in a single request.
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].method, "PUT");
    EXPECT_EQ(syncs[0].target, kSync);
    EXPECT_EQ(syncs[0].headers.get("authorization"), std::string("Bearer ") + kToken);
    auto body = nlohmann::json::parse(syncs[0].body);
    // A set, because the order of the chats in the request is not part of what is checked.
    std::set<std::string> ids;
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)");
    for (const auto& item : body["chats"]) {
        ids.insert(item["chatId"].get<std::string>());
        EXPECT_EQ(item["title"], "Title " + item["chatId"].get<std::string>());
        EXPECT_TRUE(std::regex_match(item["lastActivityAt"].get<std::string>(), stamp)) << item.dump();
    }
    EXPECT_EQ(ids, (std::set<std::string>{"c1", "c2", "c3"}));

    EXPECT_FALSE(w.chat_exists("c2"));
    // The messages go together with the chat, so no turns stay behind without their owner.
    EXPECT_TRUE(db::get_chat_messages(*w.store, "c2").value().empty());
    EXPECT_TRUE(w.chat_exists("o3")) << "a chat that was not sent is never removed";
    EXPECT_TRUE(w.chat_exists("c3"));

    // The last 50 user and assistant turns, oldest first: turns 31 to 79
    // and the blank one, which is not sent.
    const auto sent = w.transport->sent();
    // 81 user and assistant turns are stored. The last 50 are turns 31 to 79, which are 49, and
    // the blank one; the tool turn takes no place, or the window would start at 32.
    ASSERT_EQ(sent.size(), 49u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& m = sent[i];
        SCOPED_TRACE(m.content);
        EXPECT_EQ(m.content, "turn " + std::to_string(31 + i));
        EXPECT_EQ(m.topic, "agent_space");
        EXPECT_EQ(m.conversation_id, "cv-c1");
        // The pattern of a random (version 4) UUID: the third group starts with 4, the fourth with
        // 8, 9, a or b.
        EXPECT_TRUE(std::regex_match(m.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        // The first turn sent is 31, an odd number and so the assistant's.
        const bool user = (31 + i) % 2 == 0;
        EXPECT_EQ(m.human_injected, user);
        if (user)
            EXPECT_EQ(m.metadata, (std::map<std::string, std::string>{{"relay", "true"}, {"role", "user"}, {"senderName", "You"}}));
        else
            EXPECT_EQ(m.metadata, (std::map<std::string, std::string>{{"senderName", "Sales Desk"}}));
    }
    const auto at = w.transport->sent_at();
    // Only a lower bound is checked, so a slow machine cannot fail the case.
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 60ms) << i;

    const std::string log = logs.text();
    EXPECT_NE(log.find("reconcile: chats synced local_id=a1 kinn_agent_id=R1 count=3"), std::string::npos) << log;
    EXPECT_NE(log.find("reconcile: chat deleted on kinn \u2014 local copy removed chat_id=c2 local_id=a1"), std::string::npos);
    // The count is the size of the window, blank turn included, and so one more than the messages
    // sent.
    EXPECT_NE(log.find("backfill: chat history mirrored chat_id=c1 count=50"), std::string::npos);
    EXPECT_NE(log.find("chat_id=o3"), std::string::npos) << "the foreign id is warned about";

    // The next reconciliation of this process: synced again, not mirrored again.
    w.answer({result("c1", {{"created", true}})});
    // The cloud again calls c1 created, so only the mark left by the first run keeps the history
    // from being sent twice.
    w.run();
    EXPECT_EQ(w.syncs().size(), 2u);
    EXPECT_EQ(w.transport->sent().size(), 49u);
}

TEST(ChatMirror, AFailedSendGivesTheChatBackForTheNextRun) {
    ChatWorld w;
    w.chat("g1", "agent:ghost:1");  // no agent row: answers go out as "Orvo"
    w.turn("g1", "user", "hello");
    w.turn("g1", "assistant", "hi there");
    // The chat is not reported as created, but a headSeq of 0 also leads to its history being
    // mirrored.
    w.answer({result("g1", {{"headSeq", 0}})});
    w.transport->fail_next_send("link down");
    test::LogCapture logs;
    w.run({{"ghost", "R1"}});
    // The first turn fails and the second is not tried, so the other side never gets an answer
    // without its question.
    EXPECT_TRUE(w.transport->sent().empty()) << "nothing after the failed send";
    const std::string log = logs.text();
    const auto failed = log.find("backfill: send failed \u2014 aborting this chat chat_id=g1 error=\"link down\"");
    // The closing line is logged after a failure too, and its count is the turns loaded, not the
    // turns delivered.
    const auto mirrored = log.find("backfill: chat history mirrored chat_id=g1 count=2");
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(mirrored, std::string::npos) << log;
    EXPECT_LT(failed, mirrored);

    // This answer has neither created nor headSeq and still leads to mirroring. Both turns are
    // sent, so the retry starts from the first one.
    w.answer({result("g1")});
    w.run({{"ghost", "R1"}});
    auto sent = w.transport->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].metadata.at("senderName"), "Orvo");
}

TEST(ChatMirror, QuietAgentsFailedSyncsAndChatsWithoutTurns) {
    ChatWorld w;
    test::LogCapture logs;
    w.run();  // no chats: no request
    EXPECT_TRUE(w.syncs().empty());

    w.chat("c1", "agent:a1:1");
    // The failure ends up in the log only; run has no result to check.
    w.answer({}, 409);
    w.run();
    EXPECT_NE(logs.text().find("reconcile: chats sync FAILED local_id=a1 error=\"OrvoAI returned 409 Conflict"),
              std::string::npos)
        << logs.text();

    // Two pairs of one agent: synced once per registration.
    w.turn("c1", "tool", "only a tool");
    w.answer({result("c1", {{"created", true}})});
    w.cloud.script("PUT", "/api/v1/agents/R2/chats/sync",
                   ScriptedResponse::text(200, R"({"chats":[]})", "application/json"));
    // The one chat is sent under both registrations. Its only turn is a tool's, so mirroring
    // finishes with a count of 0 and sends nothing.
    w.run({{"a1", "R1"}, {"a1", "R2"}});
    // The refused sync counts as well: one with 409, then one for R1 and one for R2.
    EXPECT_EQ(w.syncs().size(), 3u);
    EXPECT_EQ(w.syncs()[2].target, "/api/v1/agents/R2/chats/sync");
    EXPECT_TRUE(w.transport->sent().empty());
    EXPECT_NE(logs.text().find("backfill: chat history mirrored chat_id=c1 count=0"), std::string::npos);
}

TEST(ChatMirror, TheGatewayPluginSendsTheHistoryAsMessageFramesOnTheAgentSpace) {
    ChatWorld w;
    test::FakeGateway gw;
    auto plugin = std::make_shared<OrvoAIPlugin>();
    w.comm->register_plugin(plugin);
    // Moves sending from the recording transport, which the fixture made active, to the real
    // plugin.
    ASSERT_TRUE(w.comm->set_active("orvoai"));
    ASSERT_TRUE(w.comm->connect({{"gateway", gw.url()}, {"bot_id", kBot}, {"token", kToken}}));
    w.chat("c1", "agent:a1:1");
    w.turn("c1", "user", "question");
    w.turn("c1", "assistant", "answer");
    w.answer({result("c1", {{"created", true}})});
    w.run();
    std::vector<nlohmann::json> frames;
    // The plugin's frames arrive on their own time, so the check is repeated. received() gives
    // everything so far, so the list is emptied first, or frames would be counted again on each
    // try.
    ASSERT_TRUE(test::eventually([&] {
        frames.clear();
        for (const auto& r : gw.received())
            if (r.binary && r.data.size() > 47 && r.data[1] == 6)
                frames.push_back(nlohmann::json::parse(test::FakeGateway::payload_of(r.data)));
        return frames.size() == 2;
    }));
    EXPECT_EQ(frames[0]["conversationId"], "cv-c1");
    EXPECT_EQ(frames[0]["stream"], "agent_space");
    EXPECT_EQ(frames[0]["content"]["text"], "question");
    // The user's turn is marked as relayed and carries a role; the agent's answer needs only the
    // sender's name.
    EXPECT_EQ(frames[0]["content"]["metadata"],
              nlohmann::json({{"relay", "true"}, {"role", "user"}, {"senderName", "You"}}));
    EXPECT_EQ(frames[1]["content"]["text"], "answer");
    EXPECT_EQ(frames[1]["content"]["metadata"], nlohmann::json({{"senderName", "Sales Desk"}}));
}

TEST(ChatTitlePush, TheAgentOfASessionKey) {
    // The id runs from the exact prefix "agent:" to the next colon or the end of the key. A key
    // with an empty id and a key of another kind both give an empty string.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"agent:abc:channel:1", "abc"}, {"agent:abc", "abc"}, {"agent:", ""},
        {"Agent:abc", ""},              {"chat:abc", ""},      {"", ""}};
    for (const auto& [key, agent] : cases) EXPECT_EQ(agent_of_session_key(key), agent) << key;
}

TEST(ChatTitlePush, PushesOneItemForAKinnAgentsChatAndLogsTheOutcome) {
    // Set up before the profile with its key is stored below. Being static, it runs once per
    // process even if the test is repeated.
    static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("chat-title-push-test-key"));
    (void)keyed;
    ChatWorld w;
    test::EnvGuard env;
    // The push gets no bot id as an argument; home is pointed at the temporary folder where the
    // bot_id file is written. The other variable is cleared so that a value from the developer's
    // shell plays no part.
    env.set("ORVO_HOME", w.dir.path().string());
    env.unset("ORVO_DATA_DIR");
    w.dir.write("bot_id", std::string(kBot) + "\n");
    // The token in the request's authorization header comes from this stored profile.
    ASSERT_TRUE(db::create_auth_profile(*w.store, {.id = "p1", .name = "me", .provider = "orvoai", .api_key = kToken}));
    ASSERT_TRUE(db::create_agent(*w.store, "abc", std::nullopt, "Trips", "", "", "{}", std::nullopt, std::nullopt));
    test::LogCapture logs;

    push_chat_title(*w.store, w.cloud.base_url(), "agent:abc:channel:1", "c1", "Trip plans");
    EXPECT_TRUE(w.syncs().empty()) << "no Kinn registration yet";

    ASSERT_TRUE(db::set_agent_kinn_agent_id(*w.store, "abc", "k9"));
    // The agent has a registration by now, so only the form of the key can hold these back: wrong
    // case, no id, another prefix.
    for (const char* other : {"Agent:abc", "agent:", "chat:c1"})
        push_chat_title(*w.store, w.cloud.base_url(), other, "c1", "Trip plans");
    EXPECT_TRUE(w.syncs().empty());

    w.cloud.script("PUT", "/api/v1/agents/k9/chats/sync",
                   ScriptedResponse::text(200, R"({"chats":[{"chatId":"c1","conversationId":"cv"}]})", "application/json"));
    push_chat_title(*w.store, w.cloud.base_url(), "agent:abc:channel:1", "c1", "Trip plans");
    auto syncs = w.syncs();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].method + " " + syncs[0].target, "PUT /api/v1/agents/k9/chats/sync");
    // Compared as exact text: one chat with its title and nothing else, unlike the full sync,
    // which also sends the last activity.
    EXPECT_EQ(syncs[0].body, R"({"chats":[{"chatId":"c1","title":"Trip plans"}]})");
    EXPECT_EQ(syncs[0].headers.get("authorization"), std::string("Bearer ") + kToken);
    EXPECT_NE(logs.text().find("kinn chat title pushed chat_id=c1 kinn_agent_id=k9"), std::string::npos) << logs.text();

    w.cloud.script("PUT", "/api/v1/agents/k9/chats/sync", ScriptedResponse::text(500, "boom"));
    // A key without a channel part is enough to find the agent. The cloud's error is logged, and
    // the caller gets nothing to handle.
    push_chat_title(*w.store, w.cloud.base_url(), "agent:abc", "c1", "Trip plans");
    EXPECT_NE(logs.text().find("kinn chat title push failed chat_id=c1 error=\"OrvoAI returned 500 Internal Server Error: boom\""),
              std::string::npos)
        << logs.text();
}

}  // namespace
}  // namespace orvo::comm
