// The table of recently seen keys and the keys of provider error texts,
// and the run loop warning once about one error body that repeats.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/memory/recent_keys.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "core/random.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"

namespace orvo::agent::memory {
namespace {

using namespace std::chrono_literals;
using Clock = RecentKeys::Clock;

// Covers repeat detection at three levels: the RecentKeys table, the key made from an error text,
// and a Runner whose failures reach the log. The table is handed its times, so windows of many
// minutes are checked without waiting. Asking about a key also records it, which makes the order
// of the calls in these tests part of what they check. An empty key means no key, and the table
// neither stores nor matches it.
TEST(RecentKeys, WindowRestartsOnEveryRepeatAndExpiresAfterTwentyMinutes) {
    RecentKeys t;
    const auto t0 = Clock::time_point{} + 1h;
    EXPECT_FALSE(t.is_duplicate("", t0));
    EXPECT_EQ(t.size(), 0u);
    EXPECT_FALSE(t.is_duplicate("k", t0));
    EXPECT_TRUE(t.is_duplicate("k", t0));
    EXPECT_TRUE(t.is_duplicate("k", t0 + 15min));
    // 15 minutes after the last sighting, 30 after the first.
    EXPECT_TRUE(t.is_duplicate("k", t0 + 30min));
    // Last seen at 30 minutes, so the gap is exactly 20: the window's end no longer counts as
    // inside. The call also records the key afresh, which is why the same question on the next
    // line is answered with true.
    EXPECT_FALSE(t.is_duplicate("k", t0 + 50min));
    EXPECT_TRUE(t.is_duplicate("k", t0 + 50min));
    // An expired neighbour goes with the next new key.
    EXPECT_FALSE(t.is_duplicate("other", t0 + 71min));
    // "k" was last seen at 50 minutes, 21 before "other" arrived, so only "other" is left.
    EXPECT_EQ(t.size(), 1u);
}

TEST(RecentKeys, CapKeepsTheFiveThousandSeenLast) {
    RecentKeys t;
    const auto t0 = Clock::time_point{} + 1h;
    // The keys are a millisecond apart, so their order of age is unambiguous, with k0 the oldest.
    for (int i = 0; i < 5000; ++i) ASSERT_FALSE(t.is_duplicate("k" + std::to_string(i), t0 + std::chrono::milliseconds(i)));
    EXPECT_EQ(t.size(), 5000u);
    // At 10 seconds nothing has expired, so only the cap can push a key out.
    EXPECT_FALSE(t.is_duplicate("new", t0 + 10s));
    EXPECT_EQ(t.size(), 5000u);
    EXPECT_TRUE(t.is_duplicate("new", t0 + 10s));
    // Has to be asked before k0. Asking about k0 stores it again in a full table, which pushes out
    // the oldest key, and until this call that is k1.
    EXPECT_TRUE(t.is_duplicate("k1", t0 + 10s));
    EXPECT_FALSE(t.is_duplicate("k0", t0 + 10s));  // the oldest went
}

TEST(ProviderErrorKey, FindsAndCanonicalisesTheErrorObject) {
    const std::string body = R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})";
    const std::string reordered = R"({ "error": {"message": "bad", "type": "invalid_request_error"}, "type": "error" })";
    const std::string key = provider_error_dedupe_key(body);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(provider_error_dedupe_key(reordered), key);
    // Members come out sorted at every depth and without spaces: "error" before "type" outside,
    // "message" before "type" inside. That is what makes the two spellings share a key.
    EXPECT_EQ(canonical_json(nlohmann::json::parse(reordered)),
              R"({"error":{"message":"bad","type":"invalid_request_error"},"type":"error"})");

    struct Case {
        std::string text;
        bool keyed;
    };
    // Only the first object in the text is considered, so the {"type":"error"} after {"a":1} is
    // not found. An object gets a key when its type is exactly "error", when its error member is
    // an object, or when it has a request id that is text. A number as the id or a plain string as
    // the error does not count.
    const Case cases[] = {
        {"", false},
        {"connection reset", false},
        {"api error (HTTP 400): {\"error\":{\"message\":\"bad input\"}} after retry", true},
        {"first {\"a\":1} then {\"type\":\"error\"}", false},
        {"x {\"type\":\"error\",\"m\":\"}\"}", false},  // cut at the brace in the string
        {"{\"error\":\"just text\"}", false},
        {"{}", false},
        {"{\"type\":\"Error\"}", false},
        {"{\"request_id\":12}", false},
        {"{\"request_id\":\"r1\"}", true},
        {"{\"requestId\":\"r1\"}", true},
        {"{\"error\":{\"code\":5}}", true},
        {"{\"error\":{\"code\":5}", false},  // never closes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!provider_error_dedupe_key(c.text).empty(), c.keyed) << c.text;
    }
    // The words around the object do not enter the key, so the same body matches with or without
    // its HTTP prefix.
    EXPECT_EQ(provider_error_dedupe_key("HTTP 400: {\"error\":{\"message\":\"bad input\"}}"),
              provider_error_dedupe_key("{\"error\":{\"message\":\"bad input\"}}"));
}

TEST(ProviderErrorKey, RequestIdsDoNotMakeBodiesDiffer) {
    const auto a = provider_error_dedupe_key(R"({"type":"error","request_id":"req_1","error":{"message":"m"}})");
    const auto b = provider_error_dedupe_key(R"({"type":"error","request_id":"req_2","error":{"message":"m"}})");
    // No outer id here, and the other spelling inside the error object: ids are left out at any
    // depth, not only at the top.
    const auto c = provider_error_dedupe_key(R"({"type":"error","error":{"message":"m","requestId":"x9"}})");
    // The same id as the first body but another message. Leaving out ids must not make different
    // errors equal.
    const auto other = provider_error_dedupe_key(R"({"type":"error","request_id":"req_1","error":{"message":"n"}})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_NE(a, other);
    // The plain canonical form keeps every member.
    EXPECT_EQ(canonical_json(nlohmann::json::parse(R"({"b":[1,"x",null,true],"a":2.5,"request_id":"r"})")),
              R"({"a":2.5,"b":[1,"x",null,true],"request_id":"r"})");
}

// Each body of its own, so that no other test's sighting counts: a JSON
// body retried within one run, and a vendor's plain 400 text (as the
// providers word a failure) met by two runs.
TEST(ProviderErrorKey, OneRepeatedBodyIsWarnedAboutOnce) {
    struct Case {
        std::string name;
        ai::ProviderError error;
        int runs;
    };
    // The second error holds no JSON object, so it covers a repeat that has to be recognised
    // without one.
    const Case cases[] = {
        {"json body in one run",
         ai::ProviderError::request("HTTP 400: {\"error\":{\"message\":\"overloaded " + core::random_hex(8) + "\"}}"),
         1},
        {"plain 400 on two runs",
         ai::ProviderError::api("invalid_request_error",
                                "Invalid model " + core::random_hex(8) + " (HTTP 400 \xC2\xB7 model: m1)", false),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::LogCapture logs;
        test::StoreFixture f;
        RunnerServices services;
        services.sessions = f.sessions;
        services.data_dir = f.dir.path() / "data";
        // Keeps the wait before the retry in the first case negligible.
        services.timings.backoff_base = std::chrono::milliseconds(1);
        auto provider = std::make_shared<test::ScriptedProvider>("p");
        services.providers->replace({provider});
        // In one run the error repeats through the retry, and the third answer lets the run
        // finish. In the two-run case each run takes one failure and ends, so the repeat falls in
        // the second run.
        if (c.runs == 1) {
            provider->push(test::Script::fails(c.error));
            provider->push(test::Script::fails(c.error));
            provider->push(test::Script::text({"fine"}));
        } else {
            for (int i = 0; i < c.runs; ++i) provider->push(test::Script::fails(c.error));
        }
        for (int i = 0; i < c.runs; ++i) {
            RunRequest r;
            r.session_key = "agent:a1:web";
            r.prompt = "hello";
            r.agent_id = "a1";
            // A new Runner for each run, so the second run can know of the first one's error only
            // from state kept outside the Runner.
            Runner runner(services);
            auto rx = runner.run(r);
            ASSERT_TRUE(rx) << rx.error().message;
            while (true) {
                auto e = rx->recv_for(std::chrono::seconds(30));
                ASSERT_TRUE(e);
                if (is_done(*e)) break;
            }
        }
        const std::string text = logs.text();
        // The shorter text is contained in the longer one, so this counts both kinds of line. Two
        // failures should give 2 here and 1 below, which leaves one full warning.
        const auto all = orvo::test::LogCapture::count(text, "provider error iteration=");
        const auto deduplicated = orvo::test::LogCapture::count(text, "deduplicated provider error iteration=");
        EXPECT_EQ(deduplicated, 1u) << text;
        EXPECT_EQ(all - deduplicated, 1u) << text;
    }
}

}  // namespace
}  // namespace orvo::agent::memory
