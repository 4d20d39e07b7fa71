// GET /agent/voice-sample/{voice_id}: cached clips, fresh ones from the fake
// realtime service, and which clips are kept.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/provider_queries.h"
#include "handler_store_fixture.h"
#include "secrets/credential.h"
#include "server/voice/voice_sample.h"
#include "support/fake_realtime_vendor.h"
#include "support/temp_dir.h"
#include "voice/realtime_config.h"

namespace orvo::server {
namespace {

using orvo::test::FakeRealtimeVendor;
using orvo::test::VendorFrame;
namespace fs = std::filesystem;

// Serves the sample route over a real store, with the fake service behind it. A request first
// looks for a kept clip in cache(). Without one it needs a credential, then opens a short session
// with the service, wraps the audio it gets as WAV and keeps the clip if it is complete. Tests
// therefore choose their path by what they set up before get(): a cached file, key(), or a script
// on vendor_.
class VoiceSampleTest : public test::HandlerStoreTest {
protected:
    void SetUp() override {
        // Initialised once per process, however many tests run, and ahead of any stored key.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("voice-sample-test"));
        (void)keyed;
        HandlerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        // The .invalid domain is reserved and never resolves, so a session can reach a service
        // only through the profile from key(). The handlers are registered before serve() starts
        // answering.
        register_voice_handlers({store_, "https://ravik.invalid", std::chrono::milliseconds(1500)}, parts_.api);
        serve();
    }
    void key() {
        db::AuthProfileFields f{.id = "x", .name = "x", .provider = "xai", .api_key = "xk1", .base_url = base_};
        ASSERT_TRUE(db::create_auth_profile(*store_, f));
    }
    // The clip is named after the voice id, so one file belongs to one voice.
    fs::path cache() const { return home_ / "voice-samples" / "eve.wav"; }

    FakeRealtimeVendor vendor_;
    // Needs vendor_ to be built first, which the order of the two declarations ensures.
    std::string base_ = vendor_.base_url();
};

TEST_F(VoiceSampleTest, UnknownVoiceIsRefused) {
    // Ids are matched with their case, so "EVE" is refused although "eve" exists.
    auto res = get("/agent/voice-sample/EVE");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, R"({"error":"validation error: unknown voice id"})");
}

TEST_F(VoiceSampleTest, ACachedClipIsAnsweredWithoutACredential) {
    fs::create_directories(cache().parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // request reads the file. "abc" is no WAV and comes back as it is, so a kept clip is sent
    // without a look at its content.
    std::ofstream(cache(), std::ios::binary) << "abc";
    auto res = get("/agent/voice-sample/eve");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "abc");
    EXPECT_EQ(res.header("content-type"), "audio/wav");
    EXPECT_EQ(res.header("cache-control"), "private, max-age=86400");
    EXPECT_TRUE(vendor_.handshakes().empty());
}

TEST_F(VoiceSampleTest, NoCredential) {
    // Neither a kept clip nor a profile exists here, so the request fails on the credential, as a
    // 400.
    auto res = get("/agent/voice-sample/eve");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(nlohmann::json::parse(res.body)["error"],
              "validation error: Voice needs a OrvoAI account or an xAI API key (Settings \xE2\x86\x92 Providers).");
}

TEST_F(VoiceSampleTest, AFreshClipIsMadeAnsweredAndKept) {
    key();
    // Ten bytes of audio, then the event that marks the answer as complete. Without that event the
    // clip would not be kept.
    vendor_.on("response.create", {VendorFrame::bytes(std::string(10, '\x05')),
                                   VendorFrame::text(R"({"type":"response.done"})")});
    auto res = get("/agent/voice-sample/eve");
    ASSERT_EQ(res.status, 200) << res.body;
    // 44 bytes of header and 10 of audio. The two sizes inside are 36 + 10 = 46 and 10.
    ASSERT_EQ(res.body.size(), 54u);
    EXPECT_EQ(static_cast<unsigned char>(res.body[4]), 46);
    EXPECT_EQ(static_cast<unsigned char>(res.body[40]), 10);
    EXPECT_EQ(orvo::test::read_file(cache()), res.body);
    // A sample belongs to no agent, so the header that a voice call fills with the agent id is
    // left out.
    EXPECT_FALSE(vendor_.handshakes()[0].headers.get("x-bot-id"));
    // The fourth entry is the close, which may reach the fake after the answer has reached the
    // client.
    ASSERT_TRUE(vendor_.wait_frames(4));
    EXPECT_EQ(vendor_.frame_types(), (std::vector<std::string>{"session.update", "conversation.item.create",
                                                               "response.create", "<close>"}));
    auto frames = vendor_.frames();
    // Everything but the instructions stays at its default, so a sample session has no tools or
    // key terms of its own.
    voice::RealtimeConfig expected;
    expected.instructions =
        "You are demonstrating this voice for a short preview. Say exactly what you are asked to say, nothing else.";
    EXPECT_EQ(nlohmann::json::parse(frames[0].data), voice::session_update_message(expected));
    auto text = nlohmann::json::parse(frames[1].data)["item"]["content"][0]["text"].get<std::string>();
    EXPECT_EQ(text, "Say exactly: \"Hi! This is how I sound. Ready when you are.\"");
    EXPECT_EQ(text.size(), 59u);
}

TEST_F(VoiceSampleTest, AClipCutShortIsAnsweredButNotKept) {
    key();
    vendor_.on("response.create", {VendorFrame::bytes("four")});  // and then silence
    auto res = get("/agent/voice-sample/eve");
    ASSERT_EQ(res.status, 200) << res.body;
    // 44 + 4: the bytes that did arrive are still answered as a valid clip.
    EXPECT_EQ(res.body.size(), 48u);
    // Keeping it would serve the short clip on every later request, since a kept one is answered
    // first.
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(VoiceSampleTest, AnErrorBeforeAudioIsNoClip) {
    key();
    vendor_.on("response.create", {VendorFrame::text(R"({"type":"error","error":{"message":"nope"}})")});
    auto res = get("/agent/voice-sample/eve");
    // Without a single byte of audio there is nothing to wrap. The service's own message, "nope",
    // does not appear in the answer.
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, R"({"error":"voice sample produced no audio"})");
}

TEST_F(VoiceSampleTest, AFailedDial) {
    key();
    vendor_.refuse(401);
    auto res = get("/agent/voice-sample/eve");
    EXPECT_EQ(res.status, 500);
    EXPECT_TRUE(nlohmann::json::parse(res.body)["error"].get<std::string>().starts_with(
        "voice sample failed: realtime voice error: realtime dial failed: "))
        << res.body;
}

TEST_F(VoiceSampleTest, AFileInPlaceOfTheCacheFolder) {
    key();
    // The script has to serve two sessions, one for each request below, hence the -1.
    vendor_.on("response.create", {VendorFrame::bytes("ab"), VendorFrame::text(R"({"type":"response.done"})")}, -1);
    // A plain file takes the name the folder needs, so the clip cannot be written. Failing to keep
    // it must not cost the client the answer.
    std::ofstream(home_ / "voice-samples") << "in the way";
    EXPECT_EQ(get("/agent/voice-sample/eve").status, 200);
    EXPECT_EQ(get("/agent/voice-sample/eve").status, 200);
    EXPECT_EQ(vendor_.handshakes().size(), 2u) << "nothing was kept, so the second clip is made afresh";
}

}  // namespace
}  // namespace orvo::server
