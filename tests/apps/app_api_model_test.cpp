// App model completion over the real server, with the OpenAI-compatible
// provider talking to a local fake of the vendor: what the vendor is asked,
// the whole answer, the event stream and its failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/run_request.h"
#include "ai/providers/openai.h"
#include "app_api_fixture.h"
#include "support/fake_provider_service.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::FakeHttpServer;
using orvo::test::ScriptedResponse;
namespace fake_vendor = orvo::test::fake_vendor;

// Fixture with the app "notes" both running and present as a row. Unlike a fixture that starts in
// SetUp, it leaves the server down, because the provider list differs by test: each test calls
// with_vendor() or start() itself before its first request.
class AppModelTest : public AppApiTest {
protected:
    void SetUp() override {
        AppApiTest::SetUp();
        if (HasFatalFailure()) return;
        run_app("notes");
        add_app_agent("notes", "Notes");
    }
    // Puts a single provider, pointed at the local fake, into the list and then starts the server.
    // The list is filled first so that the server comes up with it. "vendor-model" is the model
    // used when the caller names none.
    void with_vendor() {
        providers_ = std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{
            ai::new_openai_compatible_provider("key", "vendor-model", vendor_.url("/v1"))});
        start();
    }
    RawResponse ask(const std::string& route, const std::string& body) {
        return app_call("POST", "notes", "/ravik/" + route, body);
    }
    // Gives the body of request i, counted from zero in order of arrival. A missing request yields
    // null, and a body that is not JSON yields a discarded value instead of throwing, so a check
    // with is_object() catches both.
    json vendor_request(std::size_t i = 0) {
        auto seen = vendor_.requests();
        if (seen.size() <= i) return nullptr;
        return json::parse(seen[i].body, nullptr, false);
    }
    FakeHttpServer vendor_;
};

// A small body that passes the body check, shared by the tests where the content does not matter.
constexpr const char* kHello = R"({"messages":[{"role":"user","content":"hi"}]})";

TEST_F(AppModelTest, CompleteSendsTheDefaultsAndNoTools) {
    with_vendor();
    // The answer has to be queued before asking, because ask() returns only once the server has
    // its reply.
    vendor_.enqueue(fake_vendor::answer(fake_vendor::Vendor::OpenAI, "Hi there"));
    auto r = ask("complete", kHello);
    ASSERT_EQ(r.status, 200) << r.body;
    auto got = body_json(r);
    EXPECT_EQ(got["text"], "Hi there");
    EXPECT_TRUE(got.contains("usage"));
    auto sent = vendor_request();
    ASSERT_TRUE(sent.is_object());
    // The body named no limits, so these are the defaults: 2000 tokens and temperature 0.7. The
    // caller's max_tokens travels to the vendor under the name max_completion_tokens.
    EXPECT_EQ(sent["max_completion_tokens"], 2000);
    EXPECT_DOUBLE_EQ(sent["temperature"].get<double>(), 0.7);
    EXPECT_FALSE(sent.contains("tools"));
    EXPECT_EQ(sent["model"], "vendor-model");

    // Here the caller's own values replace the defaults, and "system" becomes the first message.
    // The fake still holds the earlier request, which is why this one is read at index 1.
    vendor_.enqueue(fake_vendor::answer(fake_vendor::Vendor::OpenAI, "ok"));
    ASSERT_EQ(ask("complete", R"({"messages":[{"role":"user","content":"x"}],"max_tokens":77,"temperature":1,)"
                              R"("model":"other","system":"be short"})")
                  .status,
              200);
    auto second = vendor_request(1);
    EXPECT_EQ(second["model"], "other");
    EXPECT_DOUBLE_EQ(second["temperature"].get<double>(), 1.0);
    EXPECT_EQ(second["max_completion_tokens"], 77);
    EXPECT_EQ(second["messages"][0]["content"], "be short");
}

TEST_F(AppModelTest, BodyGateAndAgentRefusals) {
    add_app_agent("plain", "Plain", 0);
    run_app("plain");
    with_vendor();
    struct Case {
        std::string name, app, body;
        std::optional<std::string> token;
        int status;
        std::string text;  // the whole body; empty: not checked
    };
    // The first case has both a bad body and a bad token and gets 422, which shows that the body
    // is judged before the token. A repeated key is refused instead of letting the last one win.
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. "plain" runs and has a
    // token, but its row is marked as no app, hence 401.
    const std::vector<Case> cases = {
        {"no messages, bad token", "notes", R"({"max_tokens":5})", "bad", 422, ""},
        {"messages twice", "notes", R"({"messages":[],"messages":[]})", std::nullopt, 422, ""},
        {"max_tokens too large", "notes", R"({"messages":[],"max_tokens":2147483648})", std::nullopt, 422, ""},
        {"max_tokens a fraction", "notes", R"({"messages":[],"max_tokens":1.5})", std::nullopt, 422, ""},
        {"message without role", "notes", R"({"messages":[{"content":"x"}]})", std::nullopt, 422, ""},
        {"bad token", "notes", kHello, "bad", 401, "invalid app token"},
        {"not an app", "plain", kHello, std::nullopt, 401, R"({"error":"unauthorized"})"},
    };
    for (const std::string route : {"complete", "stream"}) {
        for (const auto& c : cases) {
            auto r = app_call("POST", c.app, "/ravik/" + route, c.body, c.token);
            EXPECT_EQ(r.status, c.status) << route << " " << c.name << ": " << r.body;
            if (!c.text.empty()) {
                EXPECT_EQ(r.body, c.text) << route << " " << c.name;
            }
        }
    }
    // This app runs and so has a valid token, but it has no row. The request gets past the token
    // check and ends in 404.
    run_app("ghost");
    auto ghost = app_call("POST", "ghost", "/ravik/complete", kHello);
    EXPECT_EQ(ghost.status, 404);
    EXPECT_EQ(ghost.body, R"({"error":"not found"})");
    // No answer was queued in this test; the refusals above must all happen before the vendor is
    // contacted.
    EXPECT_TRUE(vendor_.requests().empty());
}

TEST_F(AppModelTest, StreamFramesThenDone) {
    with_vendor();
    vendor_.enqueue(fake_vendor::answer(fake_vendor::Vendor::OpenAI, "a \"quoted\"\nline"));
    auto r = ask("stream", kHello);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    EXPECT_NE(r.header("cache-control").find("no-cache"), std::string::npos);
    // Within the raw literal, \" and \n are two characters each, as JSON escapes them. The "\n\n"
    // after it are real line breaks that close the event. If the text's own newline were sent
    // unescaped, it would split the data line in two.
    EXPECT_NE(r.body.find(R"(data: {"done":false,"text":"a \"quoted\"\nline"})" "\n\n"), std::string::npos) << r.body;
    EXPECT_TRUE(r.body.ends_with("data: [DONE]\n\n")) << r.body;
}

TEST_F(AppModelTest, FailuresEndTheStreamWithAnError) {
    // Both routes meet the same failure but report it differently. The whole answer can still use
    // status 500. The stream answers 200 and carries the error in its only frame, without a [DONE]
    // after it.
    start();  // no provider at all
    auto none = ask("complete", kHello);
    EXPECT_EQ(none.status, 500);
    EXPECT_EQ(none.body, R"({"error":"no providers available"})");
    auto none_stream = ask("stream", kHello);
    EXPECT_EQ(none_stream.status, 200);
    EXPECT_EQ(none_stream.body, "data: {\"done\":true,\"error\":\"no providers available\"}\n\n");
}

TEST_F(AppModelTest, AStreamCutMidwayEndsWithAnErrorFrame) {
    with_vendor();
    vendor_.enqueue(fake_vendor::cut_stream(fake_vendor::Vendor::OpenAI, "partial"));
    auto r = ask("stream", kHello);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"done\":true,\"error\":"), std::string::npos) << r.body;
    // A reader tells a broken stream from a finished one by the last frame, so an error must not
    // be followed by [DONE].
    EXPECT_EQ(r.body.find("[DONE]"), std::string::npos) << r.body;
    // The first cut answer was used up by the stream request, so another is queued. Without
    // streaming, the partial text is not passed off as an answer: the call fails with 500.
    vendor_.enqueue(fake_vendor::cut_stream(fake_vendor::Vendor::OpenAI, "partial"));
    auto whole = ask("complete", kHello);
    EXPECT_EQ(whole.status, 500) << whole.body;
}

}  // namespace
}  // namespace orvo::server::test
