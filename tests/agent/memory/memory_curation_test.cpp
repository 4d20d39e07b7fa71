// Write-time curation, consolidation and personality synthesis over a real
// database, a scripted curator model and an embedding double whose vectors
// the tests choose.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/memory/consolidation.h"
#include "agent/memory/curation_answers.h"
#include "agent/memory/fact_extraction.h"
#include "agent/memory/memory_tasks.h"
#include "agent/memory/micro_curation.h"
#include "agent/memory/personality.h"
#include "agent/memory/vector_index.h"
#include "agent/run_request.h"
#include "ai/embedding.h"
#include "db/memory_curation_queries.h"
#include "db/plugin_queries.h"
#include "db/query_calls.h"
#include "memory_recall_support.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"

namespace orvo::agent::memory {
namespace {

using agent::test::Script;
using agent::test::ScriptedProvider;

// Vectors by text ("key: value"); an unknown text gets axis 3.
class TableEmbedder final : public ai::EmbeddingProvider {
public:
    std::map<std::string, std::vector<float>> table;
    // Texts in the order they were asked for, so a test can tell what was embedded again and what
    // was not. It is mutable because embed() is const.
    mutable std::vector<std::string> seen;

    std::string id() const override { return "table"; }
    std::string model() const override { return "m"; }
    std::uint32_t dimensions() const override { return 4; }
    // Gives one vector per text, in the order of the input. The fallback is at right angles to the
    // vectors on axes 0 and 1, so an unlisted text is similar to none of those.
    ai::EmbeddingResult embed(const std::vector<std::string>& texts) const override {
        std::vector<std::vector<float>> out;
        for (const auto& t : texts) {
            seen.push_back(t);
            auto it = table.find(t);
            out.push_back(it != table.end() ? it->second : std::vector<float>{0, 0, 0, 1});
        }
        return out;
    }
};

// Fixture for curation, and the base of those for consolidation and personality. A test stores
// memories, pushes the curator's next answer, runs the code and then looks at the rows, the
// requests and the log.
class Curation : public test::RecallDb {
protected:
    // Stores a memory with one chunk and a ready vector, so the caller fixes its similarity to the
    // others and the embedder is not asked. The chunk text has the same form that a later
    // re-embedding uses.
    std::int64_t memory_with_vector(const std::string& ns, const std::string& key, const std::string& value,
                                    const std::vector<float>& v, const std::string& owner = "u1") {
        const auto id = add_memory(ns, key, value, owner);
        add_embedding(add_chunk(id, key + ": " + value, owner), v);
        return id;
    }
    // The result wraps an optional: a failed read and an absent row both become nullopt.
    std::optional<db::MemoryEntry> memory(std::int64_t id) {
        auto m = db::get_memory(store(), id);
        return m && *m ? std::optional(**m) : std::nullopt;
    }
    // The batch names the new memories; their partners are looked up in the scope. The call limit
    // stays at its default.
    void curate(std::vector<MemoryKey> batch, const std::string& scope = "u1") {
        micro_curate_memory({.store = &store(),
                             .curator = curator,
                             .curator_model = "aux-model",
                             .embedder = &embedder,
                             .batch = std::move(batch),
                             .scope = scope});
    }

    std::shared_ptr<ScriptedProvider> curator = std::make_shared<ScriptedProvider>("p");
    TableEmbedder embedder;
};

// A zero vector has no direction and vectors of unequal length cannot be compared, so both give no
// value. Magnitude does not count: {1, 0, 0} against {-2, 0, 0} is -2 / (1 * 2) = -1.
TEST(CurationMath, CosineBoundsAndSkips) {
    const std::vector<float> a{1, 0, 0}, b{0.88f, std::sqrt(1 - 0.88f * 0.88f), 0}, zero{0, 0, 0}, short_{1, 0};
    EXPECT_NEAR(*pair_similarity(a, b), 0.88, 1e-6);
    EXPECT_FALSE(pair_similarity(a, zero));
    EXPECT_FALSE(pair_similarity(a, short_));
    EXPECT_DOUBLE_EQ(*pair_similarity(a, a), 1.0);
    EXPECT_DOUBLE_EQ(*pair_similarity(a, std::vector<float>{-2, 0, 0}), -1.0);
}

TEST(CurationAnswers, MicroVerdicts) {
    struct Case {
        std::string text;
        bool ok;
        MicroAction action;
        std::optional<std::string> value;
    };
    // An action outside the known set, such as "Merge" with a capital, falls back to KeepBoth, the
    // verdict that changes no row. A missing, repeated or non-string action and a numeric value
    // refuse the whole answer, while an extra member is ignored.
    const Case cases[] = {
        {R"({"action":"merge","value":"v"})", true, MicroAction::Merge, "v"},
        {R"({"action":"merge","value":null})", true, MicroAction::Merge, std::nullopt},
        {R"({"action":"supersede","extra":[1]})", true, MicroAction::Supersede, std::nullopt},
        {R"({"action":"Merge","value":"v"})", true, MicroAction::KeepBoth, "v"},
        {R"({"action":"keep_both"})", true, MicroAction::KeepBoth, std::nullopt},
        {R"({"value":"v"})", false, {}, {}},
        {R"({"action":"merge","action":"supersede"})", false, {}, {}},
        {R"({"action":3})", false, {}, {}},
        {R"({"action":"merge","value":5})", false, {}, {}},
    };
    for (const auto& c : cases) {
        auto v = read_micro_verdict(c.text);
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(v->action, c.action) << c.text;
        EXPECT_EQ(v->value, c.value) << c.text;
    }
}

TEST(CurationAnswers, ConsolidationPlans) {
    auto plan = read_consolidation_plan(R"({"keep":[1,2],"update":[{"id":3,"value":"x","n":1}],"delete":[4],"z":0})");
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->keep, (std::vector<std::int64_t>{1, 2}));
    ASSERT_EQ(plan->update.size(), 1u);
    EXPECT_EQ(plan->update[0].id, 3);
    EXPECT_EQ(plan->delete_, (std::vector<std::int64_t>{4}));
    // Each list may be missing, so an empty object is a valid plan that changes no fact. Later
    // tests use it as a neutral answer.
    EXPECT_TRUE(read_consolidation_plan("{}"));
    // Ids must be JSON integers that fit std::int64_t: "1" as a string, 1.5 and
    // 18446744073709551615, which is 2^64 - 1, are refused. One bad member refuses the whole plan,
    // so no part of it can be applied.
    for (const char* bad : {R"({"keep":["1"]})", R"({"delete":[1.5]})", R"({"update":[{"id":1}]})",
                            R"({"keep":[1],"keep":[2]})", R"({"update":[{"id":"1","value":"v"}]})",
                            R"({"delete":[18446744073709551615]})", R"({"update":{}})", "[1]"}) {
        EXPECT_FALSE(read_consolidation_plan(bad)) << bad;
    }
}

TEST(CurationAnswers, PromptsEscapeOnlyQuotesAndCapTheFacts) {
    // The value carries quotes, a backslash and a line break. In the expected line the quotes gain
    // a backslash and the other two pass through unchanged.
    db::MemoryEntry a{.id = 7, .namespace_ = "tacit/preferences", .key = "k\"1", .value = "say \"hi\"\\\nthere"};
    EXPECT_EQ(consolidation_fact_line(a),
              "{\"id\": 7, \"ns\": \"tacit/preferences\", \"key\": \"k\\\"1\", \"value\": \"say \\\"hi\\\"\\\nthere\"}");
    db::MemoryEntry b = a;
    b.id = 8;
    const std::string p = consolidation_prompt({a, b}, 2);
    EXPECT_TRUE(p.starts_with("You are a memory curator. Review these 2 facts stored for a user and:\n1. Identify "
                              "duplicates \xE2\x80\x94 keep"));
    EXPECT_NE(p.find("Facts:\n[" + consolidation_fact_line(a) + ",\n" + consolidation_fact_line(b) + "]\n\n"),
              std::string::npos);
    EXPECT_TRUE(p.ends_with("- Updated values should be concise declarative facts"));

    // 200 facts of 1 KB do not fit 60 KB.
    std::vector<db::MemoryEntry> big;
    for (int i = 0; i < 200; ++i) big.push_back({.id = i + 1, .namespace_ = "n", .key = "k", .value = std::string(1000, 'x')});
    // Each line takes about 1045 bytes, so some 57 fit. The bounds leave room for separators and
    // small changes to the line format.
    const auto shown = consolidation_facts_shown(big);
    EXPECT_GT(shown, 50u);
    EXPECT_LT(shown, 62u);
    std::vector<db::MemoryEntry> huge{{.id = 1, .value = std::string(70'000, 'y')}};
    // The first fact is shown even when it alone is past the limit, so a list with facts does not
    // end up as an empty prompt.
    EXPECT_EQ(consolidation_facts_shown(huge), 1u);

    // A quarter rounded down, but at least one from two facts up: 7 gives 1, 8 gives 2, 200 gives
    // 50. With one fact or none, nothing may be deleted.
    const std::pair<std::size_t, std::size_t> caps[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {7, 1}, {8, 2}, {200, 50}};
    for (auto [n, cap] : caps) EXPECT_EQ(consolidation_delete_cap(n), cap) << n;

    const std::string micro = micro_curation_prompt(a, b);
    EXPECT_TRUE(micro.starts_with("Two memories in the same scope are semantically close. Decide how to reconcile "
                                  "them.\n\nEXISTING (id 7, key \"k\"1\"): \"say \\\"hi\\\"\\\nthere\"\nNEW (id 8, key "
                                  "\"k\"1\", just stored): "));
    EXPECT_TRUE(micro.ends_with("\n\nBias toward keep_both unless they clearly cover the same subject."));
}

// Takes each kind of verdict through the whole path: find the partner, ask the curator, change the
// rows, log. Here the older memory is the existing one. A merge keeps its row with the new value,
// a supersede keeps the newer row, and an answer that cannot be used leaves both as they were.
TEST_F(Curation, VerdictsAreCarriedOut) {
    struct Case {
        std::string answer;
        bool existing_stays;
        bool fresh_stays;
        std::string survivor_value;
        std::string log;
    };
    // The JSON object is picked out of a code fence or of the prose around it. A merge with an
    // empty value counts as one without a value.
    const Case cases[] = {
        {"```json\n{\"action\": \"merge\", \"value\": \"likes dark roast coffee\"}\n```", true, false,
         "likes dark roast coffee", "micro-curation: merged pair"},
        {"Sure: {\"action\":\"supersede\"} done", false, true, "", "micro-curation: superseded"},
        {"{\"action\":\"keep_both\"}", true, true, "", "micro-curation: keeping both"},
        {"{\"action\":\"merge\",\"value\":\"\"}", true, true, "", "merge verdict without value"},
        {"no json here", true, true, "", "micro-curation failed"},
        {"{\"action\":\"merge\",\"action\":\"merge\"}", true, true, "", "parse micro verdict: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        orvo::test::LogCapture logs;
        // Survivors of the previous case would otherwise be further candidates for the new memory.
        db::execute_on(store(), "DELETE FROM memories", {}).value();
        const auto old_id = memory_with_vector("tacit/preferences", "coffee", "likes coffee", {1, 0, 0, 0});
        // The cosine of the two vectors is 0.9 / sqrt(0.82), about 0.994, well over the floor of
        // 0.88, so the curator is asked in each case.
        const auto new_id = memory_with_vector("tacit/preferences", "coffee_roast", "likes dark coffee", {0.9f, 0.1f, 0, 0});
        // This vector differs from both stored ones and from the fallback, so the check below can
        // tell that the row was embedded afresh.
        embedder.table["coffee: likes dark roast coffee"] = {1, 0.05f, 0, 0};
        curator->push(Script::text({c.answer}));
        curate({{"tacit/preferences", "coffee_roast"}});
        EXPECT_EQ(memory(old_id).has_value(), c.existing_stays);
        EXPECT_EQ(memory(new_id).has_value(), c.fresh_stays);
        if (!c.survivor_value.empty()) {
            EXPECT_EQ(memory(old_id)->value, c.survivor_value);
            // Re-embedded under its merged text.
            auto vectors = db::list_scope_vectors(store(), "u1", "m", old_id);
            ASSERT_TRUE(vectors);
            // Exactly one: if the vector of the old text stayed too, the memory could still be
            // found by its old wording.
            ASSERT_EQ(vectors->size(), 1u);
            EXPECT_EQ((*vectors)[0].vector, (std::vector<float>{1, 0.05f, 0, 0}));
        } else if (c.existing_stays) {
            EXPECT_EQ(memory(old_id)->value, "likes coffee");
        }
        const std::string text = logs.text();
        EXPECT_NE(text.find(c.log), std::string::npos) << text;
        if (!c.existing_stays || !c.fresh_stays) {
            // What went is in the log, to put it back by hand.
            EXPECT_NE(text.find("key=" + std::string(c.existing_stays ? "coffee_roast" : "coffee") + " "), std::string::npos)
                << text;
        }
    }
    const auto request = curator->requests().front();
    EXPECT_EQ(request.system, "You are a precise memory curator. Return only valid JSON.");
    EXPECT_EQ(request.model, "aux-model");
    EXPECT_EQ(request.max_tokens, 4096);
    EXPECT_TRUE(request.messages.at(0).content.starts_with("Two memories in the same scope are semantically close."));
}

TEST_F(Curation, CandidatesNeedTheSimilarityAnotherKeyAndTheSameDimension) {
    struct Case {
        std::string name;
        std::vector<float> partner;
        std::string partner_key;
        bool asked;
    };
    // The second components give the vectors unit length, so the similarity to {1, 0, 0, 0} is
    // simply the first component. The float 0.88f lies slightly under the double 0.88, so a floor
    // compared in double precision could flip the first case.
    const float at_floor = 0.88f;
    // An equal key rules a partner out even in another namespace and with an identical vector. A
    // zero vector or one of another length has no similarity to compare.
    const Case cases[] = {
        {"exactly 0.88", {at_floor, std::sqrt(1 - at_floor * at_floor), 0, 0}, "other", true},
        {"just below", {0.8799f, std::sqrt(1 - 0.8799f * 0.8799f), 0, 0}, "other", false},
        {"same key in another namespace", {1, 0, 0, 0}, "same", false},
        {"zero vector", {0, 0, 0, 0}, "other", false},
        {"other dimension", {1, 0, 0}, "other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db::execute_on(store(), "DELETE FROM memories", {}).value();
        // Taken as a difference, because a curator that was asked keeps its calls into the next
        // case.
        auto before = curator->calls();
        memory_with_vector("entity/default", c.partner_key, "old", c.partner);
        memory_with_vector("tacit/preferences", "same", "new", {1, 0, 0, 0});
        curator->push(Script::text({"{\"action\":\"keep_both\"}"}));
        curate({{"tacit/preferences", "same"}});
        EXPECT_EQ(curator->calls() - before, c.asked ? 1u : 0u);
        // An answer that was not asked for stays queued and would be handed to a later case, so
        // the curator is replaced.
        if (!c.asked) curator = std::make_shared<ScriptedProvider>("p");
    }
}

TEST_F(Curation, BestPartnerOverAllChunksAndTiesToTheEarlierRow) {
    const auto first = memory_with_vector("n", "a", "first", {1, 0, 0, 0});
    memory_with_vector("n", "b", "second", {1, 0, 0, 0});
    // A memory scores by its best chunk: "part one" is at right angles to both others, "part two"
    // matches each of them with 1.0. The tie between "a" and "b" goes to "a", which was stored
    // first.
    const auto fresh = add_memory("n", "c", "fresh", "u1");
    add_embedding(add_chunk(fresh, "part one", "u1"), {0, 1, 0, 0});
    add_embedding(add_chunk(fresh, "part two", "u1"), {1, 0, 0, 0});
    curator->push(Script::text({"{\"action\":\"keep_both\"}"}));
    curate({{"n", "c"}});
    ASSERT_EQ(curator->calls(), 1u);
    EXPECT_NE(curator->requests()[0].messages[0].content.find("EXISTING (id " + std::to_string(first) + ", key \"a\")"),
              std::string::npos);
}

TEST_F(Curation, AMergeWhereTheNewMemoryIsOlderKeepsItAndLaterItemsSkipTheDropped) {
    // The "new" memory of the batch has the smaller id here.
    const auto small = memory_with_vector("n", "early", "early text", {1, 0, 0, 0});
    const auto large = memory_with_vector("n", "late", "late text", {1, 0, 0, 0});
    // A merge keeps the smaller id, whichever side of the pair the batch named. Two spaces count
    // as a value; the check is for an empty string, not for a blank one.
    curator->push(Script::text({"{\"action\":\"merge\",\"value\":\"  \"}"}));
    curate({{"n", "early"}, {"n", "late"}});
    EXPECT_EQ(curator->calls(), 1u);  // "late" was merged away before its turn
    ASSERT_TRUE(memory(small));
    EXPECT_EQ(memory(small)->value, "  ");
    EXPECT_FALSE(memory(large));
}

TEST_F(Curation, ACuratorThatNeverFinishesIsCutAtTheLimit) {
    orvo::test::LogCapture logs;
    const auto a = memory_with_vector("n", "a", "one", {1, 0, 0, 0});
    const auto b = memory_with_vector("n", "b", "two", {1, 0, 0, 0});
    // The stream sends the start of an object and then stays open, so the 50 ms limit has to end
    // the call. The text received so far is still searched for JSON. It holds no complete object,
    // so the curation fails and both rows stay.
    Script hung = Script::answer({ai::StreamEvent::text_delta("{\"action\":")});
    hung.hold_open = true;
    curator->push(std::move(hung));
    micro_curate_memory({.store = &store(),
                         .curator = curator,
                         .embedder = &embedder,
                         .batch = {{"n", "b"}},
                         .scope = "u1",
                         .call_limit = std::chrono::milliseconds(50)});
    EXPECT_TRUE(memory(a) && memory(b));
    const auto text = logs.text();
    EXPECT_NE(text.find("micro-curation failed"), std::string::npos) << text;
    EXPECT_NE(text.find("no JSON object in micro-curation response"), std::string::npos) << text;
    // The request was ended too, not left open on the provider's side.
    ASSERT_EQ(curator->calls(), 1u);
    EXPECT_TRUE(curator->requests()[0].cancel->is_cancelled());
}

TEST_F(Curation, OtherScopesAndOtherModelsAreNotCandidates) {
    memory_with_vector("n", "theirs", "x", {1, 0, 0, 0}, "u2");
    const auto id = add_memory("n", "mine", "y", "u1");
    // The new memory has a vector only under other-model, while the embedder's model is "m", and
    // the other memory belongs to u2, so no pair can be formed.
    add_embedding(add_chunk(id, "mine: y", "u1", "memory", "other-model"), {1, 0, 0, 0}, "other-model");
    curate({{"n", "mine"}});
    EXPECT_EQ(curator->calls(), 0u);
}

TEST_F(Curation, EmbeddedBatchesAreCuratedOnlyOnceTheProvidersArePublished) {
    // The published list outlives a single test, so it is cleared before and after to keep tests
    // independent of their order. The checks between are EXPECTs, which let the test reach the
    // second reset even when one of them fails.
    reset_published_provider_list();
    memory_with_vector("n", "a", "one", {1, 0, 0, 0});
    memory_with_vector("n", "b", "two", {1, 0, 0, 0});
    // No provider is known yet, so the batch is passed over without a call.
    curate_embedded_batch(store(), embedder, {{"n", "b"}}, "u1");
    EXPECT_EQ(curator->calls(), 0u);
    auto providers = std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{curator});
    publish_provider_list(providers);
    publish_provider_list(std::make_shared<ProviderList>());  // the first one stays
    curator->push(Script::text({"{\"action\":\"keep_both\"}"}));
    curate_embedded_batch(store(), embedder, {{"n", "b"}}, "u1");
    EXPECT_EQ(curator->calls(), 1u);
    reset_published_provider_list();
}

TEST(BackgroundModel, AuxiliaryThenFirstNonGatewayThenGateway) {
    auto ravik = std::make_shared<ScriptedProvider>("ravik");
    auto x = std::make_shared<ScriptedProvider>("x");
    auto y = std::make_shared<ScriptedProvider>("y");
    auto no_aux = [] { return config::ModelsConfig{}; };
    auto aux = [] {
        config::ModelsConfig c;
        c.task_routing.emplace();
        // The part before the first slash names the provider and the rest is the model, which may
        // hold slashes itself: "y/small/v2" gives y and "small/v2".
        c.task_routing->aux = "y/small/v2";
        return c;
    };
    auto pick = choose_background_model({ravik, x, y}, no_aux);
    ASSERT_TRUE(pick);
    // Without a routed model the choice is the first provider other than ravik, with an empty
    // model name. ravik is taken when it is alone, and an empty list gives no choice.
    EXPECT_EQ(pick->first, x);
    EXPECT_EQ(pick->second, "");
    pick = choose_background_model({ravik, x, y}, aux);
    EXPECT_EQ(pick->first, y);
    EXPECT_EQ(pick->second, "small/v2");
    EXPECT_EQ(choose_background_model({ravik}, no_aux)->first, ravik);
    EXPECT_FALSE(choose_background_model({}, no_aux));
}

// ---- consolidation ----

class Consolidation : public Curation {
protected:
    // The clock reads the fixture's now, so a test moves time by adding to it. The empty catalog
    // routes no model, so the provider is chosen by its place in the list.
    void SetUp() override {
        Curation::SetUp();
        options.now = [this] { return now; };
        options.load_catalog = [] { return config::ModelsConfig{}; };
    }
    // Sets the count to an absolute value, whether or not the scope has a row yet.
    void set_activity(const std::string& scope, std::int64_t events) {
        db::execute_on(store(),
                       "INSERT INTO memory_scope_activity (user_id, write_events) VALUES (?1, ?2) "
                       "ON CONFLICT(user_id) DO UPDATE SET write_events = ?2",
                       {scope, events})
            .value();
    }
    std::int64_t activity(const std::string& scope) { return db::get_scope_write_events(store(), scope).value(); }
    std::int64_t count(const std::string& scope) {
        return db::list_memories_by_namespace(store(), scope, "", 1000).value().size();
    }

    std::int64_t now = 1'700'000'000;
    ConsolidationOptions options;
    // Remembers between calls which scopes were tried and when. A test that wants another try at
    // the same clock time uses a state of its own.
    ConsolidationState state;
    // The base class is initialised first, so curator exists here. The list holds its own pointer:
    // replacing curator later does not change it.
    std::shared_ptr<ProviderList> providers = std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{curator});
};

TEST_F(Consolidation, APlanAppliesUpdatesThenDeletesAndResetsTheActivity) {
    orvo::test::LogCapture logs;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(add_memory("tacit/preferences", "k" + std::to_string(i), "v", "u1"));
    const auto foreign = add_memory("n", "theirs", "x", "u2");
    set_activity("u1", 3);
    // One plan with several odd entries: an unknown id to keep, a fact of another scope to update
    // and delete, and an id that is both updated and deleted. Two deletions are the most that 8
    // facts allow, so the plan is accepted.
    const std::string plan = "{\"keep\":[" + std::to_string(ids[2]) + ", 99999],\"update\":[{\"id\":" +
                             std::to_string(ids[0]) + ",\"value\":\"merged\"},{\"id\":" + std::to_string(foreign) +
                             ",\"value\":\"hijack\"},{\"id\":" + std::to_string(ids[1]) +
                             ",\"value\":\"sharper\"}],\"delete\":[" + std::to_string(ids[0]) + "," +
                             std::to_string(foreign) + "]}";
    // The answer arrives in three parts, which have to be joined before the object can be read.
    curator->push(Script::text({"```json\n", plan, "\n```"}));
    consolidate_memories(store(), *providers, &embedder, state, options);

    ASSERT_EQ(curator->calls(), 1u);
    EXPECT_TRUE(curator->requests()[0].messages[0].content.starts_with(
        "You are a memory curator. Review these 8 facts stored for a user and:"));
    EXPECT_FALSE(memory(ids[0]));  // updated, then deleted
    EXPECT_EQ(memory(foreign)->value, "x");
    EXPECT_EQ(count("u1"), 7);
    EXPECT_EQ(activity("u1"), 0);
    EXPECT_EQ(memory(ids[1])->value, "sharper");
    // Re-embedded after the deletions: the deleted one is not.
    EXPECT_EQ(embedder.seen, (std::vector<std::string>{"k1: sharper"}));
    const auto text = logs.text();
    // "kept" counts the entries of the plan, the unknown 99999 included. "updated" and "deleted"
    // leave the foreign id out: ids[0] and ids[1] were updated, ids[0] was deleted.
    EXPECT_NE(text.find("memory consolidation complete scope=u1 kept=2 updated=2 deleted=1"), std::string::npos) << text;
    EXPECT_NE(text.find("consolidation: ignoring out-of-scope update id id=" + std::to_string(foreign)),
              std::string::npos);
    EXPECT_NE(text.find("consolidation: deleted memory scope=u1 id=" + std::to_string(ids[0])), std::string::npos);

    // Within the day the scope is not tried again, however active.
    set_activity("u1", 5);
    // One second short of a day, then exactly a day: the scope is due again at 86,400 seconds, not
    // a second later.
    now += 86'399;
    consolidate_memories(store(), *providers, &embedder, state, options);
    EXPECT_EQ(curator->calls(), 1u);
    now += 1;
    curator->push(Script::text({"{}"}));
    consolidate_memories(store(), *providers, &embedder, state, options);
    EXPECT_EQ(curator->calls(), 2u);
}

TEST_F(Consolidation, TheGatesKeepScopesFromTheCurator) {
    struct Case {
        std::string name;
        int memories;
        std::optional<std::int64_t> events;
        bool asked;
    };
    // Each of the first three cases fails one gate, for which at least two facts and three write
    // bursts are needed. A scope without an activity row counts as not active.
    const Case cases[] = {
        {"single memory", 1, 10, false},
        {"no activity row", 3, std::nullopt, false},
        {"two write bursts", 3, 2, false},
        {"three write bursts", 3, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db::execute_on(store(), "DELETE FROM memories", {}).value();
        db::execute_on(store(), "DELETE FROM memory_scope_activity", {}).value();
        // The clock stands still here, so with a shared state a scope tried once would be held
        // back in the following cases.
        ConsolidationState fresh;
        for (int i = 0; i < c.memories; ++i) add_memory("n", "k" + std::to_string(i), "v", "s");
        if (c.events) set_activity("s", *c.events);
        const auto before = curator->calls();
        curator->push(Script::text({"{}"}));
        consolidate_memories(store(), *providers, &embedder, fresh, options);
        EXPECT_EQ(curator->calls() - before, c.asked ? 1u : 0u);
        // A fresh curator per case: an answer left unused stays behind.
        curator = std::make_shared<ScriptedProvider>("p");
        // The list has to be rebuilt along with the curator, or the sweep would go on asking the
        // old one.
        providers = std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{curator});
    }
}

TEST_F(Consolidation, UnreadableOrOversizedPlansChangeNothing) {
    struct Case {
        std::string name;
        std::string answer;
        std::string error;
        MemoryError::Kind kind;
    };
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(add_memory("n", "k" + std::to_string(i), "v", "u1"));
    // Unreadable means that the answer could not be parsed; Refused means that it was read and
    // then turned down as a whole. Eight facts allow 8 / 4 = 2 deletions, so the last plan asks
    // for one too many.
    const Case cases[] = {
        {"no object", "I cannot help", "no JSON object in consolidation response", MemoryError::Kind::Unreadable},
        {"string id", "{\"delete\":[\"" + std::to_string(ids[0]) + "\"]}",
         "parse consolidation plan: ", MemoryError::Kind::Unreadable},
        {"repeated member", "{\"keep\":[],\"keep\":[]}", "parse consolidation plan: ", MemoryError::Kind::Unreadable},
        {"more than a quarter",
         "{\"delete\":[" + std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," + std::to_string(ids[2]) + "]}",
         "consolidation plan deletes 3 of 8 facts", MemoryError::Kind::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::LogCapture logs;
        ConsolidationState fresh;
        set_activity("u1", 4);
        curator->push(Script::text({c.answer}));
        consolidate_memories(store(), *providers, &embedder, fresh, options);
        EXPECT_EQ(count("u1"), 8);
        // A failed plan does not use up the activity. Setting it to 0 would make the scope wait
        // for new writes before another try.
        EXPECT_EQ(activity("u1"), 4);
        const auto text = logs.text();
        const auto at = text.find("memory consolidation failed scope=u1 error=");
        ASSERT_NE(at, std::string::npos) << text;
        // The search starts at the failure line, so text logged before it cannot satisfy the
        // check.
        EXPECT_NE(text.find(c.error, at), std::string::npos) << text;
        // The scope's own call says why.
        curator->push(Script::text({c.answer}));
        // Takes no state, so the daily wait plays no part, and returns the error that the sweep
        // only logs. The sweep used up the first answer, hence the second push.
        auto direct = consolidate_scope(store(), curator, "", &embedder, "u1", options);
        ASSERT_FALSE(direct);
        EXPECT_EQ(direct.error().kind, c.kind);
        EXPECT_TRUE(direct.error().message().starts_with(c.error)) << direct.error().message();
        EXPECT_EQ(count("u1"), 8);
    }
}

// The readers of the curator's answers, the side call and the vector index
// each name the cause of a failure, with the texts the log shows.
TEST(MemoryErrors, EachFailureCarriesItsKindAndText) {
    using Kind = MemoryError::Kind;
    auto index = VectorIndex::create(8);
    ASSERT_TRUE(index);
    ASSERT_TRUE(index->add_one(std::vector<float>(8, 1.0F), 1));
    // Turns results with different value types into one type so that a single table can hold them.
    // The value is dropped and the error is moved out.
    auto bare = [](auto r) -> MemoryResult<void> {
        if (!r) return std::unexpected(std::move(r.error()));
        return {};
    };
    // The calls run while the table is being built, in the order written, against an index that
    // already holds id 1. A null provider has to come back as an error value.
    struct Case {
        const char* what;
        MemoryResult<void> result;
        Kind kind;
        std::string text;
    } cases[] = {
        {"verdict", bare(read_micro_verdict("[]")), Kind::Unreadable, "invalid type: expected a JSON object"},
        {"verdict action", bare(read_micro_verdict("{}")), Kind::Unreadable, "missing field `action`"},
        {"plan", bare(read_consolidation_plan(R"({"update":[{"value":"v"}]})")), Kind::Unreadable,
         "missing field `id`"},
        {"side call", bare(stream_text_within(nullptr, ai::ChatRequest{}, std::chrono::milliseconds(10))),
         Kind::Provider, "provider error: no provider"},
        {"dimension", bare(VectorIndex::create(12)), Kind::InvalidInput,
         "dimension 12 is not a positive multiple of 8"},
        {"id twice", index->add_one(std::vector<float>(8, 2.0F), 1), Kind::InvalidInput, "id 1 is already present"},
        {"vector length", index->add_one(std::vector<float>(4, 1.0F), 2), Kind::InvalidInput,
         "vector dimension 4 differs from index dimension 8"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error().kind, c.kind) << c.what;
        EXPECT_EQ(c.result.error().message(), c.text) << c.what;
    }
    // The two refused additions left nothing behind.
    EXPECT_EQ(index->size(), 1u);
}

TEST_F(Consolidation, TheDailyLayerGoesAndTheSettingSkipsTicks) {
    orvo::test::LogCapture logs;
    add_memory("daily/2024-01-01", "a", "old day", "u1");
    add_memory("daily/2024-01-02", "b", "old day", "u2");
    add_memory("tacit/preferences", "c", "stays", "u1");
    // One call sweeps the scopes of both users and picks rows by the daily/ start of their
    // namespace.
    auto swept = retire_daily_layer(store());
    ASSERT_TRUE(swept);
    EXPECT_EQ(*swept, 2u);
    EXPECT_EQ(count("u1") + count("u2"), 1);
    EXPECT_NE(logs.text().find("retired daily/ memory scope=u1"), std::string::npos);

    // With "c" this makes two facts for u1, enough for the curator to be asked.
    add_memory("n", "d", "v", "u1");
    set_activity("u1", 3);
    // The setting below is stored under the plugin name orvo, so the plugin is registered first.
    db::execute_on(store(), "INSERT INTO plugin_registry (id, name) VALUES ('orvo-plugin', 'orvo')", {}).value();
    // Only the exact text "disabled" turns the tick off; another case or a leading space leaves it
    // on. That value comes last, as its answer stays unused in the queue.
    for (const char* value : {"Disabled", " disabled", "disabled"}) {
        db::set_plugin_setting(store(), "orvo", "memory_consolidation", value).value();
        ConsolidationState fresh;
        const auto before = curator->calls();
        curator->push(Script::text({"{}"}));
        consolidation_tick(store(), *providers, &embedder, fresh, options);
        EXPECT_EQ(curator->calls() - before, std::string(value) == "disabled" ? 0u : 1u) << value;
        // Carrying out the empty plan put the activity back to 0, which would keep the next value
        // from reaching the curator.
        set_activity("u1", 3);
    }
}

TEST_F(Consolidation, TheTaskSweepsWaitsAndTicks) {
    orvo::test::LogCapture logs;
    add_memory("daily/x", "a", "v", "u1");
    add_memory("n", "b", "v", "u1");
    add_memory("n", "c", "v", "u1");
    set_activity("u1", 3);
    curator->push(Script::text({"{}"}));
    // The short first wait brings the tick on quickly, and the hour after it leaves time for just
    // one tick within the test.
    options.first_delay = std::chrono::milliseconds(20);
    options.interval = std::chrono::hours(1);
    core::CancellationToken stop;
    // The copy shares its state with stop, so the cancel below reaches the task and ends its wait
    // for the next tick.
    options.stop = stop;
    auto task = core::spawn([&] { run_memory_consolidation(store_handle(), providers, nullptr, options); });
    // The activity going to 0 is the sign that the plan was carried out. Cancelling before that
    // could stop the task during its first wait.
    orvo::test::eventually([&] { return activity("u1") == 0; }, std::chrono::seconds(30), std::chrono::milliseconds(5));
    stop.cancel();
    task.join();
    EXPECT_EQ(activity("u1"), 0);
    EXPECT_NE(logs.text().find("retired legacy daily/ memory layer deleted=1"), std::string::npos);
}

// ---- personality ----

class Personality : public Curation {
protected:
    // Metadata goes in as raw text, so a test can leave it out or set its members freely.
    // Observations and the directive share one scope and namespace and differ by key.
    void style(const std::string& key, std::optional<std::string> metadata, const std::string& ns = "tacit/personality") {
        db::upsert_memory(store(), ns, key, key + " value", std::nullopt, metadata, "u1:agent:a1").value();
    }
    std::optional<db::MemoryEntry> directive() {
        auto m = db::get_memory_by_key(store(), "tacit/personality", "directive", "u1:agent:a1");
        return m && *m ? std::optional(**m) : std::nullopt;
    }
    // With a fixed clock the stored synthesized_at can be compared exactly.
    PersonalityOptions options{.now = [] { return std::int64_t{1'800'000'000}; }};
};

TEST_F(Personality, FiveStylesGiveOneDirectiveCallAndItsRow) {
    orvo::test::LogCapture logs;
    // Four is one short of the minimum, so the run ends before any call and says so in the log.
    for (int i = 0; i < 4; ++i) style("style/t" + std::to_string(i), std::nullopt);
    synthesize_personality(curator, store(), "u1:agent:a1", options);
    EXPECT_EQ(curator->calls(), 0u);
    EXPECT_NE(logs.text().find("not enough style observations for synthesis count=4 min=5"), std::string::npos);

    // Stored last but reinforced three times, this one leads the list in the prompt. The others
    // have no metadata and are shown with the defaults, one sighting and confidence 0.75.
    style("style/t4", R"({"reinforced_count":3,"confidence":1})");
    curator->push(Script::text({"  You keep it short.\n"}));
    synthesize_personality(curator, store(), "u1:agent:a1", options);
    ASSERT_EQ(curator->calls(), 1u);
    const auto r = curator->requests()[0];
    EXPECT_EQ(r.system, "You are a personality synthesis engine. Produce concise, actionable directives.");
    EXPECT_DOUBLE_EQ(r.temperature, 0.3);
    EXPECT_EQ(r.max_tokens, 512);
    EXPECT_EQ(r.model, "");
    EXPECT_NE(r.messages[0].content.find("Observations:\n- style/t4 = style/t4 value (reinforced 3x, confidence 1.00)\n"
                                         "- style/t0 = style/t0 value (reinforced 1x, confidence 0.75)"),
              std::string::npos);
    auto d = directive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->value, "You keep it short.");
    EXPECT_EQ(d->metadata, R"({"confidence":0.95,"observation_count":5,"synthesized_at":1800000000})");

    // Nothing changed since: no second call. The directive is no observation.
    options.now = [] { return std::int64_t{1'800'000'100}; };
    synthesize_personality(curator, store(), "u1:agent:a1", options);
    EXPECT_EQ(curator->calls(), 1u);
    // Dating the directive back to second 1 makes the observations count as changed since then, so
    // the next run asks again.
    db::execute_on(store(), "UPDATE memories SET metadata = ?1 WHERE key = 'directive'",
                   {R"({"confidence":0.95,"observation_count":5,"synthesized_at":1})"})
        .value();
    curator->push(Script::text({"Again."}));
    synthesize_personality(curator, store(), "u1:agent:a1", options);
    ASSERT_EQ(curator->calls(), 2u);
    // Fed back as an observation, the old directive would help to shape its own successor.
    EXPECT_EQ(curator->requests()[1].messages[0].content.find("directive ="), std::string::npos);
}

TEST_F(Personality, DecayRankingAndTheLineCap) {
    const std::int64_t now = 1'800'000'000;
    const std::int64_t day = 86'400;
    auto meta = [](double c, std::int64_t n, std::int64_t first) {
        return nlohmann::json{{"confidence", c}, {"reinforced_count", n}, {"first_observed", first}}.dump();
    };
    struct Case {
        std::string name;
        std::optional<std::string> metadata;
        bool kept;
    };
    // A row is dropped when four things hold together: confidence under 0.7, fewer than two
    // sightings, a positive first sighting, and more than 14 days since it. Missing or unreadable
    // metadata falls back to confidence 0.75 and so keeps the row. The fraction 2.0 is not read as
    // an integer, so that count falls back to 1; its first sighting lies 2,000,000 seconds back,
    // about 23 days, and the row goes.
    const Case cases[] = {
        {"low confidence, once, 15 days", meta(0.69, 1, now - 15 * day), false},
        {"low confidence, twice, 15 days", meta(0.69, 2, now - 15 * day), true},
        {"confidence 0.7", meta(0.7, 1, now - 100 * day), true},
        {"exactly the window", meta(0.5, 1, now - 14 * day), true},
        {"no first sighting", meta(0.1, 1, 0), true},
        {"negative first sighting", meta(0.1, 1, -5), true},
        {"no metadata", std::nullopt, true},
        {"count as a fraction", R"({"confidence":0.5,"reinforced_count":2.0,"first_observed":1798000000})", false},
        {"not json", "nope", true},
    };
    for (const auto& c : cases) {
        std::vector<db::MemoryEntry> rows{{.key = "k", .value = "v", .metadata = c.metadata}};
        EXPECT_EQ(select_style_observations(rows, now).size(), c.kept ? 1u : 0u) << c.name;
    }
    std::vector<db::MemoryEntry> many;
    // The counts run 0, 1, 2, 0 and so on: six rows have 2, seven have 1 and seven have 0. The cap
    // of 15 takes the thirteen with 2 or 1 and then two with 0, hence the 0 at index 14. Equal
    // counts keep their input order, so k2 comes before k5.
    for (int i = 0; i < 20; ++i) {
        many.push_back({.key = "k" + std::to_string(i),
                        .metadata = nlohmann::json{{"reinforced_count", i % 3}}.dump()});
    }
    many.push_back({.namespace_ = "tacit/personality", .key = "directive", .metadata = R"({"confidence":0.95})"});
    const auto picked = select_style_observations(many, now);
    ASSERT_EQ(picked.size(), 15u);
    EXPECT_EQ(picked[0].key, "k2");
    EXPECT_EQ(picked[1].key, "k5");
    EXPECT_EQ(picked[14].reinforced_count, 0);
    EXPECT_EQ(personality_prompt({picked[0]}).substr(0, 40), "Based on these observed communication st");
}

TEST_F(Personality, TheSpawnedTaskHoldsAPermitAndSkipsTheGateway) {
    for (int i = 0; i < 5; ++i) style("style/t" + std::to_string(i), std::nullopt);
    auto ravik = std::make_shared<ScriptedProvider>("ravik");
    // ravik stands first, so simply taking the first provider would show in its call count.
    auto providers = std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{ravik, curator});
    auto permits = std::make_shared<concurrency::ConcurrencyController>();
    const auto free_before = permits->llm_available();
    // Stays empty if the curator is not asked, which makes the comparison below fail.
    std::optional<std::uint64_t> free_during;
    Script answer = Script::text({"Be brief."});
    // Runs while the curator is answering, when the task has to be holding its permit.
    answer.while_answering = [&] { free_during = permits->llm_available(); };
    curator->push(std::move(answer));
    spawn_personality_synthesis("u1:agent:a1", permits, providers, store_handle());
    // The task runs in the background and the callback writes free_during through a reference, so
    // the results are read only after this wait.
    drain_in_flight_tasks(std::chrono::seconds(30));
    EXPECT_EQ(free_during, free_before - 1);
    // The permit has to come back when the task ends, or each synthesis would leave one fewer for
    // other calls.
    EXPECT_EQ(permits->llm_available(), free_before);
    EXPECT_EQ(ravik->calls(), 0u);
    EXPECT_EQ(curator->calls(), 1u);
    ASSERT_TRUE(directive());
    EXPECT_EQ(directive()->value, "Be brief.");
}

}  // namespace
}  // namespace orvo::agent::memory
