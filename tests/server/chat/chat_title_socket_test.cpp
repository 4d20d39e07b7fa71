// Automatic chat titles over a real /ws socket: a migrated SQLite file, the
// runner's title starter as start-up installs it, and a scripted provider
// whose title requests (told apart by their instruction) have a script of
// their own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/sessions/chat_title.h"
#include "db/chat_queries.h"
#include "server/chat/chat_title_job.h"
#include "socket_app_fixture.h"
#include "support/env_guard.h"
#include "support/fake_provider.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks when a chat gets a title, what is stored and what the client is told. TitleRouting
// compares a request's system text with the title instruction and passes it to one of two scripts,
// so title requests can be counted apart from the turns. TitleServer puts this provider and a
// runner with the title starter into the state before it calls serve(). The first test goes
// through whole chats, while the others store messages themselves and call run_chat_title_job
// directly, which leaves no doubt about when the job runs.
class TitleRouting final : public ai::Provider {
public:
    std::string id() const override { return "scripted"; }
    std::string name() const override { return "scripted"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        return request.system == agent::chat_title_instruction ? titles.stream(request) : turns.stream(request);
    }
    agent::test::ScriptedProvider turns;
    agent::test::ScriptedProvider titles;
};

// A complete scripted answer: one text delta with the whole text, then the end of the turn.
agent::test::Script answer(std::string text) {
    agent::test::Script s;
    s.events = {ai::StreamEvent::text_delta(std::move(text)), ai::StreamEvent::done("end_turn")};
    return s;
}

// The constructor copies the services of the runner that the fixture made, replaces the title
// starter alone and builds a new runner from them. This has to happen before serve(), so that the
// first chat already runs with it.
struct TitleServer : SocketApp {
    TitleServer() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        env.set("ORVO_HOME", (dir.path() / "home").string());
        state.providers()->replace({provider});
        agent::RunnerServices services = state.runner()->services();
        services.start_chat_title = chat_title_starter({store, state.hub(), state.providers()});
        state.set_runner(std::make_shared<agent::Runner>(std::move(services)));
        serve();
    }

    // The frames of one chat turn up to its completion.
    void chat(orvo::test::WsTestClient& c, const std::string& prompt) {
        // The script has to be queued before the message is sent, since the run may ask the
        // provider at once. The prompt is repeated in the answer, which lets a test recognise the
        // turn in the title request's transcript.
        provider->turns.push(answer("answer to " + prompt));
        c.send(json{{"type", "chat"}, {"data", {{"prompt", prompt}, {"session_id", key}}}}.dump());
        // The title job runs beside the run's end: its event may come first.
        for (auto& f : frames_until(c, [](const json& f) { return is_type(f, "chat_complete"); })) {
            // These frames have been taken off the socket and would be lost to next_title, so
            // their data is kept for it.
            if (is_type(f, "chat_title_updated")) titles_seen.push_back(f["data"]);
        }
    }

    // Gives the oldest title event not yet handed out: first one that chat() set aside, otherwise
    // the next from the socket. If no frame comes the result is a null value, so the caller's
    // comparison fails instead of reading from an empty list.
    json next_title(orvo::test::WsTestClient& c) {
        if (!titles_seen.empty()) {
            json t = titles_seen.front();
            titles_seen.erase(titles_seen.begin());
            return t;
        }
        auto seen = frames_until(c, [](const json& f) { return is_type(f, "chat_title_updated"); });
        return seen.empty() ? json() : seen.back()["data"];
    }
    std::vector<json> titles_seen;

    // The key must already have a session, from a chat or from get_or_create, because the
    // looked-up id is dereferenced without a check.
    std::string chat_id() { return sessions->resolve_chat_id(*sessions->session_id_for_key(key)); }
    db::Chat chat_row() {
        auto c = db::get_chat(*store, chat_id());
        EXPECT_TRUE(c && *c);
        // EXPECT does not end the function, so a missing row still needs a return value: an empty
        // Chat lets the caller's own checks fail normally.
        return c && *c ? **c : db::Chat{};
    }

    orvo::test::EnvGuard env;
    // Every chat of a test uses this one session, so the user messages add up from turn to turn.
    const std::string key = "titles-1";
    std::shared_ptr<TitleRouting> provider = std::make_shared<TitleRouting>();
};

// Three turns in one session lead to two title requests, at user message counts 1 and 3. The
// title's script is queued before the turn that needs it, because the job starts by itself around
// the end of the run. The first answer has spaces and a line break around it, which must be gone
// from both the event and the stored row.
TEST(ChatTitleSocket, TitlesAtTheFirstAndThirdUserMessage) {
    TitleServer srv;
    auto c = srv.client();
    srv.provider->titles.push(answer("  Fixing Login Bug \n"));
    srv.chat(*c, "my login fails");
    EXPECT_EQ(srv.next_title(*c), (json{{"chatId", srv.chat_id()}, {"title", "Fixing Login Bug"}}));
    EXPECT_EQ(srv.chat_row().title, "Fixing Login Bug");
    // An automatic title must not be marked as custom; a custom one is never replaced, and the
    // third message would then leave the title as it is.
    EXPECT_FALSE(srv.chat_row().title_custom);

    auto first = srv.provider->titles.requests();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].messages.at(0).content, "user: my login fails\nassistant: answer to my login fails");
    EXPECT_EQ(first[0].max_tokens, 30);
    EXPECT_DOUBLE_EQ(first[0].temperature, 0.3);

    // The second user message gives no title request (a request would take
    // the next title script); the third gives a new one.
    srv.chat(*c, "still broken");
    srv.provider->titles.push(answer("Login Bug Still Open"));
    srv.chat(*c, "now it works");
    EXPECT_EQ(srv.next_title(*c)["title"], "Login Bug Still Open");
    auto all = srv.provider->titles.requests();
    ASSERT_EQ(all.size(), 2u);
    // The later request still starts its transcript at the first message of the chat, not at the
    // newest one.
    EXPECT_TRUE(all[1].messages.at(0).content.starts_with("user: my login fails\n")) << all[1].messages[0].content;
    EXPECT_EQ(srv.chat_row().title, "Login Bug Still Open");
}

// The job of the second run may run only once the third run has stored its
// message: it goes by the count its run saw, so the chat still gets exactly
// one title request at the third message.
TEST(ChatTitleSocket, AJobRunningLateGoesByTheCountItsRunSaw) {
    TitleServer srv;
    auto session = srv.sessions->get_or_create(srv.key, "");
    ASSERT_TRUE(session);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_TRUE(srv.sessions->append_message(session->id, "user", text, std::nullopt, std::nullopt, std::nullopt));
        ASSERT_TRUE(srv.sessions->append_message(session->id, "assistant", std::string("re ") + text, std::nullopt,
                                                 std::nullopt, std::nullopt));
    }
    srv.provider->titles.push(answer("Counted Three"));
    const ChatTitleServices services{srv.store, srv.state.hub(), srv.state.providers()};
    // The store already holds three user messages, but the job is told that its run saw two, and
    // two is no count for a title. With 3 passed over the same stored messages, the title is made.
    EXPECT_FALSE(run_chat_title_job(services, srv.chat_id(), "", 2));
    // No call at all shows that the job gave up before it asked the provider.
    EXPECT_EQ(srv.provider->titles.calls(), 0u);
    EXPECT_TRUE(run_chat_title_job(services, srv.chat_id(), "", 3));
    EXPECT_EQ(srv.provider->titles.calls(), 1u);
    EXPECT_EQ(srv.chat_row().title, "Counted Three");
}

TEST(ChatTitleSocket, ACustomTitleIsKeptAndALoneMessageGetsNone) {
    TitleServer srv;
    // Queued so that a wrongly sent request would get a usable answer and show up as a title and
    // as a call, instead of failing for want of a script.
    srv.provider->titles.push(answer("Unused"));
    auto session = srv.sessions->get_or_create(srv.key, "");
    ASSERT_TRUE(session);
    ASSERT_TRUE(srv.sessions->append_message(session->id, "user", "hi", std::nullopt, std::nullopt, std::nullopt));
    const ChatTitleServices services{srv.store, srv.state.hub(), srv.state.providers()};
    // One stored message without its answer: no title.
    EXPECT_FALSE(run_chat_title_job(services, srv.chat_id(), ""));
    ASSERT_TRUE(
        srv.sessions->append_message(session->id, "assistant", "hello", std::nullopt, std::nullopt, std::nullopt));
    // The last argument marks the name as the user's own. The chat now has a question and an
    // answer, which is enough for a title in the next test, so the refusal that follows is due to
    // this mark.
    ASSERT_TRUE(db::rename_chat(*srv.store, srv.chat_id(), "My Own Name", true));
    EXPECT_FALSE(run_chat_title_job(services, srv.chat_id(), ""));
    EXPECT_EQ(srv.provider->titles.calls(), 0u);
    EXPECT_EQ(srv.chat_row().title, "My Own Name");
}

TEST(ChatTitleSocket, AStoredTitleIsHandedOnWithTheChatsSessionName) {
    TitleServer srv;
    // Connected before the job runs, so that the title event has a client to go to.
    auto c = srv.client();
    auto session = srv.sessions->get_or_create(srv.key, "");
    ASSERT_TRUE(session);
    ASSERT_TRUE(srv.sessions->append_message(session->id, "user", "hi", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(
        srv.sessions->append_message(session->id, "assistant", "hello", std::nullopt, std::nullopt, std::nullopt));
    srv.provider->titles.push(answer("Greetings"));
    std::vector<std::vector<std::string>> handed;
    ChatTitleServices services{srv.store, srv.state.hub(), srv.state.providers()};
    // The callback must have run by the time the job returns, since the list is checked without
    // waiting for it.
    services.on_title_stored = [&](const std::string& session_name, const std::string& chat_id,
                                   const std::string& title) { handed.push_back({session_name, chat_id, title}); };
    ASSERT_TRUE(run_chat_title_job(services, srv.chat_id(), ""));
    EXPECT_EQ(srv.next_title(*c)["title"], "Greetings");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], (std::vector<std::string>{srv.chat_row().session_name.value_or(""), srv.chat_id(), "Greetings"}));
    // The comparison above turns a missing session name into an empty string on its expected side,
    // so this check makes sure that a real name was handed on.
    EXPECT_FALSE(handed[0][0].empty());
}

}  // namespace
}  // namespace orvo::server::test
