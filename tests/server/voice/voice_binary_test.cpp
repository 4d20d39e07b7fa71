// Voice in the real program: a saved xAI profile whose base URL is the fake
// realtime service, a call on /ws/voice/conversation and a voice sample.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/fake_realtime_vendor.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::VendorFrame;
using namespace std::chrono_literals;

VendorFrame ev(const json& j) { return VendorFrame::text(j.dump()); }

class VoiceProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Fatal, so a program that failed to start is reported with its own error and no profile
        // is posted to it.
        ASSERT_TRUE(orvo_.running()) << orvo_.error();
        add_profile({{"name", "voice"}, {"provider", "xai"}, {"apiKey", "xk1"}, {"baseUrl", vendor_.base_url()}});
    }
    // Saves a provider profile through the program's public API, as a client would. It returns
    // void because the ASSERT macros need that; a failure ends only this function.
    void add_profile(const json& body) {
        net::HttpRequest r;
        r.method = "POST";
        r.url = orvo_.base_url() + "/api/v1/providers";
        r.body = body.dump();
        r.headers.set("Content-Type", "application/json");
        auto res = http_.send(r);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
    }

    // Declared before the program, so it is destroyed after it and the program never outlives the
    // service it dials.
    orvo::test::FakeRealtimeVendor vendor_;
    // Both variables are set to empty for the program, so it does not take over the session bus or
    // runtime folder of the machine running the tests.
    orvo::test::OrvoProcess orvo_{{.env = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", ""}}}};
    net::HttpClient http_;
};

TEST_F(VoiceProgram, ACallDialsTheProfilesEndpointAndStoresTheTurn) {
    // The vendor answers by the type of frame it receives: the session.update gets
    // session.created, and the first audio frame gets a whole turn, from transcript to
    // response.done.
    vendor_.on("session.update", {ev({{"type", "session.created"}})});
    vendor_.on("binary", {ev({{"type", "conversation.item.input_audio_transcription.updated"}, {"transcript", "Hi there"}}),
                          ev({{"type", "response.created"}}),
                          ev({{"type", "response.output_audio_transcript.delta"}, {"delta", "Hello."}}),
                          ev({{"type", "response.done"}})});
    orvo::test::WsTestClient c(orvo_.port(), "/ws/voice/conversation?agent_id=assistant");
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(c.next_text(20s), R"({"type":"session_initialized"})");
    auto hs = vendor_.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].path, "/v1/realtime");
    EXPECT_EQ(hs[0].query, "model=grok-voice-latest");
    // The key comes from the saved profile, while x-bot-id carries the agent_id of the client's
    // own address.
    EXPECT_EQ(hs[0].headers.value_or("authorization"), "Bearer xk1");
    EXPECT_EQ(hs[0].headers.value_or("x-bot-id"), "assistant");
    auto update = json::parse(vendor_.frames()[0].data);
    EXPECT_EQ(update["session"]["voice"], "eve");
    EXPECT_EQ(update["session"]["tools"][0]["name"], "orvo");
    // Pins the length of the instructions, so an edit that changes their size has to change this
    // number too.
    EXPECT_EQ(update["session"]["instructions"].get<std::string>().size(), 517u);

    // One audio frame sets off all four vendor events. The client must see them as transcription,
    // chat_bound, playback_start, response_text and playback_end, in that order. The texts are
    // compared exactly, including the alphabetical key order.
    ASSERT_TRUE(c.send_binary(std::string("\x01\x02\x03", 3)));
    EXPECT_EQ(c.next_text(20s), R"({"text":"Hi there","type":"transcription_text"})");
    // A timeout yields "{}", so the missing type fails the assertion below with no parse
    // exception. The assertion is fatal because chatId is used afterwards.
    auto bound = json::parse(c.next_text(20s).value_or("{}"));
    ASSERT_EQ(bound["type"], "chat_bound");
    EXPECT_EQ(c.next_text(20s), R"({"type":"playback_start"})");
    EXPECT_EQ(c.next_text(20s), R"({"text":"Hello.","type":"response_text"})");
    EXPECT_EQ(c.next_text(20s), R"({"type":"playback_end"})");

    auto msgs = http_.get(orvo_.base_url() + "/api/v1/chats/" + bound["chatId"].get<std::string>() + "/messages");
    ASSERT_TRUE(msgs);
    EXPECT_NE(msgs->body.find("Hi there"), std::string::npos) << msgs->body;
    EXPECT_NE(msgs->body.find("Hello."), std::string::npos) << msgs->body;
    EXPECT_EQ(orvo::test::read_file(orvo_.home() / "logs" / "orvo.log").find("xk1"), std::string::npos)
        << "the key is never logged";
}

TEST_F(VoiceProgram, AVoiceSampleIsMadeOnceAndThenServedFromItsFile) {
    vendor_.on("response.create",
               {VendorFrame::bytes(std::string(10, '\x01')), ev({{"type", "response.done"}})});
    auto first = http_.get(orvo_.base_url() + "/api/v1/agent/voice-sample/eve");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    // The body is 44 bytes longer than the 10 bytes of audio the vendor sent.
    EXPECT_EQ(first->body.size(), 54u);
    EXPECT_EQ(first->headers.value_or("cache-control"), "private, max-age=86400");
    auto second = http_.get(orvo_.base_url() + "/api/v1/agent/voice-sample/eve");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, first->body);
    // Two requests but a single connection to the vendor: the second answer did not come from
    // there.
    EXPECT_EQ(vendor_.handshakes().size(), 1u);
}

// The "orvo" function runs the agent: the fake model's streamed text is the
// function's output, and only then does the service get response.create.
TEST_F(VoiceProgram, TheTaskToolRunsTheAgent) {
    orvo::test::FakeHttpServer model;
    model.set_handler([](const orvo::test::RecordedRequest&) {
        using orvo::test::sse;
        // Builds one streamed chunk. "Done." and " Printed." arrive separately and must come out
        // joined as "Done. Printed.", with the space taken from the second chunk.
        auto piece = [](const char* t) {
            return sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", t}}}}})}});
        };
        return orvo::test::ScriptedResponse::text(
            200, piece("Done.") + piece(" Printed.") + orvo::test::sse_finish("stop") + "data: [DONE]\n\n",
            "text/event-stream");
    });
    add_profile({{"name", "brain"}, {"provider", "deepseek"}, {"apiKey", "sk-1"}, {"model", "m"},
                 {"baseUrl", model.url("/v1")}, {"priority", 10}});
    // The inner dump gives {"task":"print the report"}; wrapping that text in json and dumping it
    // again gives a quoted string with escaped quotes. Parsing the arguments once therefore yields
    // a string, not an object, and the program has to parse again to find the task.
    const std::string args = json(json{{"task", "print the report"}}.dump()).dump();  // encoded once more
    // The function call follows session.created directly, so the tool runs without any audio from
    // the client.
    vendor_.on("session.update", {ev({{"type", "session.created"}}),
                                  ev({{"type", "response.function_call_arguments.done"}, {"call_id", "c1"},
                                      {"name", "orvo"}, {"arguments", args}})});
    orvo::test::WsTestClient c(orvo_.port(), "/ws/voice/conversation?agent_id=assistant");
    ASSERT_TRUE(c.ok()) << c.error().message;
    // Three frames are the session.update, the function's output and response.create, which is why
    // the checks below use indexes 1 and 2.
    ASSERT_TRUE(vendor_.wait_frames(3)) << orvo_.output();
    auto frames = vendor_.frames();
    auto output = json::parse(frames[1].data);
    EXPECT_EQ(output["item"]["output"], R"({"content":"Done. Printed.","ok":true})") << frames[1].data;
    EXPECT_EQ(json::parse(frames[2].data)["type"], "response.create");
}

}  // namespace
}  // namespace orvo::server::test
