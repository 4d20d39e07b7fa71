// The attachments of a cloud message made usable by the model: local copies
// and downloads from a loopback stand-in of the cloud's file store, images
// inlined, other files saved and noted, audio sent to a loopback stand-in of
// the speech-to-text endpoint.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "db/provider_queries.h"
#include "db/store.h"
#include "secrets/credential.h"
#include "secrets/credential_cipher.h"
#include "server/attachments/inbound_attachments.h"
#include "support/env_guard.h"
#include "support/fake_http_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using orvo::test::ScriptedResponse;

// These tests run the step that turns a message's attachments into prompt text and inline images.
// The fixture gives each test its own home folder, migrated database and two loopback servers, one
// for the cloud's files and one for speech, so a request shows which service was asked. A test
// places uploads or profiles and queues the servers' answers first, then makes the call, then
// compares the prompt, the returned images and the recorded requests. Notes are appended to the
// prompt, so a test that makes several calls clears it in between.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "tiny";

// The members are built before the constructor body runs, so the servers' ports are known there.
// They are destroyed in reverse order, which lets go of the services and the store before the
// servers and the folder holding the database.
struct Files {
    Files() {
        // Shared by all fixtures of the process: the static runs its initializer once, however
        // many Files are created.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("inbound-attachments-test-key"));
        (void)keyed;
        env.set("ORVO_HOME", dir.path().string());
        // Copies a database that already has its tables, so the copy must be in place before the
        // store opens it.
        orvo::test::copy_migrated_db(dir.path() / "orvo.db");
        store = *db::open_store((dir.path() / "orvo.db").string());
        s.store = store;
        s.uploads_dir = dir.path() / "files" / "uploads";
        s.cloud_api_url = "http://127.0.0.1:" + std::to_string(cloud.port());
        s.ravik_url = "http://127.0.0.1:" + std::to_string(speech.port());
    }
    // Takes the complete stored name, id prefix included. The folder is made here and not in the
    // constructor, so a test without uploads starts with none and the code under test has to
    // create it.
    void upload(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(s.uploads_dir);
        std::ofstream(s.uploads_dir / name, std::ios::binary) << bytes;
    }
    // Without a base_url the field stays unset, which is how the orvoai profiles are made. The
    // ASSERT leaves only this helper, not the test that called it.
    void profile(const std::string& id, const std::string& provider, const std::string& key,
                 std::optional<std::string> base_url = std::nullopt) {
        db::AuthProfileFields f{.id = id, .name = id, .provider = provider, .api_key = key};
        if (base_url) f.base_url = *base_url;
        ASSERT_TRUE(db::create_auth_profile(*store, f));
    }
    // Signing in takes both parts: the bot id file in the home folder and an orvoai profile, whose
    // key is then the bearer token of the downloads.
    void sign_in() {
        std::ofstream(dir.path() / "bot_id") << "0b0b0b0b-1111-2222-3333-444444444444";
        profile("cloud", "orvoai", "cloud-token");
    }
    // The size is what the sender declares, not a measured one; the notes print it even when no
    // file was ever received.
    comm::Attachment attachment(std::string id, std::string name, std::string mime, std::uint64_t size) {
        comm::Attachment a;
        a.file_id = std::move(id);
        a.filename = std::move(name);
        a.mime_type = std::move(mime);
        a.size = size;
        return a;
    }

    orvo::test::TempDir dir;
    orvo::test::EnvGuard env;
    orvo::test::FakeHttpServer cloud;
    orvo::test::FakeHttpServer speech;
    std::shared_ptr<db::Store> store;
    AttachmentServices s;
};

TEST(InboundAttachments, SizeLabelsAudioNamesAndLocalIds) {
    EXPECT_EQ(attachment_size_label(500), "0 KB");
    // KB are whole and rounded down: 12000 / 1024 is 11.7 and prints as 11, and one byte short of
    // a megabyte is still 1023 KB. From 1048576 on the label has one decimal, so 1572864 gives 1.5
    // MB.
    EXPECT_EQ(attachment_size_label(12000), "11 KB");
    EXPECT_EQ(attachment_size_label(1048575), "1023 KB");
    EXPECT_EQ(attachment_size_label(1048576), "1.0 MB");
    EXPECT_EQ(attachment_size_label(1572864), "1.5 MB");
    struct Case {
        const char* name;
        const char* mime;
        bool audio;
    };
    // Either the extension or an "audio/" MIME type is enough. The extension ignores case, follows
    // the last dot and needs a name before it, so ".mp3" alone has none; a dot in a folder name
    // does not count. The MIME prefix is case-sensitive, as "Audio/x" shows.
    for (const Case& c : std::vector<Case>{{"v.OGG", "application/octet-stream", true},
                                           {"voice", "audio/mpeg", true},
                                           {".mp3", "application/octet-stream", false},
                                           {".mp3", "audio/mp4", true},
                                           {"dir.mp3/notes", "text/plain", false},
                                           {"a.b.webm", "", true},
                                           {"x.pdf", "Audio/x", false}}) {
        EXPECT_EQ(is_audio_attachment(c.name, c.mime), c.audio) << c.name;
    }
    EXPECT_TRUE(is_local_file_id("0123abcd-ef"));
    // Seven characters are too few for the eight-character prefix of a stored name. Dots, slashes
    // and letters outside hex are refused, which keeps an id from naming a path beyond the uploads
    // folder.
    for (auto bad : {"0123abc", "0123abcdz", "../../etc", "0123abcd/x", ""}) EXPECT_FALSE(is_local_file_id(bad)) << bad;
}

TEST(InboundAttachments, NoAttachmentsLeaveThePromptAlone) {
    Files f;
    std::string prompt = "hi";
    EXPECT_TRUE(inline_inbound_attachments(f.s, {}, prompt).empty());
    EXPECT_EQ(prompt, "hi");
}

TEST(InboundAttachments, AnAudioUploadIsTranscribedAndAnImageInlined) {
    Files f;
    // The base URL ends in a slash on purpose; the target checked below has no doubled slash.
    f.profile("oa", "openai", "sk-openai-key", "http://127.0.0.1:" + std::to_string(f.speech.port()) + "/v1/");
    f.upload("0123abcd-v.ogg", std::string(12000, 'a'));
    f.upload("89abcdef-p.png", kPng);
    f.speech.enqueue(ScriptedResponse::text(200, "  hello world \n"));
    std::string prompt = "listen";
    // One call gives two results: the images are returned, while the audio's transcript goes into
    // prompt in place.
    const auto images = inline_inbound_attachments(
        f.s,
        {f.attachment("0123abcd-0000", "v.ogg", "application/octet-stream", 12000),
         f.attachment("89abcdef-0000", "p.png", "image/png", kPng.size())},
        prompt);
    const std::string saved = (f.s.uploads_dir / "0123abcd-v.ogg").string();
    // The transcript's outer blanks are trimmed, and the exact match shows that the inlined image
    // leaves no note.
    EXPECT_EQ(prompt, "listen\n[Audio: v.ogg (11 KB) \xE2\x80\x94 transcript follows]\nhello world\n[The audio file is saved at " +
                          saved + ".]");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].media_type, "image/png");
    const auto reqs = f.speech.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1/audio/transcriptions");
    EXPECT_EQ(reqs[0].headers.get("authorization").value_or(std::string_view{}), "Bearer sk-openai-key");
    const auto& body = reqs[0].body;
    // A part that is not found yields npos, the largest value. Checking file first and then model
    // < format < file therefore also proves that the other two parts are present.
    const auto model = body.find("name=\"model\""), format = body.find("name=\"response_format\""),
               file = body.find("name=\"file\"; filename=\"v.ogg\"");
    ASSERT_NE(file, std::string::npos) << body;
    EXPECT_LT(model, format);
    EXPECT_LT(format, file);
    EXPECT_NE(body.find("whisper-1"), std::string::npos);
    // Both files had local copies, so nothing was fetched from the cloud.
    EXPECT_TRUE(f.cloud.requests().empty());
}

TEST(InboundAttachments, TranscriptionOutcomesBecomeTheirNotes) {
    // An empty answer queues nothing on the speech server, an empty provider creates no profile,
    // and note is a fragment the prompt must contain.
    struct Case {
        std::optional<ScriptedResponse> answer;
        std::string provider;
        std::string note;
    };
    // A 200 with only blanks counts as no speech, not as a transcript. The 503 note quotes the
    // server's text, and a 401 is marked as an authentication error.
    const std::vector<Case> cases = {
        {ScriptedResponse::text(200, " \n "), "openai",
         "transcribed, but no speech was found in it. Say so rather than guessing at its contents."},
        {ScriptedResponse::text(503, "overloaded"), "openai",
         "transcription failed: overloaded. Tell the user you could not listen to it; do NOT guess at what it says."},
        {ScriptedResponse::text(401, "bad key"), "orvoai", "transcription failed: authentication error: bad key."},
        {std::nullopt, "", "no transcription provider is configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // A new fixture for each case, so that profiles and recorded requests do not carry over to
        // the next.
        Files f;
        if (c.provider == "openai")
            f.profile("oa", "openai", "k", "http://127.0.0.1:" + std::to_string(f.speech.port()) + "/v1");
        // This profile has no base URL; its request goes to s.ravik_url, which the fixture points
        // at the same speech server.
        if (c.provider == "orvoai") f.profile("cloud", "orvoai", "gw-key");
        if (c.answer) f.speech.enqueue(*c.answer);
        std::string prompt;
        transcribe_audio_attachment(f.s, "abc", "v.ogg", "0 KB", std::nullopt, prompt);
        EXPECT_NE(prompt.find(c.note), std::string::npos) << prompt;
        if (c.provider == "orvoai") {
            ASSERT_EQ(f.speech.requests().size(), 1u);
            EXPECT_EQ(f.speech.requests()[0].target, "/v1/audio/transcriptions");
            EXPECT_EQ(f.speech.requests()[0].headers.get("authorization").value_or(std::string_view{}), "Bearer gw-key");
        }
    }
}

TEST(InboundAttachments, AnOrvoAiProfileWithoutAKeyNeverSendsTheBotId) {
    Files f;
    f.profile("cloud", "orvoai", "");
    std::string prompt;
    transcribe_audio_attachment(f.s, "abc", "v.ogg", "0 KB", std::nullopt, prompt);
    EXPECT_NE(prompt.find("no transcription provider is configured"), std::string::npos);
    // An orvoai profile's request would go to this server, so an empty list shows that nothing was
    // sent.
    EXPECT_TRUE(f.speech.requests().empty());
}

TEST(InboundAttachments, AudioAboveTheLimitIsRefusedUnsent) {
    // One byte over the limit. The answer is the size error and not a connection failure, so the
    // length is checked before any sending; with one decimal the extra byte still prints as 25.0
    // MB.
    auto r = ai::transcribe({"k", "http://127.0.0.1:9"}, std::string(ai::kMaxTranscriptionBytes + 1, 'a'), "big.wav");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "request error: audio file is 25.0 MB; the transcription limit is 25 MB");
}

// One fixture goes through four stages: not signed in, refused by the cloud, downloaded, and found
// locally. The recorded requests add up across them, so the stages cannot be reordered without
// changing the counts.
TEST(InboundAttachments, DownloadsFromTheCloudAndTheirFailures) {
    Files f;
    std::string prompt;
    // The id is valid for a local file, but none is stored and there is no account, so the note
    // gives both reasons. It starts with a line break even when the prompt is empty.
    inline_inbound_attachments(f.s, {f.attachment("0123abcd", "r.pdf", "application/pdf", 2048)}, prompt);
    EXPECT_EQ(prompt, "\n[Attached: r.pdf (2 KB) \xE2\x80\x94 could not be retrieved (not signed in to OrvoAI, and no local "
                      "copy). Tell the user the attachment did not arrive.]");

    f.sign_in();
    f.cloud.enqueue(ScriptedResponse::text(403, "nope"));
    prompt.clear();
    // The slash and the space must be escaped, or the id would change the route; "a/b c" is sent
    // as the single segment a%2Fb%20c.
    inline_inbound_attachments(f.s, {f.attachment("a/b c", "r.pdf", "application/pdf", 2048)}, prompt);
    EXPECT_EQ(prompt, "\n[Attached: r.pdf (2 KB) \xE2\x80\x94 download failed: OrvoAI returned 403 Forbidden: nope. Tell the "
                      "user the attachment did not arrive; do NOT answer as if nothing was attached.]");
    ASSERT_EQ(f.cloud.requests().size(), 1u);
    EXPECT_EQ(f.cloud.requests()[0].target, "/api/v1/files/a%2Fb%20c");
    EXPECT_EQ(f.cloud.requests()[0].headers.get("authorization").value_or(std::string_view{}), "Bearer cloud-token");

    // A downloaded file is saved under its id's first 8 characters and found
    // there by the next message; an id that may not name a local file is not saved.
    f.cloud.enqueue(ScriptedResponse::text(200, "%PDF-1.4 body", "application/pdf"));
    // Both attachments get the same answer, so the different notes below come from their ids
    // alone.
    f.cloud.enqueue(ScriptedResponse::text(200, "%PDF-1.4 body", "application/pdf"));
    prompt.clear();
    inline_inbound_attachments(f.s,
                               {f.attachment("fedcba98-7654", "../r.pdf", "application/pdf", 13),
                                f.attachment("../../x", "s.pdf", "application/pdf", 13)},
                               prompt);
    // Only the last part of "../r.pdf" goes into the stored name, which keeps the file inside the
    // uploads folder; the note still shows the name as it was sent.
    const std::string saved = (f.s.uploads_dir / "fedcba98-r.pdf").string();
    EXPECT_EQ(prompt, "\n[Attached: ../r.pdf (0 KB) \xE2\x80\x94 saved at " + saved +
                          ". Its contents are not included above; open the file if the user's request depends on what "
                          "is inside it.]\n[Attached: s.pdf (0 KB) \xE2\x80\x94 could not be saved to disk. Tell the user it "
                          "is unavailable rather than guessing at its contents.]");
    EXPECT_EQ(orvo::test::read_file(saved), "%PDF-1.4 body");
    prompt.clear();
    inline_inbound_attachments(f.s, {f.attachment("fedcba98-7654", "r.pdf", "application/pdf", 13)}, prompt);
    // One refused request and two downloads make three; the repeated attachment adds none because
    // its saved copy is used.
    EXPECT_EQ(f.cloud.requests().size(), 3u);
    EXPECT_NE(prompt.find("saved at " + saved), std::string::npos);
}

TEST(InboundAttachments, AnImageTooLargeToInlineIsSavedAndNoted) {
    Files f;
    // The eight signature bytes and "tiny" make 12, plus 4194304 gives the declared 4194316,
    // twelve bytes more than 4 MiB.
    f.upload("0123abcd-big.png", kPng + std::string(4 * 1024 * 1024, 'x'));
    std::string prompt;
    // No image is returned, yet the file is not lost: the note tells the model to read it from
    // disk.
    EXPECT_TRUE(inline_inbound_attachments(f.s, {f.attachment("0123abcd", "big.png", "image/png", 4194316)}, prompt)
                    .empty());
    EXPECT_NE(prompt.find("(too large to view inline \xE2\x80\x94 read the file to inspect it). Its contents"),
              std::string::npos)
        << prompt.substr(0, 300);
}

}  // namespace
}  // namespace orvo::server::test
