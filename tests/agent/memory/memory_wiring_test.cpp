// The run loop's memory steps in the in-process loop, over a real SQLite
// file and a scripted provider: the flush before the compaction stages, the
// debounced extraction at run end, the background embedding of the facts
// either writes, and the transcript index after a window cut. The shutdown's
// drain is what the tests wait on: every background step is tracked there.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/context/db_context.h"
#include "agent/memory/embedding.h"
#include "agent/memory/memory_tasks.h"
#include "agent/runner.h"
#include "agent_test_support.h"
#include "ai/embedding.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "db/session_queries.h"
#include "db/statement.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

// Drives whole runs through Runner and checks what they leave behind: the requests the scripted
// provider received, the rows in the database and, once, the log. WiringFixture holds the store,
// services, provider and embedder that the runs share. A test pushes its answers before the run,
// in the order the requests are expected, because memory steps and turns ask the same provider.
// run() then blocks until the done event, and drain_in_flight_tasks() has to follow before facts
// or chunks from background steps are read. The system prompt below is how the tests tell a memory
// request from a turn.
constexpr std::string_view extractor_system = "You are a precise fact extractor. Return only valid JSON.";
// Holds exactly one fact, which is why the tests that use it expect one stored memory. The flush
// and the extraction are both answered with it, and the flush test compares the value word for
// word.
constexpr std::string_view facts_answer =
    R"({"preferences":[{"key":"Deploy Day","value":"Deploys only on Tuesdays after review.","explicit":true}]})";

// Four-value vectors, the same for every text.
class FixedEmbedder final : public ai::EmbeddingProvider {
public:
    std::string id() const override { return "ollama"; }
    std::string model() const override { return "fixed"; }
    // Has to agree with the length of the vectors embed() returns.
    std::uint32_t dimensions() const override { return 4; }
    ai::EmbeddingResult embed(const std::vector<std::string>& texts) const override {
        calls += 1;
        // One vector for each text, so the result is as long as the input and an empty input gives
        // an empty list, not an error.
        return std::vector<ai::Embedding>(texts.size(), ai::Embedding{1.0F, 0.0F, 0.0F, 0.0F});
    }
    mutable std::atomic<int> calls{0};
};

// A 60,000-token window for every model.
class SmallWindow final : public ModelCatalog {
public:
    // The name is ignored, so "scripted/small" has this window without being registered anywhere.
    // The message sizes in the flush tests are worked out against this number and have to change
    // with it.
    std::optional<std::uint64_t> context_window(std::string_view) const override { return 60'000; }
};

// Sends the process's logging to a file in its own directory while it lives, then puts console
// logging at info back. The logging set-up is shared by the whole process, so two of these must
// not overlap.
class LogCapture {
public:
    LogCapture() { core::init_logging({.dir = dir_.path(), .filter = "debug", .console = false}); }
    // The body runs before dir_ is destroyed, so logging has already left orvo.log when the
    // directory object goes.
    ~LogCapture() { core::init_logging({.dir = {}, .filter = "info", .console = true}); }
    std::string text() {
        // Without the flush, lines still buffered would be missing from the text read below.
        core::flush_logs();
        return orvo::test::read_file(dir_ / "orvo.log");
    }

private:
    orvo::test::TempDir dir_;
};

// The members at the end of the struct have initialisers, so the store, provider and embedder
// already exist when the constructor body wires them into the services. Each test gets a fixture
// of its own, and with it an empty script and store.
struct WiringFixture : ::testing::Test {
    WiringFixture() {
        services.sessions = f.sessions;
        services.store = f.store;
        services.data_dir = f.dir.path() / "data";
        services.models = std::make_shared<SmallWindow>();
        services.providers->replace({provider});
        services.memory_embedder = std::make_shared<memory::MemoryEmbedder>(f.store, embedder);
    }
    // The body runs before the members are destroyed, so background tasks get up to the drain's
    // limit to finish while the store and the provider still exist.
    ~WiringFixture() override { memory::drain_in_flight_tasks(); }

    // Uses the same key and user as run(), so messages a test appends to this session belong to
    // the conversation the next run continues. On an error it records a failure and returns an
    // empty id, since ASSERT macros cannot be used in a function that returns a value.
    std::string session() {
        auto s = f.sessions->get_or_create(session_key, "u1");
        EXPECT_TRUE(s) << s.error().to_string();
        return s ? s->id : std::string();
    }
    // Makes a new Runner for each call. Whatever carries over from one run to the next, such as
    // the stored conversation, therefore lives outside the Runner.
    void run(const std::string& prompt, bool memory_writes_disabled = false) {
        Runner runner(services);
        RunRequest r;
        r.session_key = session_key;
        r.prompt = prompt;
        r.user_id = "u1";
        r.agent_id = "a1";
        r.memory_writes_disabled = memory_writes_disabled;
        // The part before the slash is the name the ScriptedProvider was built with.
        r.model_override = "scripted/small";
        auto rx = runner.run(r);
        ASSERT_TRUE(rx) << rx.error().message;
        // The 30 seconds apply to each event, not to the whole run. A receive that yields nothing
        // also ends the loop, and the caller's checks on requests and rows then show the outcome.
        while (auto e = rx->recv_for(std::chrono::seconds(30))) {
            if (is_done(*e)) break;
        }
    }
    // The stored value, owner and embedded chunk count of every memory.
    struct Stored {
        std::string value;
        std::string owner;
        std::int64_t chunks = 0;
    };
    std::vector<Stored> memories() {
        auto conn = db::get_conn(*f.store);
        EXPECT_TRUE(conn);
        // The inner join counts only chunks that have an embedding, so a chunk written but not yet
        // embedded adds nothing. As the count is a subquery, a memory without chunks still gives a
        // row, with 0. The source condition keeps transcript chunks out.
        auto rows = (*conn)->query_all(
            "SELECT m.value, m.user_id, (SELECT COUNT(*) FROM memory_chunks c JOIN memory_embeddings e ON e.chunk_id = "
            "c.id WHERE c.memory_id = m.id AND c.source = 'memory') FROM memories m ORDER BY m.id",
            {}, [](const db::Row& r) -> db::DbResult<Stored> {
                db::RowReader read(r);
                Stored s{read.string(0), read.string(1), read.i64(2)};
                return read.finish(std::move(s));
            });
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<Stored>{};
    }
    // Three runs, the third of which schedules the extraction of the
    // session (answered with one fact), and the embedding that follows.
    void three_runs_and_their_extraction() {
        // Three answers for the turns, then the one for the extraction, which asks only after the
        // third run.
        for (const char* answer : {"one", "two", "three"}) provider->push(Script::text({answer}));
        provider->push(Script::text({std::string(facts_answer)}));
        run("first question");
        run("second question");
        run("third question");
        // One drain is not enough. It takes the list as it stands, and the embedding is tracked
        // only once the extraction has stored its fact, so it lands in the list the second call
        // takes.
        memory::drain_in_flight_tasks();
        memory::drain_in_flight_tasks();
    }
    // The run's memory owner: the local user's memories with agent a1.
    std::string owner() { return memory_user_id(*f.store, "u1") + ":agent:a1"; }
    // Every stored message an hour older: none belongs to the next run.
    void age_messages() {
        auto conn = db::get_conn(*f.store);
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute("UPDATE chat_messages SET created_at = created_at - 3600"));
    }
    // Transcript chunks carry the session id in their path, while memories() finds its chunks by
    // memory id.
    std::int64_t session_chunks(const std::string& session_id) {
        auto conn = db::get_conn(*f.store);
        auto n = (*conn)->query_opt("SELECT COUNT(*) FROM memory_chunks WHERE source = 'session' AND path = ?1",
                                    {session_id}, [](const db::Row& r) { return r.get_i64(0); });
        EXPECT_TRUE(n);
        // Gives -1 for a query without a result, so that it cannot pass for the 0 expected when
        // memory writes are off.
        return n && *n ? **n : -1;
    }

    // The second part has to match the agent id that run() sets. This key carries no context; a
    // test that needs one replaces the key before its first run.
    std::string session_key = "agent:a1:web";
    test::StoreFixture f;
    RunnerServices services;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>("scripted");
    std::shared_ptr<FixedEmbedder> embedder = std::make_shared<FixedEmbedder>();
};

TEST_F(WiringFixture, DueSessionFlushesBeforeTheTurnAndItsFactIsEmbedded) {
    LogCapture logs;
    const std::string id = session();
    // 24 messages of 9,000 bytes: 54,000 estimated tokens, past three
    // quarters of the 60,000-token headroom.
    for (int i = 0; i < 24; ++i) {
        // 24 times 9,000 is 216,000 bytes, which at four bytes a token makes the 54,000, against a
        // threshold of 45,000. The last message, i = 23, is the assistant's, so the run's prompt
        // follows as the next user turn.
        ASSERT_TRUE(f.sessions->append_message(id, i % 2 == 0 ? "user" : "assistant",
                                               std::string(9000, static_cast<char>('a' + i % 20)), {}, {}, {}));
    }
    auto conn = db::get_conn(*f.store);
    // Two compactions with the last flush recorded at the first make a flush due. With equal
    // counts it would not be, as the next test shows. The flush then raises its own count to 2,
    // which is checked below.
    ASSERT_TRUE((*conn)->execute(
        "UPDATE sessions SET compaction_count = 2, memory_flush_compaction_count = 1 WHERE id = ?1", {id}));
    // The facts come first because the flush asks before the turn does. In the other order the
    // flush would be given "ok" and store nothing.
    provider->push(Script::text({std::string(facts_answer)}));
    provider->push(Script::text({"ok"}));

    run("next step");
    // A single drain does here: the flush ran within the run, so the embedding of its fact was
    // already tracked when run() returned.
    memory::drain_in_flight_tasks();

    const auto requests = provider->requests();
    // Only a lower bound, as this test fixes just the first two requests and their order.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].system, extractor_system);  // the flush came first
    EXPECT_NE(requests[1].system, extractor_system);
    auto s = db::get_session(*f.store, id);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->memory_flush_compaction_count, 2);
    const auto stored = memories();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value, "Deploys only on Tuesdays after review.");
    EXPECT_EQ(stored[0].owner, owner());
    EXPECT_EQ(stored[0].chunks, 1);
    EXPECT_NE(logs.text().find("running pre-compaction memory flush"), std::string::npos);
}

TEST_F(WiringFixture, SessionNotDueOrWithoutMemoryWritesDoesNotFlush) {
    struct Row {
        std::string name;
        std::int64_t compaction_count;
        bool memory_writes_disabled;
    };
    // Each row blocks the flush by one condition alone. In the first the counts are equal, 1 and
    // 1. In the second they would make it due, 2 against 1, but the run has memory writes off. The
    // 24 long messages keep the size condition met in both.
    for (const Row& row : {Row{"compaction count equals the flush count", 1, false},
                           Row{"memory writes off", 2, true}}) {
        SCOPED_TRACE(row.name);
        test::StoreFixture fresh;
        // The store is swapped in both places: session() and memories() read it through f, the
        // Runner through the services. Changing only one would have the checks look at a different
        // database from the run.
        f.sessions = fresh.sessions;
        f.store = fresh.store;
        services.sessions = fresh.sessions;
        services.store = fresh.store;
        auto provider_now = std::make_shared<ScriptedProvider>("scripted");
        services.providers->replace({provider_now});
        const std::string id = session();
        for (int i = 0; i < 24; ++i) {
            ASSERT_TRUE(fresh.sessions->append_message(id, i % 2 == 0 ? "user" : "assistant",
                                                       std::string(9000, 'x'), {}, {}, {}));
        }
        auto conn = db::get_conn(*fresh.store);
        ASSERT_TRUE((*conn)->execute(
            "UPDATE sessions SET compaction_count = ?2, memory_flush_compaction_count = 1 WHERE id = ?1",
            {id, row.compaction_count}));
        // The only answer pushed is the turn's. A flush would take it first, and the checks on the
        // request count and the system prompt would both fail.
        provider_now->push(Script::text({"ok"}));
        run("next step", row.memory_writes_disabled);
        const auto requests = provider_now->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].system, extractor_system);
        EXPECT_EQ(memories().size(), 0u);
        auto s = db::get_session(*fresh.store, id);
        ASSERT_TRUE(s && *s);
        EXPECT_EQ((*s)->memory_flush_compaction_count, 1);  // no flush recorded
    }
}

TEST_F(WiringFixture, ThirdRunSchedulesTheExtractionOfTheWholeSessionWithTheAgentsTopics) {
    ASSERT_TRUE(db::create_agent(*f.store, "a1", std::nullopt, "Planner", "", "",
                                 R"({"memory":{"context_isolated":false,"topics":[{"slug":"q3-launch",)"
                                 R"("description":"the third-quarter launch"}]}})",
                                 std::nullopt, std::nullopt));
    provider->push(Script::text({"one"}));
    provider->push(Script::text({"two"}));
    provider->push(Script::text({"three"}));
    provider->push(Script::text({std::string(facts_answer)}));
    run("first question");
    run("second question");
    // Drained before the calls are counted, so that an extraction scheduled too early would show
    // up as a third call.
    memory::drain_in_flight_tasks();
    EXPECT_EQ(provider->calls(), 2u);  // nothing scheduled by runs 1 and 2
    run("third question");
    memory::drain_in_flight_tasks();  // the delayed extraction
    memory::drain_in_flight_tasks();  // the embedding it started

    const auto requests = provider->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].system, extractor_system);
    EXPECT_EQ(requests[3].max_tokens, 4096);
    ASSERT_FALSE(requests[3].messages.empty());
    // The transcript and the topics travel together in the last message. Looking for words of the
    // first, second and third turns shows that the extraction covers the whole session, not only
    // the run that scheduled it.
    const std::string& prompt = requests[3].messages.back().content;
    for (const char* said : {"first question", "one", "second question", "three",
                             "- \"q3-launch\" \u2014 the third-quarter launch"}) {
        EXPECT_NE(prompt.find(said), std::string::npos) << said;
    }
    const auto stored = memories();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].owner, owner());
    EXPECT_EQ(stored[0].chunks, 1);
}

// An agent whose definition isolates its memory stores the facts of a run
// under the run's conversation context.
TEST_F(WiringFixture, AnIsolatedAgentsFactsAreStoredUnderTheRunsContext) {
    // The last part, "c42", is the context that ends the owner as ":ctx:c42". The key has to be
    // set before the runs, because session() and run() read it on every call.
    session_key = "agent:a1:web:c42";
    ASSERT_TRUE(db::create_agent(*f.store, "a1", std::nullopt, "Planner", "", "",
                                 R"({"memory":{"context_isolated":true,"topics":[{"slug":"q3-launch",)"
                                 R"("description":"the third-quarter launch"}]}})",
                                 std::nullopt, std::nullopt));
    three_runs_and_their_extraction();
    const auto requests = provider->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[3].messages.back().content.find("q3-launch"), std::string::npos);
    const auto stored = memories();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].owner, owner() + ":ctx:c42");
}

// Without a context in its session key, an isolated agent's run stores under
// its conversation's chat.
TEST_F(WiringFixture, AnIsolatedAgentWithoutAKeyContextStoresUnderItsChat) {
    // No topics are declared, so this also shows that isolation takes effect without them.
    ASSERT_TRUE(db::create_agent(*f.store, "a1", std::nullopt, "Planner", "", "",
                                 R"({"memory":{"context_isolated":true}})", std::nullopt, std::nullopt));
    three_runs_and_their_extraction();
    // The key is unchanged, so session() finds the session the runs used. Its chat id is not known
    // beforehand and has to be looked up for the expected owner.
    auto chat = f.sessions->store()->get_session_chat_id(session());
    ASSERT_TRUE(chat && *chat);
    const auto stored = memories();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].owner, owner() + ":ctx:" + **chat);
}

TEST_F(WiringFixture, WindowCutIndexesTheTranscriptAndStartsTheCheckpointUnlessMemoryWritesAreOff) {
    for (const bool writes_off : {true, false}) {
        SCOPED_TRACE(writes_off ? "memory writes off" : "memory writes on");
        test::StoreFixture fresh;
        f.sessions = fresh.sessions;
        f.store = fresh.store;
        services.sessions = fresh.sessions;
        services.store = fresh.store;
        const std::string id = session();
        // 100 stored messages: the window keeps the newest 80.
        for (int i = 0; i < 100; ++i) {
            // These texts come to 1,690 bytes together, so it is the number of messages, not their
            // size, that makes the window cut.
            ASSERT_TRUE(fresh.sessions->append_message(id, i % 2 == 0 ? "user" : "assistant",
                                                       "message number " + std::to_string(i), {}, {}, {}));
        }
        age_messages();
        auto provider_now = std::make_shared<ScriptedProvider>("scripted");
        services.providers->replace({provider_now});
        provider_now->push(Script::text({"ok"}));
        // Pushed in both cases. With memory writes off no checkpoint asks for it, and it stays
        // unused.
        provider_now->push(Script::text({"checkpoint"}));
        run("next step", writes_off);
        memory::drain_in_flight_tasks();
        std::size_t checkpoints = 0;
        for (const auto& r : provider_now->requests()) {
            // Recognised by the start of its system prompt, not by its position, so the count does
            // not depend on whether the checkpoint or the turn asks first.
            checkpoints += r.system.starts_with("You are a conversation compaction engine.") ? 1 : 0;
        }
        auto state = db::get_session(*fresh.store, id);
        ASSERT_TRUE(state && *state);
        EXPECT_FALSE((*state)->summary.value_or("").empty());  // the digest in either case
        if (writes_off) {
            EXPECT_EQ(session_chunks(id), 0);
            EXPECT_EQ(checkpoints, 0u);
        } else {
            EXPECT_GT(session_chunks(id), 0);
            EXPECT_EQ(checkpoints, 1u);
        }
    }
}

}  // namespace
}  // namespace orvo::agent
