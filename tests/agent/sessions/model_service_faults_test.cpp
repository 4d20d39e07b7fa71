// Runs against a model service that misbehaves the way real ones do, over
// real HTTP providers and a scripted loopback server: each fault is named
// after a bounded wait, and never leaves copies of a partial answer behind.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "ai/providers/anthropic.h"
#include "ai/providers/gemini.h"
#include "ai/providers/ollama.h"
#include "ai/providers/openai.h"
#include "support/fake_http_server.h"
#include "support/fake_provider_service.h"

namespace orvo::agent {
namespace {

using namespace std::chrono_literals;
using orvo::test::FakeHttpServer;
using orvo::test::ScriptedResponse;
namespace fake_vendor = orvo::test::fake_vendor;
using fake_vendor::Vendor;

// What a run ended with: its texts, its error (empty when none), the
// session's stored messages and the run error stored with them.
struct Outcome {
    std::string text;
    std::string error;
    std::vector<ChatMessage> stored;
    std::string stored_error;
};

struct FaultFixture : test::StoreFixture {
    FaultFixture() {
        services.sessions = sessions;
        services.data_dir = dir.path() / "data";
        services.timings.backoff_base = 1ms;
    }

    Outcome run(std::vector<ai::ProviderHandle> providers, std::string prompt = "go", std::string key = {}) {
        services.providers->replace(std::move(providers));
        Runner runner(services);
        RunRequest r;
        r.session_key = key.empty() ? "agent:a1:s" + std::to_string(runs++) : key;
        r.prompt = std::move(prompt);
        r.user_id = "u1";
        r.agent_id = "a1";
        Outcome out;
        auto rx = runner.run(r);
        if (!rx) {
            out.error = rx.error().message;
            return out;
        }
        while (true) {
            auto e = rx->recv_for(60s);
            if (!e) {
                out.error = "<no Done>";
                break;
            }
            if (const auto* t = std::get_if<TextDelta>(&*e)) out.text += t->text;
            if (const auto* f = std::get_if<RunFailed>(&*e)) out.error = f->message;
            if (is_done(*e)) break;
        }
        auto session = sessions->get_or_create(r.session_key, "u1");
        if (session) {
            if (auto rows = get_session_messages(*sessions, session->id)) {
                for (auto& row : *rows) {
                    if (row.metadata && row.metadata->find("\"runError\":true") != std::string::npos) {
                        out.stored_error = row.content;
                    } else {
                        out.stored.push_back(std::move(row));
                    }
                }
            }
        }
        return out;
    }

    static std::vector<std::string> contents(const std::vector<ChatMessage>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.content);
        return out;
    }

    std::shared_ptr<ai::OpenAICompatibleProvider> openai(const std::string& base_url) {
        auto p = ai::new_openai_compatible_provider("sk-test", "fake-model", base_url);
        p->set_read_limit(services.timings.read_limit);
        return p;
    }

    // The vendor's provider against `server`, with the run's read limit.
    ai::ProviderHandle provider_for(Vendor v, const FakeHttpServer& server) {
        switch (v) {
            case Vendor::OpenAI: return openai(server.url("/v1"));
            case Vendor::Anthropic: {
                auto p = ai::new_anthropic_provider("k", "claude-test", server.url(""));
                p->set_read_limit(services.timings.read_limit);
                return p;
            }
            case Vendor::Gemini: {
                auto p = ai::new_gemini_provider("k", "gemini-test", server.url(""));
                p->set_read_limit(services.timings.read_limit);
                return p;
            }
        }
        return nullptr;
    }

    RunnerServices services;
    int runs = 0;
};

const char* name_of(Vendor v) {
    switch (v) {
        case Vendor::OpenAI: return "openai";
        case Vendor::Anthropic: return "anthropic";
        case Vendor::Gemini: return "gemini";
    }
    return "?";
}

constexpr Vendor all_vendors[] = {Vendor::OpenAI, Vendor::Anthropic, Vendor::Gemini};

TEST(ModelServiceFaults, ARefusedConnectionIsNamedAfterOneRetry) {
    FaultFixture f;
    const Outcome o = f.run({f.openai(fake_vendor::refused_url("/v1"))});
    EXPECT_TRUE(o.error.starts_with("Agent error: Provider error: request error: connection refused")) << o.error;
    EXPECT_NE(o.error.find("(model: fake-model"), std::string::npos) << o.error;
    EXPECT_EQ(FaultFixture::contents(o.stored), (std::vector<std::string>{"go"}));
    EXPECT_EQ(o.stored_error, o.error);
}

// A provider that names its service in the text (Ollama) is told unreachable
// by the failure's kind, not by how its text begins: one retry, not the
// transient-error budget.
TEST(ModelServiceFaults, ARefusedLocalServiceIsNamedAfterOneRetry) {
    FaultFixture f;
    const Outcome o = f.run({ai::new_ollama_provider(fake_vendor::refused_url(""), "llama-test")});
    EXPECT_TRUE(o.error.starts_with("Agent error: Provider error: request error: Ollama unavailable: connection refused"))
        << o.error;
}

// The error a run ended with stays with its chat (a reload shows it), and
// the next run's request does not carry it to the model.
TEST(ModelServiceFaults, TheRunsErrorIsStoredWithTheChatButNotSentToTheModel) {
    FaultFixture f;
    const Outcome failed = f.run({f.openai(fake_vendor::refused_url("/v1"))}, "first", "agent:a1:kept");
    ASSERT_FALSE(failed.error.empty());
    EXPECT_EQ(failed.stored_error, failed.error);
    FakeHttpServer vendor;
    vendor.enqueue(fake_vendor::answer(Vendor::OpenAI, "back again"));
    const Outcome next = f.run({f.openai(vendor.url("/v1"))}, "second", "agent:a1:kept");
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(FaultFixture::contents(next.stored), (std::vector<std::string>{"first", "second", "back again"}));
    ASSERT_EQ(vendor.requests().size(), 1u);
    const auto body = nlohmann::json::parse(vendor.requests()[0].body);
    for (const auto& m : body["messages"]) {
        EXPECT_EQ(m["content"].get<std::string>().find("Agent error"), std::string::npos) << m.dump();
    }
}

TEST(ModelServiceFaults, ARefusedConnectionMovesOnToTheNextProvider) {
    FaultFixture f;
    FakeHttpServer vendor;
    vendor.enqueue(fake_vendor::answer(Vendor::OpenAI, "from the second"));
    auto second = f.openai(vendor.url("/v1"));
    second->set_id("deepseek");
    const Outcome o = f.run({f.openai(fake_vendor::refused_url("/v1")), second});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.text, "from the second");
}

// A service that sends its head and then nothing is named once, after the
// read limit: one request, not one per retry.
TEST(ModelServiceFaults, HeadersThenSilenceIsNamedOnceAfterTheReadLimit) {
    for (Vendor v : all_vendors) {
        SCOPED_TRACE(name_of(v));
        FaultFixture f;
        f.services.timings.read_limit = 300ms;
        FakeHttpServer vendor;
        for (int i = 0; i < 12; ++i) vendor.enqueue(fake_vendor::headers_then_silence());
        const Outcome o = f.run({f.provider_for(v, vendor)});
        EXPECT_TRUE(o.error.starts_with("Agent error: Provider error: request error: timeout: no data from the model "
                                        "service within the read limit of 300 ms"))
            << o.error;
        EXPECT_EQ(vendor.requests().size(), 1u);
        EXPECT_EQ(FaultFixture::contents(o.stored), (std::vector<std::string>{"go"}));
    }
}

// Waits that would take one model turn past the read limit plus the retry
// budget are not begun; the error says which bound it met.
TEST(ModelServiceFaults, TheWaitOfOneTurnIsBoundedByTheReadLimitAndTheRetryBudget) {
    FaultFixture f;
    f.services.timings.read_limit = 200ms;  // the bound: 200 ms + 390 ms of budget
    FakeHttpServer vendor;
    for (int i = 0; i < 12; ++i) {
        auto slow = ScriptedResponse::text(503, "upstream busy");
        slow.delay_before_headers = 250ms;
        vendor.enqueue(std::move(slow));
    }
    // The provider keeps its own read limit: the answers come, slowly.
    const Outcome o = f.run({ai::new_openai_compatible_provider("sk-test", "fake-model", vendor.url("/v1"))});
    EXPECT_NE(o.error.find("more for the model: this turn has waited"), std::string::npos) << o.error;
    EXPECT_NE(o.error.find("of at most 590 ms (the read limit of 200 ms plus the retry budget of 390 ms): upstream "
                           "busy (HTTP 503"),
              std::string::npos)
        << o.error;
    // Not the five retries of the unavailable budget: each attempt waits
    // 250 ms for its answer, so the third or so meets the bound.
    EXPECT_LT(vendor.requests().size(), 6u);
}

// The first cut stores the partial answer; a continuation that says the
// same and breaks at the same point ends the run, naming the cut.
TEST(ModelServiceFaults, AStreamCutAgainAtTheSamePointLeavesOnePartialAndIsNamed) {
    for (Vendor v : all_vendors) {
        SCOPED_TRACE(name_of(v));
        FaultFixture f;
        FakeHttpServer vendor;
        for (int i = 0; i < 20; ++i) vendor.enqueue(fake_vendor::cut_stream(v, "one two three four five six"));
        const Outcome o = f.run({f.provider_for(v, vendor)});
        EXPECT_EQ(FaultFixture::contents(o.stored), (std::vector<std::string>{"go", "one two three four five six"}));
        EXPECT_EQ(vendor.requests().size(), 2u);
        EXPECT_NE(o.error.find("The model service cut its answer off at the same point twice (after 27 bytes): stream "
                               "error: "),
                  std::string::npos)
            << o.error;
    }
}

// Continuations that go on from the partial answer bring the one stored
// partial message up to date; the finished continuation follows it.
TEST(ModelServiceFaults, ContinuationsAfterCutsKeepOnePartialMessage) {
    FaultFixture f;
    FakeHttpServer vendor;
    vendor.enqueue(fake_vendor::cut_stream(Vendor::OpenAI, "Part one"));
    vendor.enqueue(fake_vendor::cut_stream(Vendor::OpenAI, " and two"));
    vendor.enqueue(fake_vendor::cut_stream(Vendor::OpenAI, "Part one and two, restarted"));
    vendor.enqueue(fake_vendor::answer(Vendor::OpenAI, " and three."));
    const Outcome o = f.run({f.openai(vendor.url("/v1"))});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(FaultFixture::contents(o.stored),
              (std::vector<std::string>{"go", "Part one and two, restarted", " and three."}));
    ASSERT_EQ(vendor.requests().size(), 4u);
    // The last request carries the partial answer once, then the reminder.
    const auto body = nlohmann::json::parse(vendor.requests()[3].body);
    int partials = 0;
    for (const auto& m : body["messages"]) {
        if (m["role"] == "assistant") {
            ++partials;
            EXPECT_EQ(m["content"], "Part one and two, restarted");
        }
    }
    EXPECT_EQ(partials, 1);
}

TEST(ModelServiceFaults, MalformedEventsAreNamedNotTakenForAnEmptyAnswer) {
    for (Vendor v : all_vendors) {
        SCOPED_TRACE(name_of(v));
        FaultFixture f;
        FakeHttpServer vendor;
        for (int i = 0; i < 8; ++i) vendor.enqueue(fake_vendor::malformed_sse());
        const Outcome o = f.run({f.provider_for(v, vendor)});
        EXPECT_EQ(o.error,
                  "Agent error: Provider error: stream error: malformed stream: 2 unreadable lines, the first: "
                  "<html><body>502 Bad Gateway</body></html>");
        EXPECT_EQ(vendor.requests().size(), 2u);
        EXPECT_EQ(FaultFixture::contents(o.stored), (std::vector<std::string>{"go"}));
        EXPECT_EQ(o.text, "");
    }
}

TEST(ModelServiceFaults, ARateLimitWaitsWhatItsRetryAfterSays) {
    FaultFixture f;
    FakeHttpServer vendor;
    vendor.enqueue(fake_vendor::rate_limited(Vendor::OpenAI, 1s));
    vendor.enqueue(fake_vendor::answer(Vendor::OpenAI, "after the wait"));
    const auto started = std::chrono::steady_clock::now();
    const Outcome o = f.run({f.openai(vendor.url("/v1"))});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.text, "after the wait");
    // At least the second the service asked for (the back-off alone is 1 ms).
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(vendor.requests().size(), 2u);
}

TEST(ModelServiceFaults, ARateLimitLongerThanTheBudgetIsNamedWithItsWait) {
    FaultFixture f;
    FakeHttpServer vendor;
    vendor.enqueue(fake_vendor::rate_limited(Vendor::Anthropic, 3600s, "Number of requests has exceeded your rate limit"));
    const Outcome o = f.run({f.provider_for(Vendor::Anthropic, vendor)});
    EXPECT_TRUE(o.error.starts_with("Agent error: Not waiting 3600 s more for the model")) << o.error;
    EXPECT_TRUE(o.error.ends_with(": rate limit exceeded: Number of requests has exceeded your rate limit (try again "
                                  "in 3600 s)"))
        << o.error;
    EXPECT_EQ(vendor.requests().size(), 1u);
}

// Each vendor's words for a prompt that does not fit start the compaction
// and the retry, not the end of the run.
TEST(ModelServiceFaults, EachVendorsOverflowWordsLeadToCompactionAndARetry) {
    for (Vendor v : all_vendors) {
        SCOPED_TRACE(name_of(v));
        FaultFixture f;
        FakeHttpServer vendor;
        vendor.enqueue(fake_vendor::context_overflow(v));
        vendor.enqueue(fake_vendor::answer(v, "fits now"));
        const Outcome o = f.run({f.provider_for(v, vendor)});
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.text, "fits now");
        EXPECT_EQ(vendor.requests().size(), 2u);
    }
}

}  // namespace
}  // namespace orvo::agent
