// A chat frame from the interface whose attachments were uploaded to the
// local uploads folder, over a real /ws socket, a migrated SQLite file, a
// scripted model and a loopback stand-in of the speech-to-text endpoint:
// the audio reaches the model as its transcript, a small image as an image,
// a file neither here nor retrievable as its note.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "db/provider_queries.h"
#include "secrets/credential.h"
#include "secrets/credential_cipher.h"
#include "server/attachments/frame_attachments.h"
#include "socket_app_fixture.h"
#include "support/env_guard.h"
#include "support/fake_http_server.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// The first test follows one chat frame from the socket to the request the scripted model
// receives: files are placed in the uploads folder, the speech endpoint is a loopback server, and
// the user message is compared as a whole. Everything the frame depends on, from the home folder
// to the provider, the speech profile and the files, is set up before the app serves. The second
// test needs no app and checks how a frame's attachment list is read, where one malformed entry
// empties the whole list.
TEST(ChatAttachmentsSocket, UploadedAudioImageAndMissingFileReachTheModel) {
    // A function-local static runs once per process, even when the test is repeated; it comes
    // before the profile with an API key is stored.
    static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("chat-attachments-test-key"));
    (void)keyed;
    orvo::test::TempDir home;
    orvo::test::EnvGuard env;
    // Set before the app is built, so that the app and the test agree on the uploads folder under
    // this home.
    env.set("ORVO_HOME", home.path().string());
    SocketApp app({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)});
    auto provider = std::make_shared<agent::test::ScriptedProvider>();
    app.state.providers()->replace({provider});
    provider->push(agent::test::Script::text({"heard it"}));
    orvo::test::FakeHttpServer speech;
    // The trailing newline is not kept: the expected message has a single line break after the
    // transcript.
    speech.enqueue(orvo::test::ScriptedResponse::text(200, "hello world\n"));
    db::AuthProfileFields f{.id = "oa", .name = "oa", .provider = "openai", .api_key = "sk-test-key"};
    const std::string base = "http://127.0.0.1:" + std::to_string(speech.port()) + "/v1";
    // Sends the transcription request to the loopback server instead of the provider's public
    // address.
    f.base_url = base;
    ASSERT_TRUE(db::create_auth_profile(*app.store, f));
    const auto uploads = home.path() / "files" / "uploads";
    std::filesystem::create_directories(uploads);
    // The stored name is the first eight characters of the file id, a hyphen and the file name: id
    // 0a1b2c3d-9999 with v.ogg gives 0a1b2c3d-v.ogg.
    std::ofstream(uploads / "0a1b2c3d-v.ogg", std::ios::binary) << std::string(12000, 'o');
    std::ofstream(uploads / "4e5f6a7b-p.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "px";
    app.serve();

    auto c = app.client();
    // The audio has a generic MIME type, so its .ogg name must mark it as audio. The image is
    // found although its url is just "/p". The PDF has no local copy, and no cloud account is set
    // up to fetch it.
    const json attachments = json::array({
        {{"fileId", "0a1b2c3d-9999"}, {"filename", "v.ogg"}, {"mimeType", "application/octet-stream"},
         {"size", 12000}, {"url", "/files/uploads/0a1b2c3d-v.ogg"}},
        {{"fileId", "4e5f6a7b-9999"}, {"filename", "p.png"}, {"mimeType", "image/png"}, {"size", 10}, {"url", "/p"}},
        {{"fileId", "5e5e5e5e-1"}, {"filename", "r.pdf"}, {"mimeType", "application/pdf"}, {"size", 2048}, {"url", "/r"}},
    });
    c->send(json{{"type", "chat"}, {"data", {{"prompt", "listen"}, {"session_id", "att"}, {"attachments", attachments}}}}
                .dump());
    // Once the run is complete the model's request has been recorded, so the checks below need no
    // polling.
    frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });

    ASSERT_EQ(provider->calls(), 1u);
    // A named copy, because messages and user point into it for the rest of the test.
    const auto requests = provider->requests();
    const auto& messages = requests[0].messages;
    const ai::Message* user = nullptr;
    // Matched by its beginning, since the attachment text is appended to the prompt in the same
    // message.
    for (const auto& m : messages)
        if (m.role == "user" && m.content.starts_with("listen")) user = &m;
    ASSERT_NE(user, nullptr);
    const std::string saved = (uploads / "0a1b2c3d-v.ogg").string();
    // The full comparison also shows that the image adds no text. Sizes are whole KB rounded down:
    // 12000 / 1024 gives 11. The PDF's 2 KB can only come from the size declared in the frame.
    EXPECT_EQ(user->content,
              "listen\n[Audio: v.ogg (11 KB) \xE2\x80\x94 transcript follows]\nhello world\n[The audio file is saved at " +
                  saved +
                  ".]\n[Attached: r.pdf (2 KB) \xE2\x80\x94 could not be retrieved (not signed in to OrvoAI, and no "
                  "local copy). Tell the user the attachment did not arrive.]");
    ASSERT_TRUE(user->images && user->images->size() == 1u);
    EXPECT_EQ((*user->images)[0].media_type, "image/png");
    ASSERT_EQ(speech.requests().size(), 1u);
    EXPECT_EQ(speech.requests()[0].headers.get("authorization").value_or(std::string_view{}), "Bearer sk-test-key");
}

// Reading is all or nothing: a bad entry is not skipped, it discards its good neighbours too.
TEST(FrameAttachments, TheListReadsOnlyWhenEveryEntryHasTheRecordsShape) {
    const json one = {{"fileId", "a"}, {"filename", "b"}, {"mimeType", "c"}, {"size", 1}, {"url", "d"}};
    auto list = read_frame_attachments(json{{"attachments", {one, one}}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file_id, "a");
    EXPECT_EQ(list[0].size, 1u);
    // Each patch spoils one field of a valid entry. 4294967296 is 2^32, one more than an unsigned
    // 32-bit width can hold.
    for (const char* bad : {R"({"size":-1})", R"({"size":"1"})", R"({"url":null})", R"({"width":4294967296})",
                            R"({"thumbnailUrl":3})", R"({"duration":"x"})"}) {
        json entry = one;
        entry.update(json::parse(bad));
        EXPECT_TRUE(read_frame_attachments(json{{"attachments", {one, entry}}}).empty()) << bad;
    }
    // The optional fields are carried over when present, and a null height reads as absent, not as
    // an error.
    json full = one;
    full.update(json::parse(R"({"width":3,"height":null,"duration":1.5,"thumbnailUrl":"t"})"));
    list = read_frame_attachments(json{{"attachments", {full}}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].width, 3u);
    EXPECT_FALSE(list[0].height);
    EXPECT_EQ(list[0].duration, 1.5);
    EXPECT_EQ(list[0].thumbnail_url, "t");
    // A list that is not an array, or a frame that is not an object, gives an empty list instead
    // of throwing.
    EXPECT_TRUE(read_frame_attachments(json{{"attachments", "x"}}).empty());
    EXPECT_TRUE(read_frame_attachments(json::array()).empty());
}

}  // namespace
}  // namespace orvo::server::test
