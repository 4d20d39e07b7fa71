// The flush before compaction over a real database: when a session is due,
// what a flush extracts, stores and records, and the single flight with its
// one waiting request taken over by the running flush.
#include "agent/memory/memory_flush.h"

#include <gtest/gtest.h>

#include "agent/memory/fact_extraction.h"
#include "agent_test_support.h"
#include "core/log.h"
#include "core/runtime.h"
#include "db/memory_queries.h"
#include "db/session_queries.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::agent::memory {
namespace {

using orvo::test::LogCapture;

using agent::test::Script;
using agent::test::ScriptedProvider;

constexpr std::string_view k_answer =
    R"({"preferences":[{"key":"Deploy Day","value":"Deploys only on Tuesdays after review.","explicit":true}]})";

struct FlushFixture : ::testing::Test {
    std::string session(const std::string& key) {
        auto s = f.sessions->get_or_create(key, "u1");
        EXPECT_TRUE(s) << s.error().to_string();
        return s->id;
    }
    void counts(const std::string& id, std::optional<std::int64_t> cc, std::optional<std::int64_t> fc) {
        auto conn = db::get_conn(*f.store);
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute(
            "UPDATE sessions SET compaction_count = ?2, memory_flush_compaction_count = ?3 WHERE id = ?1",
            {id, cc, fc}));
    }
    void say(const std::string& id, const std::string& role, std::string content) {
        ASSERT_TRUE(f.sessions->append_message(id, role, content, {}, {}, {}));
    }
    std::optional<std::int64_t> flushed_at_count(const std::string& id) {
        auto s = db::get_session(*f.store, id);
        return s && *s ? (*s)->memory_flush_compaction_count : std::nullopt;
    }
    FlushStep step(const std::string& id, std::shared_ptr<ScriptedProvider> provider) {
        FlushStep st;
        st.session_id = id;
        st.owner_id = "u1";
        st.providers = std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{provider});
        st.run_provider = provider;
        st.store = f.store;
        st.sessions = f.sessions;
        st.message_budget = 100'000;
        st.load_catalog = [] { return config::ModelsConfig{}; };
        return st;
    }

    agent::test::StoreFixture f;
};

TEST_F(FlushFixture, DueOncePerCompactionWhenTheConversationIsLong) {
    struct Row {
        std::optional<std::int64_t> cc, fc;
        std::size_t bytes;
        bool due;
    };
    const Row rows[] = {
        {2, 1, 300'000, true},     // 75,000 ≥ 75,000
        {2, 1, 299'996, false},    // 74,999
        {2, 2, 1'000'000, false},  // already flushed at this count
        {0, std::nullopt, 1'000'000, false},
        {std::nullopt, std::nullopt, 1'000'000, false},
        {1, std::nullopt, 300'000, true},  // never flushed, compacted once
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(n);
        const std::string id = session("agent:a1:s" + std::to_string(n++));
        counts(id, row.cc, row.fc);
        // Two messages, so the sum counts and not one message alone.
        say(id, "user", std::string(row.bytes / 2, 'u'));
        say(id, "assistant", std::string(row.bytes - row.bytes / 2, 'a'));
        EXPECT_EQ(should_run_memory_flush(*f.sessions, *f.store, id, 100'000), row.due);
    }
    EXPECT_FALSE(should_run_memory_flush(*f.sessions, *f.store, "no-such-session", 0));
}

TEST_F(FlushFixture, AFlushStoresTheFactsAndRecordsTheCount) {
    LogCapture logs;
    const std::string id = session("agent:a1:web");
    counts(id, 2, 1);
    say(id, "user", "We deploy only on Tuesdays after review. " + std::string(300'000, 'x'));
    say(id, "assistant", "Understood.");
    auto provider = std::make_shared<ScriptedProvider>("p");
    provider->push(Script::text({std::string(k_answer)}));
    flush_memory_before_compaction(step(id, provider));

    EXPECT_EQ(flushed_at_count(id), 2);
    ASSERT_EQ(provider->calls(), 1u);
    EXPECT_EQ(provider->requests()[0].system, k_fact_extractor_system);
    auto row = db::get_memory_by_key(*f.store, "tacit/preferences", "deploy-day", "u1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->metadata, R"({"confidence":0.9})");
    const std::string text = logs.text();
    EXPECT_NE(text.find("running pre-compaction memory flush session_id=" + id + " message_count=2"), std::string::npos)
        << text;

    // Not again until the compaction count grows.
    flush_memory_before_compaction(step(id, provider));
    EXPECT_EQ(provider->calls(), 1u);
}

TEST_F(FlushFixture, AFailedExtractionIsStillRecordedButWritesOffNeverFlush) {
    const std::string id = session("agent:a1:web");
    counts(id, 3, 1);
    say(id, "user", std::string(400'000, 'x'));
    auto provider = std::make_shared<ScriptedProvider>("p");
    auto off = step(id, provider);
    off.memory_writes_disabled = true;
    flush_memory_before_compaction(off);
    EXPECT_EQ(provider->calls(), 0u);
    EXPECT_EQ(flushed_at_count(id), 1);

    provider->push(Script::fails(ai::ProviderError::api("", "down", false)));
    flush_memory_before_compaction(step(id, provider));
    EXPECT_EQ(provider->calls(), 1u);
    EXPECT_EQ(flushed_at_count(id), 3);
}

TEST_F(FlushFixture, ARequestDuringAFlushWaitsAndRunsAfterIt) {
    LogCapture logs;
    const std::string a = session("agent:a1:first");
    const std::string b = session("agent:a1:second");
    for (const auto& id : {a, b}) {
        counts(id, 2, 1);
        say(id, "user", std::string(400'000, 'x'));
    }
    // A's extraction holds its call until B has left its request.
    core::CancellationToken entered, release;
    auto provider = std::make_shared<ScriptedProvider>("p");
    Script held = Script::text({std::string(k_answer)});
    held.while_answering = [entered, release] {
        entered.cancel();
        release.wait();
    };
    provider->push(std::move(held));
    provider->push(Script::text({"{}"}));

    auto run_a = core::spawn([&] { flush_memory_before_compaction(step(a, provider)); });
    entered.wait();
    flush_memory_before_compaction(step(b, provider));  // returns at once: parked
    EXPECT_EQ(flushed_at_count(b), 1);
    release.cancel();
    run_a.join();

    EXPECT_EQ(provider->calls(), 2u);
    EXPECT_EQ(flushed_at_count(a), 2);
    EXPECT_EQ(flushed_at_count(b), 2);
    const std::string text = logs.text();
    EXPECT_NE(text.find("memory flush already in progress \u2014 stashed as pending session_id=" + b),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("running trailing memory flush from pending context session_id=" + b), std::string::npos);
}

}  // namespace
}  // namespace orvo::agent::memory
