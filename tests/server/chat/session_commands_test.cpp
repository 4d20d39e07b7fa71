// The chat box's session commands, the "rewrite" frame and one turn at a
// time per conversation, through real /ws sockets on a loopback port, a
// migrated SQLite file and a scripted provider.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "ai/provider.h"
#include "config/models.h"
#include "db/chat_queries.h"
#include "db/session_queries.h"
#include "db/store.h"
#include "server/chat/chat_service.h"
#include "socket_app_fixture.h"
#include "secrets/credential.h"
#include "server/providers/provider_service.h"
#include "support/env_guard.h"
#include "support/fake_http_server.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct CommandServer : SocketApp {
    CommandServer() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        state.providers()->replace({provider});
        state.agents().active = std::make_shared<agent::ActiveAgents>();
        {
            auto agents = state.agents().active->agents.write();
            (*agents)["a1"] = agent::ActiveAgent{"a1", "Scout", "", std::nullopt, std::nullopt};
        }
        auto catalog = std::make_shared<config::ModelsConfig>();
        config::ModelDef shown{.id = "m-big", .displayName = "Big Model"};
        config::ModelDef bare{.id = "m-bare"};
        config::ModelDef off{.id = "m-off", .displayName = "Off", .active = false};
        catalog->providers["acme"] = {shown, off, bare};
        state.model_catalog() = catalog;
        serve();
    }

    // Stores the messages (role, text) in the session of the key; gives their ids.
    std::vector<std::string> seed(const std::string& key,
                                  const std::vector<std::pair<std::string, std::string>>& rows) {
        std::vector<std::string> ids;
        auto session = sessions->get_or_create(key, "");
        EXPECT_TRUE(session) << session.error().to_string();
        if (!session) return ids;
        for (const auto& [role, text] : rows) {
            auto m = sessions->append_message(session->id, role, text, std::nullopt, std::nullopt, std::nullopt);
            EXPECT_TRUE(m) << m.error().to_string();
            if (m) ids.push_back(m->id);
        }
        return ids;
    }

    std::string chat_of(const std::string& key) const {
        auto id = sessions->session_id_for_key(key);
        return id ? sessions->resolve_chat_id(*id) : "";
    }

    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
};

json frame(const char* type, json data) { return json{{"type", type}, {"data", std::move(data)}}; }

auto until_type(std::string type) {
    return [type](const json& f) { return is_type(f, type); };
}

const std::string kHelp =
    "**Available commands:**\n\n| Command | Description |\n|---|---|\n"
    "| `/new` | Start a new conversation (preserves history) |\n"
    "| `/clear` | Clear current conversation messages |\n"
    "| `/compact` | Summarize & compress old messages |\n"
    "| `/model [name]` | Show or switch model |\n"
    "| `/status` | Show agent & system status |\n"
    "| `/help` | Show this help |";

std::string status(const std::string& key, int messages) {
    return "**Status**\n- Session: `" + key + "`\n- Messages in context: " + std::to_string(messages) +
           "\n- Active agents: 1 (Scout)\n- Plugins: 0";
}

// Each text answered by the server: the frames are exactly the
// acknowledgement, the reply and its end, under the frame's session id;
// nothing reaches the model and nothing is stored.
TEST(SessionCommands, AnsweredByTheServerWithoutAModelOrAStoredMessage) {
    CommandServer srv;
    srv.seed("agent:a1:web", {{"user", "q"}, {"assistant", "a"}});
    srv.seed("agent:a1:thread:t1", {{"user", "q"}});
    struct Case {
        json data;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {{{"prompt", "/help"}}, kHelp},
        {{{"prompt", "/HeLp ignored words \n"}}, kHelp},
        // Only a text whose first character is the slash is looked at.
        {{{"prompt", " /help"}}, ""},
        {{{"prompt", "/status"}, {"agent_id", "a1"}, {"session_id", "agent:a1:web"}}, status("agent:a1:web", 2)},
        {{{"prompt", "/status"}, {"agent_id", "a1"}, {"channel", ""}}, status("agent:a1", 0)},
        // A thread of the frame's own agent is its own session.
        {{{"prompt", "/status"}, {"agent_id", "a1"}, {"session_id", "agent:a1:thread:t1"}},
         status("agent:a1:thread:t1", 1)},
        // Another agent's thread is not: the agent's channel session is meant.
        {{{"prompt", "/status"}, {"agent_id", "a1"}, {"session_id", "agent:a2:thread:t1"}}, status("agent:a1:web", 2)},
        {{{"prompt", "/status"}, {"session_id", "s-free"}}, status("s-free", 0)},
        {{{"prompt", "/model"}},
         "**Available models:**\n\n- `m-big` \xE2\x80\x94 Big Model (acme)\n- `m-bare` \xE2\x80\x94 m-bare (acme)"},
        {{{"prompt", "/new"}, {"session_id", "never-used"}}, "Failed to start new thread: not found"},
        {{{"prompt", "/clear now"}, {"session_id", "never-used"}}, "Failed to clear: not found"},
        {{{"prompt", "/compact"}, {"session_id", "never-used"}}, "Compacting conversation..."},
    };
    srv.provider->push(agent::test::Script::text({"a message"}));  // for the one that is no command
    auto c = srv.client();
    for (const auto& tc : cases) {
        auto data = tc.data;
        if (!data.contains("session_id")) data["session_id"] = "frame-sid";
        const auto sid = data["session_id"];
        c->send(frame("chat", data).dump());
        if (tc.reply.empty()) {
            auto refused = frames_until(*c, until_type("chat_complete"));
            EXPECT_TRUE(is_type(refused.at(1), "chat_created")) << data.dump();
            continue;
        }
        auto seen = frames_until(*c, until_type("chat_complete"));
        // The compaction task reports on its own, in any order with the reply.
        std::erase_if(seen, [](const json& f) { return is_type(f, "session_compact"); });
        std::vector<json> expected = {
            frame("chat_ack", {{"session_id", sid}, {"status", "accepted"}}),
            frame("chat_stream", {{"session_id", sid}, {"content", tc.reply}}),
            frame("chat_complete", {{"session_id", sid}}),
        };
        EXPECT_EQ(json(seen), json(expected)) << data.dump();
    }
    EXPECT_EQ(srv.provider->calls(), 1u);
    EXPECT_EQ(srv.stored("agent:a1:web").size(), 2u);
    EXPECT_EQ(srv.stored("agent:a1:thread:t1").size(), 1u);
    EXPECT_EQ(srv.stored("frame-sid"),
              (std::vector<std::pair<std::string, std::string>>{{"user", " /help"}, {"assistant", "a message"}}));
}

// Texts that only look like commands go on to the agent as messages.
TEST(SessionCommands, OtherTextsGoOnAsMessages) {
    CommandServer srv;
    const std::vector<std::string> texts = {"/newer", "/ help", "/new\nand more", "/unknown", "/models"};
    auto c = srv.client();
    for (const auto& text : texts) {
        srv.provider->push(agent::test::Script::text({"ok"}));
        c->send(frame("chat", {{"prompt", text}, {"session_id", "plain"}}).dump());
        auto seen = frames_until(*c, until_type("chat_complete"));
        ASSERT_GE(seen.size(), 2u);
        EXPECT_TRUE(is_type(seen[1], "chat_created")) << text;
    }
    EXPECT_EQ(srv.provider->calls(), texts.size());
    auto rows = srv.stored("plain");
    ASSERT_EQ(rows.size(), 2 * texts.size());
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"user", "/newer"}));
}

// "/model" offers the catalogue and what the active provider profile's
// service serves (read with its key); "/model <name>" switches to one of
// them and an unknown name answers with the list. Nothing reaches the model
// and nothing is stored.
TEST(SessionCommands, ModelOffersAndSwitchesTheProvidersModels) {
    static const bool key = [] {
        secrets::init_encryptor(secrets::key_from_secret("session-commands-test-key"));
        return true;
    }();
    (void)key;
    orvo::test::TempDir home;
    orvo::test::EnvGuard env;
    env.set("ORVO_HOME", home.path().string());
    orvo::test::FakeHttpServer service;
    service.set_handler([](const orvo::test::RecordedRequest& r) {
        if (r.method != "GET" || r.target != "/v1/models" || r.headers.value_or("authorization") != "Bearer sk-local")
            return orvo::test::ScriptedResponse::text(401, "{}", "application/json");
        return orvo::test::ScriptedResponse::text(
            200, R"({"object":"list","data":[{"id":"local-a"},{"id":"local-b"},{"id":"bad`id"}]})", "application/json");
    });
    CommandServer srv;
    const ProviderService providers(*srv.store);
    auto profile = providers.create_profile(
        {.name = "Local", .provider = "deepseek", .api_key = "sk-local", .model = "local-a", .base_url = service.url("/v1")});
    ASSERT_TRUE(profile) << profile.error().to_string();
    auto other = providers.create_profile({.name = "Spare", .provider = "openai", .api_key = "sk-spare", .model = "gpt-x"});
    ASSERT_TRUE(other) << other.error().to_string();

    const std::string dash = " \xE2\x80\x94 ";
    auto list = [&](const std::string& in_use) {
        std::string out = "**Available models:**\n\n- `m-big`" + dash + "Big Model (acme)\n- `m-bare`" + dash + "m-bare (acme)";
        for (const char* id : {"local-a", "local-b"}) {
            out += "\n- `" + std::string(id) + "`" + dash + "Local (deepseek)" + (in_use == id ? ", in use" : "");
        }
        return out + "\n- `gpt-x`" + dash + "Spare (openai), in use";
    };
    auto reply = [&](const std::string& prompt) {
        auto c = srv.client();
        c->send(frame("chat", {{"prompt", prompt}, {"session_id", "s"}}).dump());
        auto seen = frames_until(*c, until_type("chat_complete"));
        for (const auto& f : seen) {
            if (is_type(f, "chat_stream")) return f["data"]["content"].get<std::string>();
        }
        ADD_FAILURE() << json(seen).dump();
        return std::string();
    };

    EXPECT_EQ(reply("/model"), list("local-a"));
    EXPECT_EQ(reply("/model nope"), "Unknown model `nope`.\n\n" + list("local-a"));
    EXPECT_EQ(reply("/model   local-b "), "Switched to `local-b` (Local).");
    auto stored = providers.get_profile(profile->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->model, "local-b");
    // Ranked above the other active profile, so the next turn takes it.
    auto spare = providers.get_profile(other->id);
    ASSERT_TRUE(spare);
    EXPECT_GT(stored->priority.value_or(0), spare->priority.value_or(0));
    EXPECT_EQ(reply("/model"), list("local-b"));

    // A catalogue model becomes the primary model.
    EXPECT_EQ(reply("/MODEL acme/m-big"), "Switched to `acme/m-big`.");
    auto catalog = config::load_models_config();
    ASSERT_TRUE(catalog.defaults);
    EXPECT_EQ(catalog.defaults->primary, "acme/m-big");
    EXPECT_EQ(reply("/model m-off"), "Unknown model `m-off`.\n\n" + list("local-b"));

    EXPECT_EQ(srv.provider->calls(), 0u);
    EXPECT_TRUE(srv.stored("s").empty());
    const auto asked = service.requests();
    ASSERT_FALSE(asked.empty());
    for (const auto& r : asked) EXPECT_EQ(r.headers.value_or("authorization"), "Bearer sk-local");
}

// "/new" points the session at a new chat and names it in "session_reset"
// (under the session key); "/clear" empties the current chat in place, and
// in a thread it clears that thread, not the agent's channel session.
TEST(SessionCommands, NewAndClearChangeTheSessionTheyName) {
    CommandServer srv;
    srv.seed("agent:a1:web", {{"user", "q1"}, {"assistant", "a1"}});
    srv.seed("agent:a1:thread:t1", {{"user", "tq"}, {"assistant", "ta"}});
    const auto old_chat = srv.chat_of("agent:a1:web");
    auto session = db::get_session_by_name(*srv.store, "agent:a1:web");
    ASSERT_TRUE(session && *session);
    const std::string session_id = (*session)->id;
    ASSERT_TRUE(db::update_session_summary(*srv.store, session_id, "the old digest"));
    {
        auto conn = db::get_conn(*srv.store);
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute("UPDATE sessions SET last_compacted_at = NULL WHERE id = ?1", {session_id}));
    }
    auto c = srv.client();

    c->send(frame("chat", {{"prompt", "/NEW please"}, {"agent_id", "a1"}, {"session_id", "view-1"}}).dump());
    auto seen = frames_until(*c, until_type("chat_complete"));
    ASSERT_EQ(seen.size(), 4u) << json(seen).dump();
    EXPECT_TRUE(is_type(seen[1], "session_reset"));
    const auto& reset = seen[1]["data"];
    EXPECT_EQ(reset["session_id"], "agent:a1:web");
    EXPECT_EQ(reset["success"], true);
    EXPECT_EQ(reset["newChatId"], srv.chat_of("agent:a1:web"));
    EXPECT_NE(reset["newChatId"], old_chat);
    EXPECT_EQ(seen[2]["data"], (json{{"session_id", "view-1"}, {"content", "New conversation started."}}));
    EXPECT_TRUE(srv.stored("agent:a1:web").empty());
    auto old_rows = db::get_chat_messages(*srv.store, old_chat);
    ASSERT_TRUE(old_rows);
    EXPECT_EQ(old_rows->size(), 2u);  // the earlier chat keeps its messages
    // The new chat starts from an empty summary, compacted as of now.
    session = db::get_session_by_name(*srv.store, "agent:a1:web");
    ASSERT_TRUE(session && *session);
    EXPECT_EQ((*session)->summary, std::optional<std::string>(""));
    EXPECT_TRUE((*session)->last_compacted_at);

    const auto thread_chat = srv.chat_of("agent:a1:thread:t1");
    srv.seed("agent:a1:web", {{"user", "q2"}});
    c->send(frame("chat", {{"prompt", "/clear"}, {"agent_id", "a1"}, {"session_id", "agent:a1:thread:t1"}}).dump());
    seen = frames_until(*c, until_type("chat_complete"));
    ASSERT_EQ(seen.size(), 3u) << json(seen).dump();
    EXPECT_EQ(seen[1]["data"]["content"], "Conversation cleared.");
    EXPECT_TRUE(srv.stored("agent:a1:thread:t1").empty());
    EXPECT_EQ(srv.chat_of("agent:a1:thread:t1"), thread_chat);
    EXPECT_EQ(srv.stored("agent:a1:web").size(), 1u);
    EXPECT_EQ(srv.provider->calls(), 0u);
}

// A command is answered at once while a turn of its conversation runs.
TEST(SessionCommands, AnsweredWhileATurnRuns) {
    CommandServer srv;
    agent::test::Script held = agent::test::Script::text({"partial"});
    held.hold_open = true;
    srv.provider->push(std::move(held));
    auto c = srv.client();
    c->send(frame("chat", {{"prompt", "long question"}, {"agent_id", "a1"}}).dump());
    frames_until(*c, until_type("usage"));  // the turn has reached the model
    c->send(frame("chat", {{"prompt", "/status"}, {"agent_id", "a1"}, {"session_id", "view"}}).dump());
    auto seen = frames_until(
        *c, [](const json& f) { return is_type(f, "chat_complete") && f["data"]["session_id"] == "view"; });
    EXPECT_EQ(seen.back()["data"], (json{{"session_id", "view"}}));
    bool replied = false;
    for (const auto& f : seen) {
        if (is_type(f, "chat_stream") && f["data"]["session_id"] == "view") {
            replied = f["data"]["content"] == status("agent:a1:web", 1);  // the running turn's question is stored
        }
    }
    EXPECT_TRUE(replied) << json(seen).dump();
    EXPECT_EQ(srv.provider->calls(), 1u);
}

// ---- "rewrite" ----

// After an edit the conversation ends with the edited question: "rewrite"
// answers it again, the model sees only the new text, and no second user
// message is stored.
TEST(Rewrite, AnswersTheEditedQuestionOnce) {
    CommandServer srv;
    auto ids = srv.seed("agent:a1:web", {{"user", "old question"}, {"assistant", "old answer"}});
    ASSERT_EQ(ids.size(), 2u);
    auto edited = chat_service(srv).edit_user_message(ids[0], "new question");
    ASSERT_TRUE(edited) << edited.error().to_string();
    srv.provider->push(agent::test::Script::text({"new answer"}));

    auto c = srv.client();
    c->send(
        json{{"type", "rewrite"}, {"message_id", "r-1"}, {"data", {{"session_id", "agent:a1:web"}, {"agent_id", "a1"}}}}
            .dump());
    auto seen = frames_until(*c, until_type("chat_complete"));
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], frame("chat_ack", {{"session_id", "agent:a1:web"}, {"status", "accepted"}}));
    EXPECT_TRUE(is_type(seen[1], "chat_created"));
    EXPECT_EQ(srv.stored("agent:a1:web"), (std::vector<std::pair<std::string, std::string>>{
                                              {"user", "new question"}, {"assistant", "new answer"}}));
    auto requests = srv.provider->requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::string> users;
    for (const auto& m : requests[0].messages) {
        // The loop's own reminders aside.
        if (m.role == "user" && !m.content.starts_with("<system-reminder>")) users.push_back(m.content);
        EXPECT_EQ(m.content.find("old"), std::string::npos) << m.content;
    }
    EXPECT_EQ(users, std::vector<std::string>{"new question"});

    // The same frame again (a resend) is dropped.
    c->send(
        json{{"type", "rewrite"}, {"message_id", "r-1"}, {"data", {{"session_id", "agent:a1:web"}, {"agent_id", "a1"}}}}
            .dump());
    c->send(frame("ping", json::object()).dump());
    auto after = frames_until(*c, until_type("pong"));
    EXPECT_EQ(after.size(), 1u) << json(after).dump();
}

// An edit answered again keeps the folder the user chose for the chat: the
// rewrite frame names it as the chat frame does, and the answer's system
// prompt has the folder's workspace context; without it, none.
TEST(Rewrite, TheChosenFolderGoesWithTheAnswer) {
    orvo::test::TempDir home;
    orvo::test::EnvGuard env;
    env.set("HOME", home.path().string());
    const auto project = home.path() / "project";
    std::filesystem::create_directories(project / ".git");
    { std::ofstream(project / ".orvo.md") << "Answer in haiku."; }
    std::filesystem::permissions(project / ".orvo.md",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    CommandServer srv;
    auto c = srv.client();
    for (const bool with_folder : {true, false}) {
        SCOPED_TRACE(with_folder);
        const std::string key = with_folder ? "agent:a1:web:folder" : "agent:a1:web:none";
        srv.seed(key, {{"user", "edited question"}});
        srv.provider->push(agent::test::Script::text({"answer"}));
        json data = {{"session_id", key}, {"agent_id", "a1"}};
        if (with_folder) data["working_folder"] = project.string();
        c->send(json{{"type", "rewrite"}, {"message_id", "r-" + key}, {"data", data}}.dump());
        frames_until(*c, until_type("chat_complete"));
        auto requests = srv.provider->requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().system.find("## Workspace Context\n\nAnswer in haiku.") != std::string::npos,
                  with_folder)
            << requests.back().system;
    }
}

TEST(Rewrite, AConversationNotEndingWithTheUserHasNothingToAnswer) {
    CommandServer srv;
    srv.seed("answered", {{"user", "q"}, {"assistant", "a"}});
    auto c = srv.client();
    for (const char* sid : {"answered", "never-used"}) {
        c->send(frame("rewrite", {{"session_id", sid}}).dump());
        auto seen = frames_until(*c, until_type("chat_error"));
        EXPECT_EQ(json(seen),
                  json(std::vector<json>{frame("chat_ack", {{"session_id", sid}, {"status", "accepted"}}),
                                         frame("chat_error", {{"error", "nothing to answer"}, {"session_id", sid}})}));
    }
    EXPECT_EQ(srv.provider->calls(), 0u);
}

// ---- one turn at a time per conversation ----

// A gate the scripted answer waits at inside the provider call.
struct Gate {
    void open() {
        std::lock_guard lk(mu);
        opened = true;
        cv.notify_all();
    }
    // Inside the provider call: says it is there, then waits to be let go.
    void hold() {
        std::unique_lock lk(mu);
        entered = true;
        cv.notify_all();
        cv.wait_for(lk, 30s, [&] { return opened; });
    }
    bool wait_entered() {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 30s, [&] { return entered; });
    }
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;
    bool opened = false;
};

std::size_t count_type(const std::vector<json>& frames, std::string_view type) {
    std::size_t n = 0;
    for (const auto& f : frames) n += is_type(f, type) ? 1 : 0;
    return n;
}

// A second message while the first answer is held waits for it, and its
// request holds that answer; another conversation of the agent runs meanwhile.
TEST(ChatTurns, ASecondMessageWaitsForTheAnswerBeforeIt) {
    CommandServer srv;
    auto gate = std::make_shared<Gate>();
    agent::test::Script first = agent::test::Script::text({"first answer"});
    first.while_answering = [gate] { gate->hold(); };
    srv.provider->push(std::move(first));                              // call 1: held
    srv.provider->push(agent::test::Script::text({"thread answer"}));  // call 2: the other conversation
    srv.provider->push(agent::test::Script::text({"second answer"}));  // call 3: the waiting turn
    auto c = srv.client();

    auto created = [](const json& f) { return is_type(f, "chat_created"); };
    c->send(frame("chat", {{"prompt", "first"}, {"agent_id", "a1"}}).dump());
    ASSERT_TRUE(gate->wait_entered());  // the first turn holds the first answer
    c->send(frame("chat", {{"prompt", "second"}, {"agent_id", "a1"}}).dump());
    frames_until(*c, created);
    c->send(frame("chat", {{"prompt", "elsewhere"}, {"agent_id", "a1"}, {"session_id", "agent:a1:thread:x"}}).dump());
    auto seen = frames_until(*c, [](const json& f) {
        return is_type(f, "chat_complete") && f["data"]["session_id"] == "agent:a1:thread:x";
    });
    EXPECT_EQ(srv.provider->calls(), 2u);  // the held turn and the other conversation; "second" waits

    gate->open();
    std::size_t completes = 0;
    seen = frames_until(*c, [&](const json& f) { return is_type(f, "chat_complete") && ++completes == 2; });
    ASSERT_EQ(srv.provider->calls(), 3u);
    const auto last = srv.provider->requests().back().messages;
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& m : last) {
        if (m.content.starts_with("<system-reminder>")) continue;  // the loop's own reminders
        if (m.role == "user" || m.role == "assistant") asked.emplace_back(m.role, m.content);
    }
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                         {"user", "first"}, {"assistant", "first answer"}, {"user", "second"}}));
    EXPECT_EQ(srv.stored("agent:a1:web").size(), 4u);
}

// Stop by session ends the running turn and the one waiting behind it; the
// waiting one never reaches the model.
TEST(ChatTurns, StopEndsTheRunningAndTheWaitingTurn) {
    CommandServer srv;
    agent::test::Script held = agent::test::Script::text({"partial"});
    held.hold_open = true;
    srv.provider->push(std::move(held));
    auto c = srv.client();
    auto created = [](const json& f) { return is_type(f, "chat_created"); };
    c->send(frame("chat", {{"prompt", "first"}, {"agent_id", "a1"}}).dump());
    frames_until(*c, until_type("usage"));  // the first turn has reached the model
    c->send(frame("chat", {{"prompt", "second"}, {"agent_id", "a1"}}).dump());
    frames_until(*c, created);

    c->send(frame("cancel", {{"session_id", "agent:a1:web"}}).dump());
    std::size_t completes = 0;
    auto seen = frames_until(*c, [&](const json& f) { return is_type(f, "chat_complete") && ++completes == 2; });
    EXPECT_GE(count_type(seen, "chat_cancelled"), 2u) << json(seen).dump();
    EXPECT_EQ(srv.provider->calls(), 1u);
    auto rows = srv.stored("agent:a1:web");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), (std::pair<std::string, std::string>{"user", "first"}));
    for (const auto& r : rows) EXPECT_NE(r.second, "second");
}

}  // namespace
}  // namespace orvo::server::test
