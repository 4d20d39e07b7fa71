// The session.update message a realtime session starts with.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "voice/realtime_config.h"

namespace orvo::voice {
namespace {

// The expected text is parsed before comparing, so its spacing and line breaks don't count, but
// each member and value must match. The empty instructions string is still sent, unlike the
// optional members of the next test.
TEST(RealtimeConfig, DefaultRecordGivesTheBareSession) {
    RealtimeConfig c;
    EXPECT_EQ(c.model, "grok-voice-latest");
    EXPECT_EQ(c.voice, "eve");
    EXPECT_TRUE(c.url.starts_with("wss://"));
    EXPECT_TRUE(c.url.ends_with("/v1/realtime"));
    const auto m = session_update_message(c);
    const auto expected = nlohmann::json::parse(
        R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},"transport":"binary"},)"
        R"("output":{"format":{"rate":24000,"type":"audio/pcm"},"speed":1.0,"transport":"binary"}},)"
        R"("instructions":"","resumption":{"enabled":true},"turn_detection":{"type":"server_vad"},"voice":"eve"},)"
        R"("type":"session.update"})");
    EXPECT_EQ(m, expected);
    // nlohmann's default object keeps its keys sorted, so "session" is dumped ahead of "type", and
    // "audio" comes first inside it. The session tests compare raw frames and rest on that order.
    EXPECT_TRUE(m.dump().starts_with(R"({"session":{"audio":{"input")"));
}

TEST(RealtimeConfig, OptionalMembersAppearOnlyWhenFilled) {
    RealtimeConfig c;
    c.keyterms = {"Orvo"};
    c.replace = nlohmann::json{{"Orvo", "Or-voh"}};
    // Nests an object, an array and a null, which must come through unchanged: the inner part
    // reads {"a":[1,{"b":null}]}.
    c.tools = {nlohmann::json{{"type", "function"}, {"name", "orvo"}, {"deep", {{"a", {1, {{"b", nullptr}}}}}}}};
    c.speed = 1.25;
    const auto m = session_update_message(c);
    const auto& s = m["session"];
    EXPECT_EQ(s["audio"]["input"]["transcription"], nlohmann::json::parse(R"({"keyterms":["Orvo"]})"));
    EXPECT_EQ(s["replace"], nlohmann::json::parse(R"({"Orvo":"Or-voh"})"));
    EXPECT_EQ(s["tools"], nlohmann::json::array({*c.tools[0]}));
    EXPECT_EQ(s["audio"]["output"]["speed"], 1.25);
    EXPECT_EQ(session_update_message(c), m) << "the record is left as it was";

    c.keyterms.clear();
    // An empty object, not a null, must also leave "replace" out.
    c.replace = nlohmann::json::object();
    c.tools.clear();
    // JSON has no NaN. The check below is on the built value rather than on dumped text, so the
    // builder itself has to put a null there.
    c.speed = std::nan("");
    // Plain auto copies the session out of the temporary message; a reference into it would dangle
    // after this line.
    const auto bare = session_update_message(c)["session"];
    EXPECT_FALSE(bare["audio"]["input"].contains("transcription"));
    EXPECT_FALSE(bare.contains("replace"));
    EXPECT_FALSE(bare.contains("tools"));
    EXPECT_TRUE(bare["audio"]["output"]["speed"].is_null());
}

TEST(VoiceError, DisplayCarriesThePrefix) {
    EXPECT_EQ(VoiceError{"invalid bearer token"}.display(), "realtime voice error: invalid bearer token");
}

}  // namespace
}  // namespace orvo::voice
