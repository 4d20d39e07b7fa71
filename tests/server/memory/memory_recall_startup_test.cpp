// Start-up step 30 chooses the embedding provider from the stored auth
// profiles, builds the memory search and the memory embedder and starts the
// backfill and prewarm task; the memory routes re-embed a changed memory and
// drop its owner's vector index. A local embedding service stands in for
// Ollama and the gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "agent/memory/embedding.h"
#include "agent/memory/memory_search_adapter.h"
#include "agent/memory/vector_index.h"
#include "ai/embedding.h"
#include "core/log.h"
#include "db/memory_chunk_queries.h"
#include "db/memory_queries.h"
#include "db/provider_queries.h"
#include "handler_store_fixture.h"
#include "secrets/credential.h"
#include "server/app_state.h"
#include "server/memory/memory_handlers.h"
#include "server/memory/memory_recall_startup.h"
#include "server/startup/startup_steps.h"
#include "support/eventually.h"
#include "support/fake_embedding_server.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using namespace std::chrono_literals;
namespace mem = agent::memory;

using orvo::test::eventually;

// These tests follow embeddings from the stored profiles that choose a provider, through the
// objects step 30 builds from it, to the routes that keep vectors and the cached index in line
// with a changed or deleted memory. Requests land on a local fake server, whose recorded targets
// and headers show which provider was really used. The vector index cache and the logger are
// shared by the whole process, so SetUp and TearDown both reset them; in between, the log goes to
// a temporary folder where tests read it back.
class MemoryRecallStartup : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        // A function-local static runs its initializer once per process, so the first test sets up
        // the encryptor and later tests reuse the same key.
        static const bool key = [] {
            secrets::init_encryptor(secrets::key_from_secret("memory-recall-startup-test-key"));
            return true;
        }();
        (void)key;
        core::init_logging({.dir = logs.path(), .filter = "info,orvo_agent=debug", .console = false});
        mem::VectorIndexCache::global().clear();
    }
    void TearDown() override {
        HandlerStoreTest::TearDown();
        // TearDown runs before the fixture's members are destroyed, so logging leaves the
        // temporary folder while that folder still exists.
        core::init_logging({.dir = {}, .filter = "info", .console = true});
        mem::VectorIndexCache::global().clear();
    }

    std::string add_profile(const std::string& provider, std::int64_t priority, const std::string& key,
                            std::optional<std::string> base_url = std::nullopt,
                            std::optional<std::string> metadata = std::nullopt) {
        // The id joins the three parts, for example "openai", 5 and "sk-local" into
        // "openai5sk-local". Two profiles in one test must therefore differ in at least one of
        // them.
        const std::string id = provider + std::to_string(priority) + key;
        // The base URL and metadata go in as views of this method's parameters, which stay alive
        // until the insert below has returned.
        db::AuthProfileFields f{.id = id,
                                .name = id,
                                .provider = provider,
                                .api_key = key,
                                .model = std::nullopt,
                                .base_url = base_url ? std::optional<std::string_view>(*base_url) : std::nullopt,
                                .priority = priority,
                                .auth_type = std::nullopt,
                                .metadata = metadata ? std::optional<std::string_view>(*metadata) : std::nullopt};
        auto r = db::create_auth_profile(*store_, f);
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        return id;
    }

    std::string log_text() {
        // Log lines may still be waiting to be written, so they are flushed before the file is
        // read.
        core::flush_logs();
        return orvo::test::read_file(logs / "orvo.log");
    }

    std::int64_t add_memory(const std::string& key, const std::string& value, const std::string& owner = "u1") {
        EXPECT_TRUE(db::upsert_memory(*store_, "tacit/facts", key, value, std::nullopt, std::nullopt, owner));
        // This is the new row's id only if the key is new for the owner: an upsert that updates an
        // existing row adds nothing, and the largest id may then belong to another memory.
        return count("SELECT MAX(id) FROM memories");
    }
    std::optional<std::string> chunk_text_of(std::int64_t memory_id) {
        auto conn = db::get_conn(*store_);
        if (!conn) return std::nullopt;
        // The inner join leaves out chunks that have no embedding yet, so a test can poll this
        // method until the embedding is there.
        auto t = (*conn)->query_opt(
            "SELECT c.text FROM memory_chunks c JOIN memory_embeddings e ON e.chunk_id = c.id WHERE c.memory_id = ?1",
            {memory_id}, [](const db::Row& r) { return r.get_string(0); });
        return t && *t ? std::optional<std::string>(**t) : std::nullopt;
    }

    orvo::test::TempDir logs;
    orvo::test::FakeEmbeddingServer embeddings;
};

// An OpenAI profile with a base URL of its own (a proxy, a local service
// speaking the same API) embeds there: its key never goes to the vendor.
TEST_F(MemoryRecallStartup, AnOpenAIProfilesBaseUrlIsWhereItEmbeds) {
    config::Config cfg;
    add_profile("openai", 5, "sk-local", embeddings.base_url() + "/v1");
    auto openai = choose_embedding_provider(store_, cfg, "bot");
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->model(), "text-embedding-3-small");
    ASSERT_TRUE(openai->embed({"probe"}));
    ASSERT_FALSE(embeddings.requests().empty());
    const auto req = embeddings.requests().back();
    // The profile's base URL already ends in "/v1" and the provider adds "/embeddings" to it.
    EXPECT_EQ(req.target, "/v1/embeddings");
    EXPECT_EQ(req.headers.get("Authorization").value_or(""), "Bearer sk-local");
}

TEST_F(MemoryRecallStartup, ProfilesChooseTheProvider) {
    config::Config cfg;
    cfg.OrvoAI.RavikURL = embeddings.base_url();
    EXPECT_FALSE(choose_embedding_provider(store_, cfg, "bot"));  // no profiles

    // Neither of the next two profiles may yield a provider: the first has a suitable type but is
    // switched off, and the second is active with a high priority but is not a type that embeds.
    const auto inactive = add_profile("openai", 9, "sk-off");
    ASSERT_TRUE(db::set_auth_profile_active(*store_, inactive, 0));
    add_profile("anthropic", 50, "sk-other");
    EXPECT_FALSE(choose_embedding_provider(store_, cfg, "bot"));

    add_profile("openai", 5, "sk-on");
    auto openai = choose_embedding_provider(store_, cfg, "bot");
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->model(), "text-embedding-3-small");

    // A gateway profile whose marker is a JSON boolean is passed over; the
    // Ollama profile after it wins over OpenAI.
    add_profile("orvoai", 1, "gw", std::nullopt, R"({"ravik_provider":true})");
    add_profile("ollama", 1, "", embeddings.base_url());
    auto ollama = choose_embedding_provider(store_, cfg, "bot");
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->model(), "nomic-embed-text");
    // Each probe uses a new text because the providers are cached: a repeated text could be
    // answered without a request, and back() would then show an earlier one.
    ASSERT_TRUE(ollama->embed({"probe one"}));
    EXPECT_EQ(embeddings.requests().back().target, "/api/embed");

    // A gateway profile with the "true" marker and no key comes first and
    // authenticates with the bot id.
    add_profile("orvoai", 2, "", std::nullopt, R"({"ravik_provider":"true"})");
    auto gateway = choose_embedding_provider(store_, cfg, "bot-7");
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->model(), "orvoloop/orvo-embed-small");
    EXPECT_EQ(gateway->dimensions(), 1536u);
    ASSERT_TRUE(gateway->embed({"probe two"}));
    const auto req = embeddings.requests().back();
    EXPECT_EQ(req.target, "/v1/embeddings");
    EXPECT_EQ(req.headers.get("X-Bot-ID").value_or(""), "bot-7");
    EXPECT_EQ(req.headers.get("Authorization").value_or(""), "Bearer bot-7");
    const auto text = log_text();
    EXPECT_NE(text.find("embedding provider: Ollama nomic-embed-text (cached)"), std::string::npos) << text;
    EXPECT_NE(text.find("embedding provider: Ravik orvoloop/orvo-embed-small (cached)"), std::string::npos) << text;
    EXPECT_NE(text.find("embedding provider: OpenAI text-embedding-3-small (cached)"), std::string::npos) << text;
}

StartupContext context_over(std::shared_ptr<db::Store> store) {
    StartupContext ctx;
    ctx.state->store = std::move(store);
    return ctx;
}

std::vector<StartupStep> step_30() {
    std::vector<StartupStep> steps;
    for (const auto& s : startup_steps()) {
        // The step is picked by its number, not its position, so adding steps elsewhere does not
        // disturb these tests. The rest of start-up is left out, and the context holds little more
        // than the store.
        if (s.number == 30) steps.push_back(s);
    }
    return steps;
}

TEST_F(MemoryRecallStartup, WithoutAProviderOnlyTheSearchIsBuilt) {
    auto ctx = context_over(store_);
    // Having no provider is not a start-up failure: the step succeeds and leaves a search adapter
    // whose embedder is null.
    ASSERT_TRUE(run_startup_steps(ctx, step_30()));
    ASSERT_TRUE(ctx.handles.get<agent::memory::MemorySearchAdapter>());
    EXPECT_FALSE(ctx.handles.get<agent::memory::MemorySearchAdapter>()->embedder());
    EXPECT_FALSE(ctx.state->memory_embedder);
    EXPECT_FALSE(ctx.handles.get<ai::EmbeddingProvider>());
}

TEST_F(MemoryRecallStartup, WithAProviderTheBackfillAndPrewarmRun) {
    add_profile("ollama", 1, "", embeddings.base_url());
    // The memory must exist before the step runs, since the backfill looks for memories without
    // embeddings; this one row is the count=1 in the log.
    const auto id = add_memory("garden", "grows tomatoes on the balcony");
    auto ctx = context_over(store_);
    ASSERT_TRUE(run_startup_steps(ctx, step_30()));
    ASSERT_TRUE(ctx.state->memory_embedder);
    ASSERT_TRUE(ctx.handles.get<agent::memory::MemorySearchAdapter>());
    // The adapter must hold the very provider published in the handles, not a second instance, so
    // the pointers themselves are compared.
    EXPECT_EQ(ctx.handles.get<agent::memory::MemorySearchAdapter>()->embedder(),
              ctx.handles.shared<ai::EmbeddingProvider>());
    // The work goes on after the step has returned, so the test polls. The prewarm message comes
    // after the backfill, which makes the chunk and the search safe to check next.
    ASSERT_TRUE(eventually([&] { return log_text().find("vector index prewarm complete") != std::string::npos; }));
    const auto text = log_text();
    EXPECT_NE(text.find("embedding backfill starting count=1"), std::string::npos) << text;
    EXPECT_NE(text.find("vector index prewarm complete indexes=1"), std::string::npos) << text;
    EXPECT_EQ(chunk_text_of(id), "garden: grows tomatoes on the balcony");
    auto hits = ctx.handles.get<agent::memory::MemorySearchAdapter>()->search("tomatoes", "u1", 10, 0.0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].memory_id, id);
}

TEST_F(MemoryRecallStartup, RoutesReEmbedAChangedMemoryAndDropTheIndex) {
    auto provider = std::make_shared<ai::OllamaEmbeddingProvider>(
        ai::new_ollama_embedding_provider(embeddings.base_url(), "nomic-embed-text"));
    auto embedder = std::make_shared<mem::MemoryEmbedder>(store_, provider);
    register_memory_handlers({store_, embedder}, parts_.api);
    serve();
    const auto id = add_memory("car", "drives a blue van");
    // Embedding directly and then loading the index gives the routes something to drop; without a
    // cached index the lookup after the PUT would be empty whatever the route did.
    ASSERT_EQ(mem::embed_memories(*store_, *provider, {{"tacit/facts", "car"}}, "u1"), 1u);
    ASSERT_TRUE(mem::find_or_load_vector_index(*store_, "u1", "nomic-embed-text"));

    ok_json(put("/memories/" + std::to_string(id), R"({"value":"drives a red bike"})"));
    // The index must already be gone when the answer arrives, so there is no polling here. The new
    // embedding is made in the background and is waited for below.
    EXPECT_FALSE(mem::VectorIndexCache::global().lookup("u1", "nomic-embed-text"));
    ASSERT_TRUE(eventually([&] { return chunk_text_of(id) == "car: drives a red bike"; }));

    // The same value again: nothing to embed, the index stays.
    const auto requests = embeddings.requests().size();
    // The first change dropped the index, so it is loaded again; otherwise the lookup after the
    // second PUT would fail even if the route had left the index alone.
    ASSERT_TRUE(mem::find_or_load_vector_index(*store_, "u1", "nomic-embed-text"));
    ok_json(put("/memories/" + std::to_string(id), R"({"value":"drives a red bike"})"));
    EXPECT_TRUE(mem::VectorIndexCache::global().lookup("u1", "nomic-embed-text"));
    EXPECT_EQ(embeddings.requests().size(), requests);

    ok_json(del("/memories/" + std::to_string(id)));
    // Deleting drops the owner's index as well, so a search cannot go on finding the removed
    // memory through cached vectors.
    EXPECT_FALSE(mem::VectorIndexCache::global().lookup("u1", "nomic-embed-text"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM memory_embeddings"), 0);
}

}  // namespace
}  // namespace orvo::server::test
