// POST /files/upload and GET /comm-files/{id} over a real server, a real
// migrated database and the fake OrvoAI cloud on loopback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "db/provider_queries.h"
#include "handler_store_fixture.h"
#include "secrets/credential.h"
#include "server/files/file_handlers.h"
#include "support/fake_cloud_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives uploads and downloads of attachments through HTTP and checks what is left on disk and
// what reached the cloud. With no account linked, an upload is kept locally under a new id; after
// sign_in it goes to the cloud first, and the local copy takes the cloud's id. Copies are named by
// the first eight characters of the id, a dash and the file's base name, and a download looks for
// such a copy before it asks the cloud. A scripted cloud answer has to be set before the request
// that should receive it.
constexpr const char* kToken = "attachment-token-5e1f";
// Part contents are written into the body unescaped, so they must not contain this text after a
// line break and two dashes.
constexpr const char* kBoundary = "XyZ-boundary";

// An unset filename or type leaves that piece out of the part's header, which is not the same as
// sending it empty.
struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> type;
    std::string content;
};

// Builds the raw multipart body: a dashed boundary line before each part and one with two more
// dashes at the end. An empty list gives just that closing line, a form without parts.
std::string form(const std::vector<Part>& parts) {
    std::string body;
    for (const auto& p : parts) {
        body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.filename) body += "; filename=\"" + *p.filename + "\"";
        body += "\r\n";
        if (p.type) body += "Content-Type: " + *p.type + "\r\n";
        body += "\r\n" + p.content + "\r\n";
    }
    return body + "--" + kBoundary + "--\r\n";
}

// Sets up the routes without an account; tests that need one call sign_in themselves.
class AttachmentRoutes : public HandlerStoreTest {
protected:
    void SetUp() override {
        // SetUp runs for each test, but the static makes the credential key be set once per
        // process.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("attachment-routes-test-key"));
        (void)keyed;
        HandlerStoreTest::SetUp();
        // A fatal check in the base SetUp returns from that function alone, so without this line
        // the set-up would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        // The routes have to be in parts_ before serve() starts the server with them. The null
        // argument is the plugin store that deck previews use; nothing here needs it.
        register_file_handlers({store_, cloud_.base_url()}, nullptr, parts_.api);
        serve();
    }
    void sign_in() {
        std::ofstream(home_ / "bot_id") << "0f5b2a64-1c4e-4d7e-9a51-7d3c2b8e6f10\n";
        // The fake cloud is built with the same token, so requests made with this profile are
        // accepted.
        db::AuthProfileFields f{.id = "p1", .name = "p1", .provider = "orvoai", .api_key = kToken};
        ASSERT_TRUE(db::create_auth_profile(*store_, f));
    }
    // The type can be replaced to send a body whose header doesn't fit it.
    RawResponse upload(const std::string& body, std::string type = std::string("multipart/form-data; boundary=") +
                                                                  kBoundary) const {
        return server_->request("POST", "/api/v1/files/upload", "Content-Type: " + type + "\r\n", body);
    }
    fs::path uploads() const { return home_ / "files" / "uploads"; }
    std::vector<std::string> stored() const {
        std::vector<std::string> names;
        // With the error code, a missing uploads folder gives an empty list instead of an
        // exception. The names are sorted because a directory is read in no fixed order.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(uploads(), ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    orvo::test::FakeCloudServer cloud_{kToken};
};

TEST_F(AttachmentRoutes, NotSignedInKeepsALocalCopyServedByItsId) {
    // The text parts before and after the file must be passed over without disturbing it.
    auto r = upload(form({{"other", std::nullopt, std::nullopt, "x"},
                          {"file", "notes.txt", "text/plain", "hello"},
                          {"after", std::nullopt, std::nullopt, "y"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    const json a = json::parse(r.body);
    const std::string id = a["fileId"];
    ASSERT_EQ(id.size(), 36u);
    // Comparing the raw text pins the exact set of fields and the relative url, which leads back
    // to this server.
    EXPECT_EQ(r.body, R"({"fileId":")" + id + R"(","filename":"notes.txt","mimeType":"text/plain","size":5,"url":"/api/v1/comm-files/)" +
                          id + R"("})");
    EXPECT_EQ(orvo::test::read_file(uploads() / (id.substr(0, 8) + "-notes.txt")), "hello");
    // The mask leaves just the permission bits; the copy must be readable and writable by its
    // owner and nobody else.
    EXPECT_EQ(fs::status(uploads() / (id.substr(0, 8) + "-notes.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The type comes from the query, not from the upload: with no query even this text/plain file
    // is served as application/octet-stream. Plain image, video and audio types pass, while SVG
    // and HTML, which can carry scripts, fall back. "%2B" decodes to "+", matching is
    // case-sensitive, and "%0D%0A" decodes to a line break that would begin a new header, hence
    // the check for x-a.
    const std::pair<std::string, std::string> types[] = {
        {"?mime=image/png", "image/png"},        {"?mime=video/mp4", "video/mp4"},
        {"?mime=audio/mpeg", "audio/mpeg"},      {"?mime=image/svg%2Bxml", "application/octet-stream"},
        {"?mime=text/html", "application/octet-stream"}, {"?mime=IMAGE/PNG", "application/octet-stream"},
        {"?mime=image/png%0D%0AX-A:1", "application/octet-stream"}, {"", "application/octet-stream"},
    };
    for (const auto& [query, type] : types) {
        auto got = get("/comm-files/" + id + query);
        EXPECT_EQ(got.status, 200) << query;
        EXPECT_EQ(got.body, "hello") << query;
        EXPECT_EQ(got.header("content-type"), type) << query;
        EXPECT_EQ(got.header("cache-control"), "private, max-age=3600") << query;
        EXPECT_FALSE(got.has_header("x-a")) << query;
    }
    // Neither the upload nor the eight downloads may contact the cloud while no account is linked.
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(AttachmentRoutes, FormsThatCarryNoFile) {
    // The answer repeats the name as sent, "a/b.txt", but the copy on disk uses the last component
    // alone, so a name can't choose a folder.
    auto nested = upload(form({{"file", "a/b.txt", std::nullopt, "bytes"}}));
    ASSERT_EQ(nested.status, 200);
    const json a = json::parse(nested.body);
    EXPECT_EQ(a["filename"], "a/b.txt");
    EXPECT_EQ(a["mimeType"], "application/octet-stream");
    EXPECT_EQ(stored(), std::vector<std::string>{a["fileId"].get<std::string>().substr(0, 8) + "-b.txt"});

    // When two parts are called "file" the later one wins: size 3 is the length of "2,3". Without
    // a filename the name becomes "upload".
    auto bare = upload(form({{"file", std::nullopt, std::nullopt, "1"}, {"file", std::nullopt, "text/csv", "2,3"}}));
    ASSERT_EQ(bare.status, 200);
    EXPECT_EQ(json::parse(bare.body)["filename"], "upload");
    EXPECT_EQ(json::parse(bare.body)["size"], 3);

    // Clears the copies made above, so that the empty folder at the end proves the refused uploads
    // wrote nothing.
    fs::remove_all(uploads());
    // The field name must be exactly "file", and a file of zero bytes counts as no file.
    for (const auto& parts : std::vector<std::vector<Part>>{{{"File", "x.txt", std::nullopt, "hello"}},
                                                            {{"files", "x.txt", std::nullopt, "hello"}},
                                                            {{"file", "x.txt", std::nullopt, ""}},
                                                            {}}) {
        auto r = upload(form(parts));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"error":"validation error: no file provided"})");
    }
    // A request that isn't multipart is refused with plain text rather than the JSON error object
    // used for the cases around it.
    auto as_json = upload("{}", "application/json");
    EXPECT_EQ(as_json.status, 400);
    EXPECT_EQ(as_json.body, "Invalid `boundary` for `multipart/form-data` request");
    // A malformed part header is the client's error, 400, while a body that ends before its
    // closing boundary, as below, is answered with 500.
    auto broken = upload("--" + std::string(kBoundary) + "\r\nno colon here\r\n\r\nx\r\n--" + kBoundary + "--");
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.body, R"({"error":"validation error: Error parsing `multipart/form-data` request"})");
    auto cut = upload("--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nhel");
    EXPECT_EQ(cut.status, 500);
    EXPECT_EQ(cut.body, R"({"error":"Error parsing `multipart/form-data` request"})");
    // 2,100,000 bytes is slightly more than 2 MiB (2,097,152).
    auto big = upload(form({{"file", "big.bin", std::nullopt, std::string(2'100'000, 'a')}}));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_TRUE(stored().empty());
}

TEST_F(AttachmentRoutes, SignedInTheCloudKeepsTheFileAndTheCopyTakesItsId) {
    sign_in();
    // The url on another host and the extra "width" field show that the cloud's answer is passed
    // on unchanged.
    cloud_.script("POST", "/api/v1/files/upload",
                  orvo::test::ScriptedResponse::text(
                      200,
                      R"({"fileId":"9f3c2a1b-0000-4000-8000-000000000001","filename":"notes.txt","mimeType":"text/plain","size":5,"url":"https://cdn.invalid/f","width":4})",
                      "application/json"));
    auto r = upload(form({{"file", "notes.txt", "text/plain", "hello"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body,
              R"({"fileId":"9f3c2a1b-0000-4000-8000-000000000001","filename":"notes.txt","mimeType":"text/plain","size":5,"url":"https://cdn.invalid/f","width":4})");
    EXPECT_EQ(stored(), std::vector<std::string>{"9f3c2a1b-notes.txt"});
    const auto requests = cloud_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v1/files/upload");
    EXPECT_EQ(requests[0].headers.get("authorization"), std::string("Bearer ") + kToken);
    // The file is sent on as a form again, under the same field name.
    EXPECT_NE(requests[0].body.find("name=\"file\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("hello"), std::string::npos);
    // The copy answers under the cloud's id, without asking the cloud.
    EXPECT_EQ(get("/comm-files/9f3c2a1b-0000-4000-8000-000000000001").body, "hello");
    EXPECT_EQ(cloud_.requests().size(), 1u);
}

TEST_F(AttachmentRoutes, ACloudFailureLeavesTheAttachmentLocal) {
    sign_in();
    // Has to exist before the upload so that it catches the warning.
    orvo::test::LogCapture logs;
    cloud_.script("POST", "/api/v1/files/upload", orvo::test::ScriptedResponse::text(500, "busy"));
    auto r = upload(form({{"file", "notes.txt", "text/plain", "hello"}}));
    ASSERT_EQ(r.status, 200);
    const std::string id = json::parse(r.body)["fileId"];
    // The id and url are local ones, as if no account were linked; the client gets a 200 and the
    // reason goes to the log.
    EXPECT_EQ(json::parse(r.body)["url"], "/api/v1/comm-files/" + id);
    EXPECT_EQ(stored(), std::vector<std::string>{id.substr(0, 8) + "-notes.txt"});
    const std::string text = logs.text();
    EXPECT_NE(text.find("kinn upload failed; attachment is local-only"), std::string::npos) << text;
    EXPECT_NE(text.find("upload returned 500 Internal Server Error: busy"), std::string::npos) << text;
}

TEST_F(AttachmentRoutes, FetchesWhatHasNoCopyFromTheCloud) {
    // No account is linked yet, so a 400 rather than the 409 below shows that the id is checked
    // first.
    auto bad = get("/comm-files/xyz");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, R"({"error":"validation error: invalid file id"})");
    std::ofstream(home_ / "bot_id") << "0f5b2a64-1c4e-4d7e-9a51-7d3c2b8e6f10\n";
    // The bot_id file alone doesn't count as a link; the profile created next is what turns the
    // 409 into a fetch.
    auto none = get("/comm-files/abcdef12-3456");
    EXPECT_EQ(none.status, 409) << "not linked is a state";
    EXPECT_EQ(none.body, R"({"error":"not connected to OrvoAI"})");
    db::AuthProfileFields f{.id = "p1", .name = "p1", .provider = "orvoai", .api_key = kToken};
    ASSERT_TRUE(db::create_auth_profile(*store_, f));
    // The mime query sets the type of the answer and is not sent on to the cloud, as the target
    // below shows.
    auto fetched = get("/comm-files/abcdef12-3456?mime=image/png");
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "file-bytes");
    EXPECT_EQ(fetched.header("content-type"), "image/png");
    EXPECT_EQ(cloud_.requests().back().target, "/api/v1/files/abcdef12-3456");
    cloud_.script("GET", "/api/v1/files/abcdef12-0000", orvo::test::ScriptedResponse::text(404, "gone"));
    auto gone = get("/comm-files/abcdef12-0000");
    // The cloud's 404 is not passed through as such: it becomes a 500 whose text carries the
    // cloud's status and body.
    EXPECT_EQ(gone.status, 500);
    EXPECT_EQ(gone.body, R"({"error":"OrvoAI returned 404 Not Found: gone"})");
    // A file past the limit is refused once that much has come, not read whole.
    cloud_.script("GET", "/api/v1/files/abcdef12-1111", orvo::test::ScriptedResponse::text(200, std::string(5000, 'x')));
    // Calling the function directly lets the test set its own limit of 4096 bytes, so a body of
    // 5000 is enough to pass it.
    AttachmentFiles small{store_, cloud_.base_url(), 4096};
    auto large = attachment_bytes(small, "abcdef12-1111");
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().error.to_string(), "fetch failed: file too large");
    // A folder with the id's prefix is no copy.
    fs::create_directories(uploads() / "abcdef12-dir");
    EXPECT_EQ(get("/comm-files/abcdef12-3456").body, "file-bytes");
}

}  // namespace
}  // namespace orvo::server::test
