// Extraction after runs, over a real database and session manager with a
// scripted extractor: which runs count, every third scheduling one delayed
// extraction that reads everything since the last one, a newer schedule
// replacing a waiting one, and the facts landing under the owner.
#include "agent/memory/memory_debounce.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/memory/fact_extraction.h"
#include "agent/memory/memory_tasks.h"
#include "agent/runner.h"
#include "agent_test_support.h"
#include "db/memory_queries.h"
#include "support/fake_provider.h"

namespace orvo::agent::memory {
namespace {

using agent::test::Script;
using agent::test::ScriptedProvider;

// Fixture tests write messages straight into the session manager and then call post_run_extraction
// with the values a finished run would hand over. Its return value tells whether that call
// scheduled an extraction, and the extraction itself runs later as a background task. Scripted
// answers therefore have to be queued before the delay can pass, and calls, requests and stored
// rows are checked after drain_in_flight_tasks. Each test makes its own debouncer, so run counts
// start at zero. The last test replaces the hand-written messages with runs of a real Runner.
constexpr std::string_view k_answer =
    R"({"preferences":[{"key":"Reply Length","value":"Prefers answers of three lines.","explicit":true}],)"
    R"("styles":[{"key":"style/terse","value":"Writes in short bursts.","explicit":false}]})";

struct DebounceFixture : ::testing::Test {
    // EXPECT is used because gtest's fatal assertions contain a return statement that a
    // constructor does not allow.
    DebounceFixture() {
        auto session = f.sessions->get_or_create("agent:a1:web", "u1");
        EXPECT_TRUE(session) << session.error().to_string();
        session_id = session->id;
        // The same provider object goes into the list and stays in the fixture, so tests can queue
        // answers and read back the requests it received.
        provider = std::make_shared<ScriptedProvider>("p");
        providers = std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{provider});
    }
    // The destructor body runs before the members are destroyed, so an extraction a test left
    // waiting can finish while the store, the sessions and the provider list still exist.
    ~DebounceFixture() override { drain_in_flight_tasks(std::chrono::seconds(30)); }

    // An empty reply stores the user message alone, which gives a run that ended without an
    // answer. A failed ASSERT here leaves this helper, not the calling test.
    void exchange(const std::string& user, const std::string& reply) {
        ASSERT_TRUE(f.sessions->append_message(session_id, "user", user, {}, {}, {}));
        if (!reply.empty()) {
            ASSERT_TRUE(f.sessions->append_message(session_id, "assistant", reply, {}, {}, {}));
        }
    }

    // Each call builds a fresh value, so a test can change one field without touching the next
    // run. The provider list is shared by pointer, however: replacing its contents also reaches
    // jobs that are already scheduled. The default catalogue names no auxiliary model, which
    // leaves the run's own provider and model to answer.
    PostRunExtraction run_values() {
        PostRunExtraction r;
        r.session_id = session_id;
        r.owner_id = "u1:agent:a1";
        r.providers = providers;
        r.run_provider = provider;
        r.run_model = "run-model";
        r.store = f.store;
        r.sessions = f.sessions;
        r.load_catalog = [] { return config::ModelsConfig{}; };
        return r;
    }

    agent::test::StoreFixture f;
    std::string session_id;
    std::shared_ptr<ScriptedProvider> provider;
    std::shared_ptr<ProviderList> providers;
};

TEST_F(DebounceFixture, EveryThirdRunExtractsEverythingSinceTheLastExtraction) {
    MemoryDebouncer debouncer(std::chrono::milliseconds(20));
    // One answer for each extraction expected below, after runs three and six.
    provider->push(Script::text({std::string(k_answer)}));
    provider->push(Script::text({std::string(k_answer)}));

    exchange("I like answers of three lines", "Noted.");
    EXPECT_FALSE(post_run_extraction(run_values(), debouncer));
    exchange("second question", "second answer");
    EXPECT_FALSE(post_run_extraction(run_values(), debouncer));
    // Draining first gives the zero its meaning: without it, a wrongly scheduled extraction might
    // merely not have fired yet.
    drain_in_flight_tasks(std::chrono::seconds(30));
    EXPECT_EQ(provider->calls(), 0u);

    exchange("third question", "third answer");
    EXPECT_TRUE(post_run_extraction(run_values(), debouncer));
    drain_in_flight_tasks(std::chrono::seconds(30));
    ASSERT_EQ(provider->calls(), 1u);
    ai::ChatRequest sent = provider->requests()[0];
    EXPECT_EQ(sent.system, k_fact_extractor_system);
    EXPECT_EQ(sent.max_tokens, 4096);
    // With no auxiliary model in the catalogue, the request carries run_model.
    EXPECT_EQ(sent.model, "run-model");
    const std::string& prompt = sent.messages.at(0).content;
    // One search for the whole block checks roles, order and the absence of gaps, and shows that
    // the first two runs, which scheduled nothing, are still read.
    EXPECT_NE(prompt.find("Conversation:\nuser: I like answers of three lines\nassistant: Noted.\nuser: second "
                          "question\nassistant: second answer\nuser: third question\nassistant: third answer\n"),
              std::string::npos)
        << prompt;

    // The scripted key "Reply Length" is stored as reply-length. The lookup gives a result around
    // an optional, so the check covers both a failed query and a missing row.
    auto pref = db::get_memory_by_key(*f.store, "tacit/preferences", "reply-length", "u1:agent:a1");
    ASSERT_TRUE(pref && *pref);
    // The preference was marked explicit, hence 0.9; the style below was marked not explicit,
    // hence 0.6. Style metadata also holds times and a counter, so there one field is parsed out
    // instead of comparing the whole text.
    EXPECT_EQ((*pref)->metadata, R"({"confidence":0.9})");
    auto style = db::get_memory_by_key(*f.store, "tacit/personality", "style/terse", "u1:agent:a1");
    ASSERT_TRUE(style && *style);
    EXPECT_EQ(nlohmann::json::parse(*(*style)->metadata)["confidence"], 0.6);

    // Runs four to six: the sixth reads only what came after the third.
    exchange("fourth", "4");
    exchange("fifth", "5");
    // Both exchanges are already stored when runs four and five are reported: the count follows
    // these calls, not the number of messages.
    EXPECT_FALSE(post_run_extraction(run_values(), debouncer));
    EXPECT_FALSE(post_run_extraction(run_values(), debouncer));
    exchange("sixth", "6");
    EXPECT_TRUE(post_run_extraction(run_values(), debouncer));
    drain_in_flight_tasks(std::chrono::seconds(30));
    ASSERT_EQ(provider->calls(), 2u);
    const std::string second = provider->requests()[1].messages.at(0).content;
    // Because the heading stands directly before "user: fourth", the match also proves that
    // nothing from the first three runs was sent again.
    EXPECT_NE(second.find("Conversation:\nuser: fourth\nassistant: 4\nuser: fifth\nassistant: 5\nuser: sixth\n"
                          "assistant: 6\n"),
              std::string::npos)
        << second;
    // The style seen again is reinforced.
    style = db::get_memory_by_key(*f.store, "tacit/personality", "style/terse", "u1:agent:a1");
    // The same scripted answer arrived twice, so the counter went from 1 at the first sighting to
    // 2.
    EXPECT_EQ(nlohmann::json::parse(*(*style)->metadata)["reinforced_count"], 2);
}

TEST_F(DebounceFixture, RunsThatStopEarlyDoNotCount) {
    MemoryDebouncer debouncer(std::chrono::milliseconds(20));
    exchange("only a question", "");
    EXPECT_FALSE(post_run_extraction(run_values(), debouncer));  // no reply
    exchange("hello", "hi");
    // From here the session does hold a reply, so the disabled flag is the one thing that can stop
    // this run; the next case does the same with an empty provider list.
    auto off = run_values();
    off.memory_writes_disabled = true;
    EXPECT_FALSE(post_run_extraction(off, debouncer));
    auto none = run_values();
    none.providers = std::make_shared<ProviderList>();
    EXPECT_FALSE(post_run_extraction(none, debouncer));
    // None of these counted: the third qualifying run is still two away.
    EXPECT_FALSE(post_run_extraction(run_values(), debouncer));
    // This is the second qualifying run. Had one of the three early stops counted, the count would
    // reach three here and the call would return true.
    EXPECT_FALSE(post_run_extraction(run_values(), debouncer));
    provider->push(Script::text({"{}"}));
    // The test ends with this extraction still waiting; the fixture's destructor gives it time to
    // use the answer queued above.
    EXPECT_TRUE(post_run_extraction(run_values(), debouncer));
}

TEST_F(DebounceFixture, ANewerScheduleReplacesAWaitingOne) {
    // Long enough that the first cannot fire while the next three runs end.
    MemoryDebouncer debouncer(std::chrono::seconds(3));
    provider->push(Script::text({"{}"}));
    exchange("one", "1");
    // No message is added between these calls, yet all three count. The third schedules the
    // extraction that the next loop's third call replaces.
    for (int i = 0; i < 3; ++i) post_run_extraction(run_values(), debouncer);
    exchange("two", "2");
    for (int i = 0; i < 3; ++i) post_run_extraction(run_values(), debouncer);
    drain_in_flight_tasks(std::chrono::seconds(30));
    ASSERT_EQ(provider->calls(), 1u) << "the first waiting extraction ended without a call";
    // The second exchange was stored after the first extraction had been scheduled, so finding it
    // shows that the surviving extraction reads up to the later runs.
    EXPECT_NE(provider->requests()[0].messages.at(0).content.find("user: two\nassistant: 2\n"), std::string::npos);
}

TEST_F(DebounceFixture, TheAuxiliaryModelAnswersWhenConfigured) {
    MemoryDebouncer debouncer(std::chrono::milliseconds(10));
    auto aux = std::make_shared<ScriptedProvider>("cheap");
    aux->push(Script::text({"{}"}));
    // The auxiliary provider comes second in the list, so it cannot be chosen merely for standing
    // first.
    providers->replace({provider, aux});
    auto run = run_values();
    run.load_catalog = [] {
        config::ModelsConfig c;
        c.task_routing = config::TaskRouting{};
        // The value is split at the slash: "cheap" selects the provider of that name and "mini" is
        // the model sent to it. The routing is optional and has to be set before aux can be
        // assigned.
        c.task_routing->aux = "cheap/mini";
        return c;
    };
    exchange("hello", "hi");
    for (int i = 0; i < 3; ++i) post_run_extraction(run, debouncer);
    drain_in_flight_tasks(std::chrono::seconds(30));
    EXPECT_EQ(provider->calls(), 0u);
    ASSERT_EQ(aux->calls(), 1u);
    EXPECT_EQ(aux->requests()[0].model, "mini");
}

TEST_F(DebounceFixture, ProvidersRemovedBeforeTheTaskFiresMeanNoExtraction) {
    MemoryDebouncer debouncer;  // the full five seconds, for the removal to come first
    exchange("hello", "hi");
    for (int i = 0; i < 2; ++i) post_run_extraction(run_values(), debouncer);
    ASSERT_TRUE(post_run_extraction(run_values(), debouncer));
    // The third run found a provider and was scheduled. The job sees the emptied list when it
    // fires and makes no call, although run_provider still points to a live provider.
    providers->replace({});
    drain_in_flight_tasks(std::chrono::seconds(30));
    EXPECT_EQ(provider->calls(), 0u);
}

TEST(MemoryDebouncerCounts, TheSessionMapIsBounded) {
    MemoryDebouncer debouncer(std::chrono::milliseconds(10), 8);
    for (int i = 0; i < 100; ++i) debouncer.schedule_extraction("s" + std::to_string(i), ExtractionJob{});
    // A hundred different sessions meet a limit of 8. The check fixes the upper bound and leaves
    // open how many entries remain.
    EXPECT_LE(debouncer.tracked_sessions(), 8u);
}

}  // namespace
}  // namespace orvo::agent::memory

namespace orvo::agent::memory {
namespace {

// Three real runs, each followed by the step the run end performs: the
// messages the runs stored qualify, and the third run's extraction, answered
// by the same provider, leaves the facts under the run's owner.
TEST(PostRunExtraction, AfterRealRuns) {
    agent::test::StoreFixture f;
    MemoryDebouncer debouncer(std::chrono::milliseconds(10));
    auto provider = std::make_shared<ScriptedProvider>("p");
    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    services.providers->replace({provider});
    Runner runner(services);
    const char* prompts[] = {"Please remember that I deploy only on Tuesdays.", "What day is it?", "Thanks!"};
    for (int i = 0; i < 3; ++i) {
        // Runs and extraction take answers from the same queue, so the third run's reply must be
        // queued ahead of the extractor's answer.
        provider->push(Script::text({"answer " + std::to_string(i + 1)}));
        if (i == 2) provider->push(Script::text({std::string(k_answer)}));
        RunRequest r;
        r.session_key = "agent:a1:web";
        r.prompt = prompts[i];
        r.agent_id = "a1";
        r.user_id = "u1";
        auto rx = runner.run(r);
        ASSERT_TRUE(rx) << rx.error().message;
        // Waiting for the done event lets the run finish before its messages are read; an empty
        // receive ends the loop as well.
        while (auto e = rx->recv_for(std::chrono::seconds(30))) {
            if (is_done(*e)) break;
        }
        // The runner opens the session itself, so its id has to be looked up by key.
        auto session_id = f.sessions->session_id_for_key("agent:a1:web");
        ASSERT_TRUE(session_id);
        PostRunExtraction end;
        end.session_id = *session_id;
        end.owner_id = "u1:agent:a1";
        end.providers = services.providers;
        end.run_provider = provider;
        end.store = f.store;
        end.sessions = f.sessions;
        end.load_catalog = [] { return config::ModelsConfig{}; };
        EXPECT_EQ(post_run_extraction(end, debouncer), i == 2);
    }
    drain_in_flight_tasks(std::chrono::seconds(30));
    // Three run replies and one extraction make four calls, which puts the extraction request at
    // index 3.
    ASSERT_EQ(provider->calls(), 4u);
    const std::string prompt = provider->requests()[3].messages.at(0).content;
    EXPECT_NE(
        prompt.find("Conversation:\nuser: Please remember that I deploy only on Tuesdays.\nassistant: answer 1\n"),
        std::string::npos)
        << prompt;
    auto rows = db::list_memories_by_namespace(*f.store, "u1:agent:a1", "", 100);
    ASSERT_TRUE(rows);
    // The scripted answer holds one preference and one style, which gives two rows.
    ASSERT_EQ(rows->size(), 2u);
}

}  // namespace
}  // namespace orvo::agent::memory
