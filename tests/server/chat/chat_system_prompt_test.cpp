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
#include "db/agent_queries.h"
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

// Runs chats against a fake vendor and checks the system text found in the request bodies it
// recorded. PromptServer brings the app up in its constructor, add_profile then registers the
// fake's address over the REST API, and chat runs one turn to its end; the tests read the vendor's
// requests only after that. openai_system joins a body's system messages back into one text, and
// the marker cuts it into a head, which must be equal between chats, and a tail, whose sections
// are searched in order. The profile has to be added before the first chat, because its base URL
// is what leads the chat's request to the fake.
constexpr std::string_view marker =
    "\n<!-- CACHE_BOUNDARY -->\n[--- cache boundary: content below changes per-turn ---]\n";

// A server-sent event stream in three parts: a text delta, an empty delta with finish_reason
// "stop", and the closing [DONE]. The blank line after each part ends that event. The request is
// ignored, so each turn is answered in full by its first request, and two chats come to the two
// requests the tests expect.
ScriptedResponse openai_answer(const orvo::test::RecordedRequest&) {
    std::string body = R"(data: {"choices":[{"index":0,"delta":{"content":"ok"}}]})"
                       "\n\n"
                       R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                       "\n\ndata: [DONE]\n\n";
    return ScriptedResponse::text(200, body, "text/event-stream");
}

// The order in the constructor matters: the encryption key and ORVO_HOME are set first and serve()
// comes last, so no request can reach the server before both are in place.
struct PromptServer : SocketApp {
    explicit PromptServer(SocketAppOptions o = {.main_lane = true}) : SocketApp(o) {
        // A function-local static is initialised once per process, so the encryptor is set up by
        // the first PromptServer and left alone by those of later tests.
        static const bool key = [] {
            secrets::init_encryptor(secrets::key_from_secret("chat-system-prompt-test-key"));
            return true;
        }();
        (void)key;
        EXPECT_TRUE(core::env::set("ORVO_HOME", (dir.path() / "home").string()));
        serve();
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }

    // Returns nothing because a gtest ASSERT needs a void function. A failed ASSERT leaves this
    // helper only: the failure is recorded, but the calling test carries on. The message shows the
    // response body if there was a response, or else the transport error.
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
    void chat(const std::string& session, const std::string& agent_id = "") {
        // Each turn opens a client of its own, so no frames of an earlier chat can be waiting on
        // this socket.
        auto c = client();
        json data{{"prompt", "hello"}, {"session_id", session}};
        // The agent_id field is left out altogether for a plain chat instead of being sent as an
        // empty string.
        if (!agent_id.empty()) data["agent_id"] = agent_id;
        c->send(json{{"type", "chat"}, {"data", data}}.dump());
        auto frames = frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
        // Guards the call of back() in the next line, which is undefined on an empty vector.
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(is_type(frames.back(), "chat_complete"));
    }

    net::HttpClient http;
};

// The system text of an OpenAI-compatible body: its leading system
// messages, which are the text cut at the cache breakpoints.
std::string openai_system(const std::string& body) {
    const json b = json::parse(body);
    std::string out;
    for (const auto& m : b["messages"]) {
        // Only the unbroken run of system messages at the start counts; the first message of
        // another role ends it.
        if (m["role"] != "system") break;
        // Content is either a plain string or a list of blocks, of which the first one's text is
        // taken. The pieces are joined without a separator, so the cuts leave no trace and the
        // marker can be searched for as a whole.
        out += m["content"].is_string() ? m["content"].get<std::string>() : m["content"][0]["text"].get<std::string>();
    }
    return out;
}

// Counts matches that don't overlap, as each search starts behind the last match: "aa" in "aaaa"
// is found at 0 and 2, which gives 2. The needle must not be empty, or the search would never move
// forward.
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
    // The loop and the comparison at the end index two heads, so any other number of requests has
    // to stop the test here.
    ASSERT_EQ(requests.size(), 2u);

    std::vector<std::string> heads;
    for (const auto& r : requests) {
        const std::string system = openai_system(r.body);
        // Besides checking the rule, this makes the cuts below valid: without a marker, find would
        // return npos and the offsets computed from it would be meaningless.
        ASSERT_EQ(count(system, marker), 1u) << system;
        // The placeholders of the prompt template must have been filled in, also where no agent
        // was named.
        EXPECT_EQ(system.find("{agent_name}"), std::string::npos);
        EXPECT_EQ(system.find("{comm_style}"), std::string::npos);
        const std::string head = system.substr(0, system.find(marker));
        EXPECT_TRUE(head.starts_with("You are Orvo, an AI employee running locally on the user's computer."));
        // The headings are searched with their line breaks, so a mention of the same words in
        // running text does not count as a second section. The bytes E2 80 94 are an em dash in
        // UTF-8.
        for (auto part :
             {"\n\n# System\n", "\n\n## Voice\n", "\n\n## How You Work\n", "\n\n## Tools \xE2\x80\x94 STRAP",
              "\n\n## Web & Research\n", "\n\n## Inline Media \xE2\x80\x94 Images & Video Embeds\n"}) {
            EXPECT_EQ(count(head, part), 1u) << part;
        }
        heads.push_back(head);

        // After the marker: the (empty) tool sections' separator, then the
        // per-turn sections in their order.
        const std::string tail = system.substr(system.find(marker) + marker.size());
        std::size_t at = 0;
        // Each search starts where the last match ended, so the parts are found only if they stand
        // in this order. The literals are wrapped in std::string because a braced list in a
        // range-for needs a single element type, and the last entry is a std::string built at run
        // time.
        for (std::string part : {std::string("\n\n---\nIMPORTANT \xE2\x80\x94 Current date: "),
                                 std::string("\n\n[System Context]\nModel: "), std::string("\nOS: Linux ("),
                                 std::string("\nOrvoAI: not connected"), std::string("\n## Tool-Use Enforcement\n"),
                                 std::string("\n\n## Work Documents\nThe app renders documents"),
                                 "Always write under `" + (srv.dir.path() / "data" / "files").string() + "`"}) {
            const auto found = tail.find(part, at);
            ASSERT_NE(found, std::string::npos) << part << "\n" << tail;
            at = found + part.size();
        }
        // Pins the start of the tail: nothing but line breaks may stand between the marker and the
        // date section.
        EXPECT_TRUE(tail.starts_with("\n\n\n\n---\nIMPORTANT"));
    }
    EXPECT_EQ(heads[0], heads[1]);
}

// An agent's own texts from its stored record reach its chats: its name in
// the base text, then soul, rules and persona (the AGENT.md's front matter
// reduced to its name, description and triggers) before the one cache
// boundary, byte for byte the same in two chats; the sections its
// definition declares come after the boundary.
TEST(ChatSystemPrompt, AgentSoulRulesAndPersonaBeforeTheBoundary) {
    PromptServer srv({.main_lane = true, .runner_store = true});
    // The front matter holds a version line that must not reach the prompt, and the body holds a
    // placeholder that must come out as "Ada". The definition declares one skill and one tool,
    // which gives the "(1)" in both headings checked below.
    ASSERT_TRUE(
        db::create_agent(*srv.store, "a1", std::nullopt, "Ada", "Tax helper",
                         "---\nname: Ada\nversion: 2\ndescription: Files taxes\n---\nYou file taxes for {agent_name}.",
                         R"({"skills": ["acme/receipts"],
                                      "tools": [{"name": "lookup", "description": "Finds a receipt",
                                                 "method": "GET", "path": "/lookup"}]})",
                         std::nullopt, std::nullopt));
    db::AgentUpdate u;
    auto row = db::get_agent(*srv.store, "a1");
    // Two levels are checked: the query itself succeeded, and it found a row.
    ASSERT_TRUE(row && *row);
    // The update carries over the stored values of these fields, so that soul and rules are what
    // changes.
    u.name = (*row)->name;
    u.description = (*row)->description;
    u.agent_md = (*row)->agent_md;
    u.frontmatter = (*row)->frontmatter;
    u.soul = "Patient, exact, never smug.";
    // Holds one known and one unknown placeholder: {agent_name} becomes "Ada", while {pacing} has
    // to stay in the text as it is written.
    u.rules = "Answer as {agent_name}; keep {pacing} out of receipts.";
    ASSERT_TRUE(db::update_agent(*srv.store, "a1", u));

    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(openai_answer);
    srv.add_profile("deepseek", vendor.url("/v1"));
    // The two chats share the agent and differ in the last part of the session key, so their heads
    // have to be equal.
    srv.chat("agent:a1:web:one", "a1");
    srv.chat("agent:a1:web:two", "a1");
    const auto requests = vendor.requests();
    ASSERT_EQ(requests.size(), 2u);

    std::vector<std::string> heads;
    for (const auto& r : requests) {
        const std::string system = openai_system(r.body);
        ASSERT_EQ(count(system, marker), 1u) << system;
        EXPECT_EQ(system.find("{agent_name}"), std::string::npos);
        const auto boundary = system.find(marker);
        const std::string head = system.substr(0, boundary);
        EXPECT_TRUE(head.starts_with("You are Ada, an AI employee running locally on the user's computer."));
        std::size_t at = 0;
        // The second part is one long string on purpose: it passes only if soul, rules, persona
        // and the model line follow each other with nothing in between. Voice has to come before
        // it and the web section after it.
        for (const std::string part : {
                 "\n\n## Voice\n",
                 "\n\n## Soul\n\nEmbody this personality and tone. This is who you ARE \xE2\x80\x94 your voice, "
                 "values, and boundaries.\n\nPatient, exact, never smug.\n\n## Rules\n\nYou MUST follow these "
                 "behavior constraints and guardrails.\n\nAnswer as Ada; keep {pacing} out of receipts.\n\n## Your "
                 "Persona\n\n- **name**: Ada\n- **description**: Files taxes\n\nYou "
                 "file taxes for Ada.\n\nYou are powered by the model `fake-model`.",
                 "\n\n## Web & Research\n",
             }) {
            const auto found = head.find(part, at);
            ASSERT_NE(found, std::string::npos) << part << "\n---\n" << head.substr(at, 400);
            at = found + part.size();
        }
        EXPECT_EQ(head.find("version: 2"), std::string::npos);
        const std::string tail = system.substr(boundary + marker.size());
        const auto sections = tail.find(
            "## Your Skills (1)\n\n- acme/receipts\n\nThese skills are part of your configuration. Use "
            "skill(action: \"discover\", query: \"...\") or plugin(action: \"skills\") to explore their "
            "capabilities.\n\n## Your Custom Tools (1)\n\n- **lookup** \xE2\x80\x94 Finds a receipt");
        // Must stop the test on a miss, because npos is the largest possible offset and would make
        // the order check below pointless.
        ASSERT_NE(sections, std::string::npos) << tail.substr(0, 2000);
        EXPECT_LT(sections, tail.find("\n\n---\nIMPORTANT \xE2\x80\x94 Current date: "));
        heads.push_back(head);
    }
    EXPECT_EQ(heads[0], heads[1]);
}

}  // namespace
}  // namespace orvo::server::test
