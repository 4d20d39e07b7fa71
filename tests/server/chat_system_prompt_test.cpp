// The system text a chat sends its model: chats over /ws against vendor
// fakes that record the request bodies. The static prompt holds the cache
// boundary exactly once and is the same byte for byte across runs; the
// per-turn sections follow it in their order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/env.h"
#include "net/http_client.h"
#include "secrets/credential.h"
#include "socket_app_fixture.h"
#include "support/fake_http_server.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::ScriptedResponse;
using namespace std::chrono_literals;

// The line breaks at both ends are part of the marker, so cutting the prompt around it gives a
// head and a tail that can be compared exactly.
constexpr std::string_view marker =
    "\n<!-- CACHE_BOUNDARY -->\n[--- cache boundary: content below changes per-turn ---]\n";

// A minimal streamed answer: one piece of text, a finish reason, then the end mark. The blank
// lines that separate events are ordinary literals because a raw string would keep "\n" as two
// characters.
ScriptedResponse openai_answer(const orvo::test::RecordedRequest&) {
    std::string body = R"(data: {"choices":[{"index":0,"delta":{"content":"ok"}}]})"
                       "\n\n"
                       R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                       "\n\ndata: [DONE]\n\n";
    return ScriptedResponse::text(200, body, "text/event-stream");
}

struct PromptServer : SocketApp {
    PromptServer() : SocketApp({.main_lane = true}) {
        // The static initialiser runs once per process however many servers are built, and it
        // installs the encryption key before any profile with an API key is posted.
        static const bool key = [] {
            secrets::init_encryptor(secrets::key_from_secret("chat-system-prompt-test-key"));
            return true;
        }();
        (void)key;
        // Set before serve(), so the server starts with a home inside the temporary directory.
        EXPECT_TRUE(core::env::set("ORVO_HOME", (dir.path() / "home").string()));
        serve();
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }

    // Adds the profile through the server's own HTTP route, with base_url leading model requests
    // to the fake. A failed ASSERT here leaves only this helper; the calling test goes on.
    void add_profile(const std::string& vendor, const std::string& base_url) {
        auto r = http.send(net::HttpRequest::post_json(url("/api/v1/providers"), json{{"name", "Fake vendor"},
                                                                                      {"provider", vendor},
                                                                                      {"apiKey", "sk-prompt-test"},
                                                                                      {"model", "fake-model"},
                                                                                      {"baseUrl", base_url}}
                                                                                     .dump()));
        ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error().message);
    }

    // One chat turn on its own session, to its chat_complete.
    void chat(const std::string& session) {
        // Each turn uses a new client and waits for completion, so consecutive calls reach the
        // vendor one after the other and its recorded requests keep the order of the calls.
        auto c = client();
        c->send(json{{"type", "chat"}, {"data", {{"prompt", "hello"}, {"session_id", session}}}}.dump());
        auto frames = frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(is_type(frames.back(), "chat_complete"));
    }

    net::HttpClient http;
};

// The system text of an OpenAI-compatible body: its leading system
// messages, which are the text cut at the cache breakpoints.
std::string openai_system(const std::string& body) {
    // Stops at the first message that is not a system one, so later system messages would not
    // count. Content may be a plain string or a list of parts, of which the first part's text is
    // taken; the pieces are joined with nothing between them.
    const json b = json::parse(body);
    std::string out;
    for (const auto& m : b["messages"]) {
        if (m["role"] != "system") break;
        out += m["content"].is_string() ? m["content"].get<std::string>() : m["content"][0]["text"].get<std::string>();
    }
    return out;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// since the search would then never move forward.
std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

TEST(ChatSystemPrompt, StaticPromptOnceBeforeThePerTurnSections) {
    PromptServer srv;
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(openai_answer);
    srv.add_profile("deepseek", vendor.url("/v1"));
    srv.chat("s-one");
    srv.chat("s-two");
    const auto requests = vendor.requests();
    // One model request per chat; this also guarantees the two heads compared at the end.
    ASSERT_EQ(requests.size(), 2u);

    std::vector<std::string> heads;
    for (const auto& r : requests) {
        const std::string system = openai_system(r.body);
        // Must hold before the cuts below: without a marker, find would give npos and the head
        // would be the whole text.
        ASSERT_EQ(count(system, marker), 1u) << system;
        // Neither placeholder may reach the model unfilled.
        EXPECT_EQ(system.find("{agent_name}"), std::string::npos);
        EXPECT_EQ(system.find("{comm_style}"), std::string::npos);
        const std::string head = system.substr(0, system.find(marker));
        EXPECT_TRUE(head.starts_with("You are Orvo, an AI employee running locally on the user's computer."));
        for (auto part :
             {"\n\n# System\n", "\n\n## Voice\n", "\n\n## How You Work\n", "\n\n## Tools \xE2\x80\x94 STRAP",
              "\n\n## Web & Research\n", "\n\n## Inline Media \xE2\x80\x94 Images & Video Embeds\n"}) {
            // Each heading must occur exactly once in the static part; their order is not checked
            // here.
            EXPECT_EQ(count(head, part), 1u) << part;
        }
        heads.push_back(head);

        // After the marker: the (empty) tool sections' separator, then the
        // per-turn sections in their order.
        const std::string tail = system.substr(system.find(marker) + marker.size());
        // Moves past each part once it is found, so the next search starts behind it. A section
        // that stands too early is therefore not found, which makes this a check of order as well
        // as presence.
        std::size_t at = 0;
        // Only the fixed beginnings are matched, leaving out values that vary, such as the date
        // itself. The OS line expects the test to run on Linux, and the last part carries this
        // fixture's own data directory.
        for (std::string part : {std::string("\n\n---\nIMPORTANT \xE2\x80\x94 Current date: "),
                                 std::string("\n\n[System Context]\nModel: "), std::string("\nOS: Linux ("),
                                 std::string("\nOrvoAI: not connected"), std::string("\n## Tool-Use Enforcement\n"),
                                 std::string("\n\n## Work Documents\nThe app renders documents"),
                                 "Always write under `" + (srv.dir.path() / "data" / "files").string() + "`"}) {
            const auto found = tail.find(part, at);
            ASSERT_NE(found, std::string::npos) << part << "\n" << tail;
            at = found + part.size();
        }
        // Four line breaks: two from the separator of the empty tool sections and two that open
        // the date section.
        EXPECT_TRUE(tail.starts_with("\n\n\n\n---\nIMPORTANT"));
    }
    // The chats ran on different sessions, so a session's own value leaking into the static part
    // would make the heads differ.
    EXPECT_EQ(heads[0], heads[1]);
}

}  // namespace
}  // namespace orvo::server::test
