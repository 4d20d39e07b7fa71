// The real program and a vendor that quotes the key and the Authorization
// header it was sent in every error: neither reaches the connection test's
// answer, a chat_error frame, the log file or the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-echoed-secret-40417";

// The secret comes back twice in one message: once as the fixed key and once inside the quoted
// header, "Bearer " included. Redaction that handled just the first place would still fail the
// searches below.
orvo::test::ScriptedResponse quoting(const orvo::test::RecordedRequest& req) {
    const std::string header = req.headers.value_or("authorization");
    const json body = {{"error",
                        {{"message", "Incorrect API key provided: " + std::string(kKey) + ". You sent '" + header + "'"},
                         {"code", "invalid_api_key"},
                         {"type", "invalid_request_error"}}}};
    return orvo::test::ScriptedResponse::text(401, body.dump(), "application/json");
}

TEST(ProviderSecretProgram, AVendorQuotingTheKeyLeaksItNowhere) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(quoting);
    // With ORVO_LOG set to debug, the search of the log near the end covers the debug lines too.
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_LOG", "debug"}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;

    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), kKey, "Quoting vendor");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
    const std::string id = json::parse(created->body)["id"];

    auto tested = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/providers/" + id + "/test", "{}"));
    ASSERT_TRUE(tested);
    ASSERT_EQ(tested->status, 200);
    const json answer = json::parse(tested->body);
    EXPECT_EQ(answer["success"], false);
    const std::string message = answer["message"];
    // Pins the vendor's own wording around the placeholder, so dropping the whole message would
    // not pass as redaction.
    EXPECT_TRUE(message.starts_with("Provider error: authentication error: Incorrect API key provided: [redacted]"))
        << message;
    // The raw body is searched, not the parsed message, so a key in another field is caught as
    // well.
    EXPECT_EQ(tested->body.find(kKey), std::string::npos) << tested->body;

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m-leak","data":{"prompt":"Hi","session_id":"leak"}})");
    bool errored = false;
    // Frames sent before the error are searched too. A chat_complete fails the test at once, since
    // no chat_error would be expected after it.
    while (!errored) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "no chat_error\n" << orvo.output();
        EXPECT_EQ(t->find(kKey), std::string::npos) << *t;
        const json f = json::parse(*t);
        ASSERT_NE(f.value("type", ""), "chat_complete") << *t;
        if (f.value("type", "") == "chat_error") {
            errored = true;
            // The placeholder shows that the vendor's text did reach this frame and lost its key
            // on the way.
            EXPECT_NE(t->find("[redacted]"), std::string::npos) << *t;
        }
    }
    ws.close();

    // The vendor was sent the key; nothing of ours repeats it.
    ASSERT_FALSE(vendor.requests().empty());
    // Without proof that the key was really sent, its absence elsewhere would show nothing.
    EXPECT_EQ(vendor.requests().back().headers.value_or("authorization"), std::string("Bearer ") + kKey);
    // The program is stopped before its log and output are read, so that what it writes while
    // shutting down is searched as well.
    ASSERT_TRUE(orvo.stop());
    const std::string log = orvo::test::read_file(orvo.home() / "logs" / "orvo.log");
    // The failure has to be in the log, or the next check would pass on a log that never recorded
    // it.
    EXPECT_NE(log.find("provider HTTP error"), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
    EXPECT_EQ(orvo.output().find(kKey), std::string::npos);
}

}  // namespace
}  // namespace orvo::server::test
