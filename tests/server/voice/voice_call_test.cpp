// Whole voice calls: a client on the voice socket, the fake realtime
// service behind it, the chat and the hub of a real state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/chat_queries.h"
#include "db/provider_queries.h"
#include "config/config.h"
#include "handler_store_fixture.h"
#include "net/http_server.h"
#include "secrets/credential.h"
#include "server/runs/event_hub.h"
#include "server/voice/voice_setup.h"
#include "server/voice/voice_socket.h"
#include "support/eventually.h"
#include "support/fake_realtime_vendor.h"
#include "support/ws_test_client.h"
#include "voice/realtime_config.h"

namespace orvo::server {
namespace {

using orvo::test::FakeRealtimeVendor;
using orvo::test::VendorFrame;
using orvo::test::WsTestClient;
using namespace std::chrono_literals;

// Wraps one JSON event as a text frame for the fake service's scripts. dump() writes it without
// spaces and with its keys in sorted order.
VendorFrame ev(const nlohmann::json& j) { return VendorFrame::text(j.dump()); }

// Runs each call through a real HTTP server and socket, with only the realtime service faked. A
// test scripts vendor_, stores a credential with key(), opens the socket with call(), then checks
// both ends: frame() reads what the client got, vendor_.frames() what the service got. The script
// and the credential must be in place before call(), because the session may dial as soon as the
// socket is open.
class VoiceCallTest : public test::HandlerStoreTest {
protected:
    void SetUp() override {
        // A function-local static is initialised once per process, so the encryptor is set up once
        // although SetUp runs before each test. It comes ahead of the base SetUp and of any stored
        // profile.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("voice-call-test"));
        (void)keyed;
        HandlerStoreTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so it has to be
        // checked here, or the lines below would go on with a store that may not exist.
        if (HasFatalFailure()) return;
        voice_.runs.store = store_;
        voice_.runs.hub = std::make_shared<EventHub>();
        // This is the default address. The calls that dial reach the fake instead, through the
        // base_url of the profile that key() stores.
        voice_.realtime_url = config::Config{}.OrvoAI.RavikURL;
        net::Router r;
        // The handler keeps a pointer to the fixture and reads voice_ on each request, so voice_
        // has to be filled in before the server starts and must outlive it. A session gets its own
        // query, moved in.
        r.ws("/ws/voice/conversation", [this](net::Request& req) {
            VoiceConversationQuery q;
            q.agent_id = req.query_param("agent_id");
            q.chat_id = req.query_param("chat_id");
            q.kinn_conversation_id = req.query_param("kinn_conversation_id");
            q.kinn_stream = req.query_param("kinn_stream");
            return net::WsUpgrade::accept(voice_conversation_session(voice_, std::move(q)));
        });
        voice_server_ = std::make_unique<net::HttpServer>(std::move(r));
        ASSERT_TRUE(voice_server_->start());
    }
    void TearDown() override {
        voice_server_->stop(1s);
        HandlerStoreTest::TearDown();
    }
    // Stores an xAI profile that points at the fake service; the default key is the one that shows
    // up there as "Bearer xk1". A failed ASSERT leaves only this helper, and the test itself
    // carries on.
    void key(std::string_view api_key = "xk1") {
        db::AuthProfileFields f{.id = "x", .name = "x", .provider = "xai", .api_key = api_key, .base_url = base_};
        ASSERT_TRUE(db::create_auth_profile(*store_, f));
    }
    // The query has to bring its own "?", since it is appended to the path as it is. An empty
    // query opens the route with no parameters.
    std::unique_ptr<WsTestClient> call(const std::string& query) {
        return std::make_unique<WsTestClient>(voice_server_->port(), "/ws/voice/conversation" + query);
    }
    // Returns a JSON null when no text comes within 20 seconds and a discarded value when the text
    // does not parse, because exceptions are switched off. Both differ from the object a test
    // expects, so comparing the whole frame fails instead of throwing.
    static nlohmann::json frame(WsTestClient& c) {
        auto t = c.next_text(20s);
        if (!t) return nullptr;
        return nlohmann::json::parse(*t, nullptr, false);
    }
    // Answers the session's opening message; the tests that use this then expect
    // session_initialized as the first frame at the client.
    void start_session() { vendor_.on("session.update", {ev({{"type", "session.created"}})}); }

    FakeRealtimeVendor vendor_;
    // Members are initialised in the order they are declared, so vendor_ must stay above this line
    // for its address to be known here.
    std::string base_ = vendor_.base_url();
    VoiceParts voice_;
    // Declared last and so destroyed first, before the voice_ that its route handler refers to.
    std::unique_ptr<net::HttpServer> voice_server_;
};

TEST_F(VoiceCallTest, ASpokenTurnReachesTheClientTheChatAndTheHub) {
    key();
    start_session();
    // One binary frame from the client sets off the whole turn. The order matters: speech ends
    // before the response begins, and the two transcript pieces come separately and without a
    // space, so joining them is left to the session.
    vendor_.on("binary", {ev({{"type", "input_audio_buffer.speech_started"}}),
                          ev({{"type", "conversation.item.input_audio_transcription.updated"}, {"transcript", "Hi there"}}),
                          ev({{"type", "input_audio_buffer.speech_stopped"}}), ev({{"type", "response.created"}}),
                          ev({{"type", "response.output_audio.delta"}, {"delta", "AAEC"}}),
                          ev({{"type", "response.output_audio_transcript.delta"}, {"delta", "Hello."}}),
                          ev({{"type", "response.output_audio_transcript.delta"}, {"delta", "How are you"}}),
                          ev({{"type", "response.done"}})});
    // The subscription is opened before the call, so no event of the turn can be published ahead
    // of it.
    auto hub = voice_.runs.hub->subscribe();
    auto c = call("?agent_id=assistant");
    ASSERT_TRUE(c->ok());
    EXPECT_EQ(frame(*c), nlohmann::json({{"type", "session_initialized"}}));

    auto hs = vendor_.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].query, "model=grok-voice-latest");
    EXPECT_EQ(hs[0].headers.value_or("authorization"), "Bearer xk1");
    EXPECT_EQ(hs[0].headers.value_or("x-bot-id"), "assistant");
    // Frames reach the fake on another thread, so the test waits for the first one before it
    // indexes into the list.
    ASSERT_TRUE(vendor_.wait_frames(1));
    auto update = nlohmann::json::parse(vendor_.frames()[0].data);
    EXPECT_EQ(update.dump(), vendor_.frames()[0].data) << "compact, sorted keys";
    voice::RealtimeConfig expected;
    // No chat with this id is stored, so the instructions hold no earlier messages and equal those
    // of a call without a chat_id.
    expected.instructions = build_voice_instructions(*store_, "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    expected.keyterms = {"Orvo", "OrvoAI", "OrvoLoop", "Ravik"};
    expected.replace = nlohmann::json{{"Orvo", "Or-voh"}, {"OrvoAI", "Or-voh A I"}, {"OrvoLoop", "Or-voh Loop"}};
    expected.tools = {voice_task_tool_definition()};
    EXPECT_EQ(update, voice::session_update_message(expected));
    // The comparison above builds both sides with the same functions and would follow a change in
    // the persona text. The fixed size does not, so such a change shows here.
    EXPECT_EQ(update["session"]["instructions"].get<std::string>().size(), 517u);

    ASSERT_TRUE(c->send_binary(std::string("\x01\x02\x03", 3)));
    EXPECT_EQ(frame(*c), nlohmann::json({{"type", "transcription_start"}}));
    // Compared as raw text and not as parsed JSON, which pins the exact bytes the client receives,
    // sorted keys included.
    EXPECT_EQ(c->next_text(20s), R"({"text":"Hi there","type":"transcription_text"})");
    EXPECT_EQ(frame(*c), nlohmann::json({{"type", "transcription_end"}}));
    // The call named no chat, so the session has to choose one. It tells the client the id once
    // the spoken turn has ended and before playback starts, and the checks on the store below
    // depend on that id.
    auto bound = frame(*c);
    ASSERT_EQ(bound["type"], "chat_bound");
    const std::string chat = bound["chatId"];
    EXPECT_EQ(frame(*c), nlohmann::json({{"type", "playback_start"}}));
    // next() is used in place of next_text() because the audio comes as a binary frame, although
    // the service sent it as text inside a JSON event.
    auto audio = c->next(20s);
    ASSERT_TRUE(audio);
    EXPECT_TRUE(audio->binary);
    // The length is given because the data begins with a zero byte; without it the string would
    // end there and be empty.
    EXPECT_EQ(audio->data, std::string("\x00\x01\x02", 3));
    // The client gets each piece as it was spoken, with no space added. Only the stored message
    // below is joined, to "Hello. How are you".
    EXPECT_EQ(frame(*c), nlohmann::json({{"type", "response_text"}, {"text", "Hello."}}));
    EXPECT_EQ(frame(*c), nlohmann::json({{"type", "response_text"}, {"text", "How are you"}}));
    EXPECT_EQ(frame(*c), nlohmann::json({{"type", "playback_end"}}));
    ASSERT_TRUE(vendor_.wait_frames(2));
    EXPECT_TRUE(vendor_.frames()[1].binary);
    EXPECT_EQ(vendor_.frames()[1].data, std::string("\x01\x02\x03", 3));

    // Two checks in one: the query has to succeed, and it has to find a row.
    auto row = db::get_chat(*store_, chat);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->title, "New Chat");
    EXPECT_EQ((*row)->session_name, "agent:assistant:thread:" + chat);
    auto messages = db::get_chat_messages(*store_, chat);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ((*messages)[0].role, "user");
    EXPECT_EQ((*messages)[0].content, "Hi there");
    EXPECT_EQ((*messages)[1].role, "assistant");
    EXPECT_EQ((*messages)[1].content, "Hello. How are you");
    EXPECT_EQ((*messages)[1].metadata, R"({"voice":true})");
    // The hub must announce the turns in stored order and with their stored ids, the user's first.
    // get_if gives null if the wait ended with something other than an event, and the ASSERT stops
    // the test before it is dereferenced.
    for (const auto& m : *messages) {
        auto item = hub.recv_for(10s);
        auto* e = std::get_if<HubEventPtr>(&item);
        ASSERT_TRUE(e);
        EXPECT_EQ((*e)->type, "voice_message");
        EXPECT_EQ(*(*e)->data,
                  nlohmann::json({{"chatId", chat}, {"content", m.content}, {"id", m.id}, {"role", m.role}}));
    }
}

TEST_F(VoiceCallTest, TypedTextInterruptsAndTheInterfacesControlMessages) {
    key();
    start_session();
    // The fake opens an answer but never ends it, so there is still one to cancel when the
    // interrupts come.
    vendor_.on("response.create", {ev({{"type", "response.created"}})});
    auto c = call("?agent_id=assistant");
    ASSERT_TRUE(c->ok());
    EXPECT_EQ(frame(*c)["type"], "session_initialized");
    // None of these may reach the service. Nothing is checked here; the exact list at the end
    // would show a stray frame between session.update and conversation.item.create.
    for (auto quiet : {R"({"type":"KeepAlive"})", R"({"type":"Start","agentId":"assistant"})", "hello"}) {
        ASSERT_TRUE(c->send(quiet));
    }
    ASSERT_TRUE(c->send(R"({"type":"text_input","text":"hello"})"));
    // Waiting for playback_start makes sure the session knows of the open answer. An interrupt
    // sent earlier could find nothing to cancel.
    EXPECT_EQ(frame(*c), nlohmann::json({{"type", "playback_start"}}));
    ASSERT_TRUE(c->send(R"({"type":"interrupt"})"));
    // The second interrupt finds the answer already cancelled, so it clears the input buffer again
    // but sends no second response.cancel.
    ASSERT_TRUE(c->send(R"({"type":"interrupt"})"));
    ASSERT_TRUE(c->send(R"({"type":"Stop"})"));
    // Seven frames: one session update, two for the typed text, two for the first interrupt, one
    // for the second, and the close that Stop causes.
    ASSERT_TRUE(vendor_.wait_frames(7));
    EXPECT_EQ(vendor_.frame_types(),
              (std::vector<std::string>{"session.update", "conversation.item.create", "response.create",
                                        "input_audio_buffer.clear", "response.cancel", "input_audio_buffer.clear",
                                        "<close>"}));
}

TEST_F(VoiceCallTest, FunctionCallsAnswerEachAndAskForOneResponse) {
    key();
    // Both calls arrive while the answer is still open, and response.done comes last. The session
    // has to hold its request for the next answer until both outputs are sent.
    vendor_.on("session.update",
               {ev({{"type", "session.created"}}), ev({{"type", "response.created"}}),
                ev({{"type", "response.function_call_arguments.done"}, {"call_id", "c1"}, {"name", "orvo"}, {"arguments", "{}"}}),
                ev({{"type", "response.function_call_arguments.done"}, {"call_id", "c2"}, {"name", "os"},
                    {"arguments", R"({"command":"ls"})"}}),
                ev({{"type", "response.done"}})});
    auto c = call("?agent_id=assistant");
    ASSERT_TRUE(c->ok());
    ASSERT_TRUE(vendor_.wait_frames(4));
    auto frames = vendor_.frames();
    // Keyed by call id, so the test does not depend on which of the two outputs is sent first.
    std::map<std::string, std::string> outputs;
    // Frame 0 is the session update and frame 3 the request for a new answer, which leaves 1 and 2
    // for the outputs.
    for (int i = 1; i <= 2; ++i) {
        auto j = nlohmann::json::parse(frames[i].data);
        ASSERT_EQ(j["type"], "conversation.item.create");
        outputs[j["item"]["call_id"]] = j["item"]["output"];
    }
    EXPECT_EQ(outputs["c1"], R"({"content":"The orvo tool needs a `task` string describing what to do.","ok":false})");
    EXPECT_EQ(outputs["c2"], R"({"content":"Unknown function 'os'.","ok":false})");
    EXPECT_EQ(nlohmann::json::parse(frames[3].data)["type"], "response.create");
    EXPECT_EQ(vendor_.frame_types().size(), 4u) << "one response.create, after the last output";
}

// A result that comes after the answer ended asks for the next answer at once.
TEST_F(VoiceCallTest, AResultAfterTheAnswerAsksForTheNextAtOnce) {
    key();
    // Here response.done comes before the call, so no later end of an answer can prompt the
    // request; the output itself has to. The call also lacks "arguments" and names an unknown
    // function, and is still answered.
    vendor_.on("session.update",
               {ev({{"type", "session.created"}}), ev({{"type", "response.created"}}), ev({{"type", "response.done"}}),
                ev({{"type", "response.function_call_arguments.done"}, {"call_id", "c1"}, {"name", "os"}})});
    auto c = call("?agent_id=assistant");
    ASSERT_TRUE(c->ok());
    ASSERT_TRUE(vendor_.wait_frames(3));
    EXPECT_EQ(vendor_.frame_types(),
              (std::vector<std::string>{"session.update", "conversation.item.create", "response.create"}));
}

TEST_F(VoiceCallTest, VendorErrorsReachTheClientExceptTheCancelRace) {
    key();
    // The client reads frames in order, so finding "boom" first shows that the cancellation error
    // was held back. No session.created is scripted, so no session_initialized comes before it.
    vendor_.on("session.update", {ev({{"type", "error"}, {"error", {{"message", "Cancellation failed: none"}}}}),
                                  ev({{"type", "error"}, {"error", {{"message", "boom"}}}})});
    auto c = call("?agent_id=assistant");
    ASSERT_TRUE(c->ok());
    EXPECT_EQ(c->next_text(20s), R"({"message":"boom","type":"Error"})");
}

TEST_F(VoiceCallTest, HangingUpStoresWhatWasSaid) {
    key();
    start_session();
    // The script sends neither an end of speech nor an answer, so the user's turn is still open
    // when the client hangs up.
    vendor_.on("binary", {ev({{"type", "conversation.item.input_audio_transcription.updated"}, {"transcript", "Bye"}})});
    const std::string chat = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    auto c = call("?agent_id=assistant&chat_id=" + chat);
    ASSERT_TRUE(c->ok());
    EXPECT_EQ(frame(*c)["type"], "session_initialized");
    ASSERT_TRUE(c->send_binary("pcm"));
    // Reading the transcript first proves the session has it; closing earlier could end the call
    // with nothing to store.
    EXPECT_EQ(frame(*c)["text"], "Bye");
    c->close();
    // The session finishes on its own after the socket closes, so the test polls the store until
    // the message is there.
    ASSERT_TRUE(orvo::test::eventually([&] {
        auto m = db::get_chat_messages(*store_, chat);
        return m && m->size() == 1;
    }));
    auto m = db::get_chat_messages(*store_, chat);
    EXPECT_EQ((*m)[0].role, "user");
    EXPECT_EQ((*m)[0].content, "Bye");
    auto row = db::get_chat(*store_, chat);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->session_name, "agent:assistant:thread:" + chat) << "the chat is made before the last store";
    ASSERT_TRUE(orvo::test::eventually([&] { return vendor_.frame_types().back() == "<close>"; }));
}

TEST_F(VoiceCallTest, RefusalsComeBeforeAnyDial) {
    struct Case {
        std::string query;
        std::string api_key;  // empty: no profile
        std::string message;  // the whole text, or its start when it ends in "..."
    };
    // In each case the upgrade itself succeeds and the refusal comes as an Error frame. An empty
    // agent_id counts as a missing one, and the key with a line break is turned down while the
    // request is being built, not by the service.
    const std::vector<Case> cases = {
        {"", "xk1", "Voice needs an agent to bind to."},
        {"?agent_id=", "xk1", "Voice needs an agent to bind to."},
        {"?agent_id=assistant&chat_id=x:channel:slack", "xk1", "Voice needs a chat id in UUID form."},
        {"?agent_id=assistant", "",
         "Voice conversation needs a OrvoAI account or an xAI API key (Settings \xE2\x86\x92 Providers)."},
        {"?agent_id=assistant", "a\nb", "Voice connection failed: realtime voice error: invalid bearer token"},
    };
    for (const auto& k : cases) {
        // Each case starts without a credential. A profile left from the case before would hide
        // the one that needs none, and key() uses the same id each time.
        sql("DELETE FROM auth_profiles");
        if (!k.api_key.empty()) key(k.api_key);
        auto c = call(k.query);
        ASSERT_TRUE(c->ok());
        EXPECT_EQ(frame(*c), nlohmann::json({{"message", k.message}, {"type", "Error"}})) << k.query;
    }
    EXPECT_TRUE(vendor_.handshakes().empty());
}

TEST_F(VoiceCallTest, ARefusedHandshakeIsReported) {
    key();
    vendor_.refuse(401);
    auto c = call("?agent_id=assistant");
    ASSERT_TRUE(c->ok());
    auto f = frame(*c);
    EXPECT_EQ(f["type"], "Error");
    // Only the start is compared, because the rest depends on how the dial reports its failure.
    EXPECT_TRUE(f["message"].get<std::string>().starts_with(
        "Voice connection failed: realtime voice error: realtime dial failed: "))
        << f;
}

TEST_F(VoiceCallTest, AChatOfAnotherAgentIsRefused) {
    key();
    const std::string chat = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
    // The owner is read from the session name: it says someone-else while the call asks for
    // assistant, so the chat is refused before any dial.
    ASSERT_TRUE(db::create_chat(*store_, chat, "agent:someone-else:thread:" + chat, "New Chat", std::nullopt));
    auto c = call("?agent_id=assistant&chat_id=" + chat);
    ASSERT_TRUE(c->ok());
    EXPECT_EQ(frame(*c), nlohmann::json({{"message", "That chat belongs to another agent."}, {"type", "Error"}}));
    EXPECT_TRUE(vendor_.handshakes().empty());
}

}  // namespace
}  // namespace orvo::server
