// Provider error texts never carry the request's secrets: the cleaning rule
// on its own, then each HTTP provider against a local vendor that quotes
// the key and the Authorization header back in its errors.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "ai/providers/anthropic.h"
#include "ai/providers/gemini.h"
#include "ai/providers/openai.h"
#include "ai/secret_redaction.h"
#include "secrets/credential.h"
#include "core/log.h"
#include "net/http_client.h"
#include "stream_describe.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace orvo::ai {
namespace {

using orvo::test::FakeHttpServer;
using orvo::test::RecordedRequest;
using orvo::test::ScriptedResponse;

TEST(SecretRedaction, RequestSecretsAreFoundInEverySpelling) {
    net::HttpRequest req;
    req.url = "https://user:pa55word@api.example.com/v1/models/m:generate?alt=sse&key=AIza%2Fq-1&api_key=k9k9k9";
    req.headers.add("Authorization", "Bearer sk-live/abc\"def");
    req.headers.add("x-api-key", "sk-ant-xyz");
    req.headers.add("X-Goog-Api-Key", "goog-1234");
    req.headers.add("x-bot-id", "bot-installation-1");
    req.headers.add("Content-Type", "application/json");
    const SecretRedactor r = request_secrets(req);

    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"Incorrect API key provided: sk-live/abc\"def.", "Incorrect API key provided: [redacted]."},
        {"got header 'Authorization: Bearer sk-live/abc\"def'", "got header 'Authorization: [redacted]'"},
        // As a JSON body quotes it, with and without the escaped slash.
        {R"({"message":"bad key sk-live\/abc\"def"})", R"({"message":"bad key [redacted]"})"},
        {R"({"message":"bad key sk-live/abc\"def"})", R"({"message":"bad key [redacted]"})"},
        {"x-api-key sk-ant-xyz and goog-1234 refused", "x-api-key [redacted] and [redacted] refused"},
        // Query values as sent and decoded, and the URL's password.
        {"key=AIza%2Fq-1 is AIza/q-1; api_key k9k9k9", "key=[redacted] is [redacted]; api_key [redacted]"},
        {"login pa55word failed", "login [redacted] failed"},
        // What is no secret stays.
        {"bot bot-installation-1 sent application/json to alt=sse", "bot bot-installation-1 sent application/json to alt=sse"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.redact(c.text), c.expected) << c.text;
        EXPECT_EQ(r.finds(c.text), c.text != c.expected) << c.text;
    }
}

TEST(SecretRedaction, TooShortSecretsAndEmptyRequestsChangeNothing) {
    net::HttpRequest req;
    req.url = "http://127.0.0.1:1/v1?key=abc";
    req.headers.add("Authorization", "Bearer k");
    const SecretRedactor r = request_secrets(req);
    // "Bearer k" as a whole is long enough; "k" and "abc" alone are not.
    EXPECT_EQ(r.redact("sent Bearer k, key abc, kind"), "sent [redacted], key abc, kind");
    EXPECT_TRUE(request_secrets(net::HttpRequest{}).empty());
    EXPECT_TRUE(secrets::is_secret_name("accessToken"));
    EXPECT_TRUE(secrets::is_secret_name("CLIENT_SECRET"));
    EXPECT_TRUE(secrets::is_secret_name("x-goog-api-key"));
    EXPECT_FALSE(secrets::is_secret_name("ravik_provider"));
}

// --- providers against a vendor that quotes what it was sent ------------

constexpr const char* kKey = "sk-quoted-secret-7781";

// The value of the header the vendor authenticates by, as it arrived.
std::string credential_header(const RecordedRequest& r) {
    for (const char* name : {"authorization", "x-api-key", "x-goog-api-key"}) {
        if (auto v = r.headers.get(name)) return std::string(*v);
    }
    return "none";
}

std::string quoting_body(const RecordedRequest& r) {
    return R"({"error":{"message":"Invalid key )" + std::string(kKey) + " (header: " + credential_header(r) +
           R"x()","code":"invalid_api_key","type":"error"}})x";
}

struct Vendor {
    const char* name;
    std::function<ProviderHandle(const std::string& base)> make;
    // An in-stream error event of the vendor's format quoting the key (Gemini
    // has none).
    std::string stream_error;
};

std::vector<Vendor> vendors() {
    const std::string k = kKey;
    return {
        {"openai", [](const std::string& b) { return new_openai_compatible_provider(kKey, "m", b + "/v1"); },
         "data: {\"error\":{\"message\":\"upstream rejected " + k + "\",\"type\":\"server_error\"}}\n\n"},
        {"anthropic", [](const std::string& b) { return new_anthropic_provider(kKey, "m", b); },
         "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"key " + k +
             " overloaded\"}}\n\n"},
        {"gemini", [](const std::string& b) { return new_gemini_provider(kKey, "m", b); }, ""},
    };
}

class QuotingVendor : public ::testing::Test {
protected:
    void SetUp() override { core::init_logging({.dir = logs_.path(), .filter = "debug", .console = false}); }
    void TearDown() override { core::init_logging({.dir = {}, .filter = "info", .console = false}); }
    std::string log_text() {
        core::flush_logs();
        auto path = logs_.path() / "orvo.log";
        return std::filesystem::exists(path) ? orvo::test::read_file(path) : std::string();
    }
    orvo::test::TempDir logs_;
};

TEST_F(QuotingVendor, ErrorAnswersAndStreamErrorsHideTheKey) {
    for (const Vendor& v : vendors()) {
        SCOPED_TRACE(v.name);
        FakeHttpServer server;
        auto provider = v.make(server.url(""));
        for (int status : {401, 403, 400, 500}) {
            server.set_handler([status](const RecordedRequest& r) {
                return ScriptedResponse::text(status, quoting_body(r), "application/json");
            });
            auto rx = provider->stream(ChatRequest{.messages = {Message{.role = "user", .content = "hi"}}});
            ASSERT_FALSE(rx) << status;
            const std::string text = rx.error().to_string();
            EXPECT_EQ(text.find(kKey), std::string::npos) << status << ": " << text;
            EXPECT_NE(text.find("[redacted]"), std::string::npos) << status << ": " << text;
        }
        // The vendor did get the key: the cleaning is ours, after the fact.
        ASSERT_FALSE(server.requests().empty());
        EXPECT_NE(credential_header(server.requests().back()).find(kKey), std::string::npos);

        if (v.stream_error.empty()) continue;
        server.set_handler([&v](const RecordedRequest&) {
            return ScriptedResponse::text(200, v.stream_error, "text/event-stream");
        });
        auto rx = provider->stream(ChatRequest{.messages = {Message{.role = "user", .content = "hi"}}});
        ASSERT_TRUE(rx) << rx.error().to_string();
        bool saw_error = false;
        while (auto e = rx->recv()) {
            const std::string line = test::describe(*e);
            EXPECT_EQ(line.find(kKey), std::string::npos) << line;
            if (e->kind == StreamEventKind::Error) saw_error = true;
        }
        EXPECT_TRUE(saw_error);
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("HTTP error"), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

TEST_F(QuotingVendor, TransportErrorsHideAKeyInTheBaseUrl) {
    std::string base;
    {
        FakeHttpServer gone;
        base = gone.url("/v1");
    }
    auto provider = new_openai_compatible_provider("k", "m", base + "?api_key=" + kKey);
    auto rx = provider->stream(ChatRequest{.messages = {Message{.role = "user", .content = "hi"}}});
    ASSERT_FALSE(rx);
    EXPECT_EQ(rx.error().to_string().find(kKey), std::string::npos) << rx.error().to_string();
    EXPECT_NE(rx.error().to_string().find("api_key=[redacted]"), std::string::npos) << rx.error().to_string();
    EXPECT_TRUE(is_retryable_stream_error(rx.error()));
}

}  // namespace
}  // namespace orvo::ai
