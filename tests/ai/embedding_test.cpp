// Embedding providers against a local server speaking the OpenAI
// embeddings and the Ollama embed formats, with their retries, and the
// SQLite cache in front of them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ai/embedding.h"
#include "ai/embedding_cache.h"
#include "core/hash.h"
#include "db/statement.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace orvo::ai {
namespace {

using namespace std::chrono_literals;
using orvo::test::FakeHttpServer;
using orvo::test::ScriptedResponse;
using orvo::test::TempDir;

ScriptedResponse json_answer(int status, std::string body) { return ScriptedResponse::text(status, std::move(body), "application/json"); }

TEST(OpenAIEmbedding, SendsTheBatchAndReadsVectorsInOrder) {
    FakeHttpServer server;
    server.enqueue(json_answer(200, R"({"object":"list","data":[{"object":"embedding","index":1,"embedding":[0.5,1,-2]},{"object":"embedding","index":0,"embedding":[0]}],"model":"text-embedding-3-small","usage":{"prompt_tokens":4}})"));
    auto p = with_headers(new_openai_compatible_embedding_provider("", server.url("/v1/")), {{"X-Bot-ID", "bot-1"}});
    EXPECT_EQ(p.id(), "openai");
    EXPECT_EQ(p.dimensions(), 1536u);
    auto r = p.embed({"héllo", "world"});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, (std::vector<Embedding>{{0.5f, 1.0f, -2.0f}, {0.0f}}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/v1//embeddings");
    EXPECT_EQ(reqs[0].body, R"({"input":["héllo","world"],"model":"text-embedding-3-small"})");
    // Sent also with an empty key (the server trims the value's blank).
    EXPECT_EQ(reqs[0].headers.get("authorization").value_or("-"), "Bearer");
    EXPECT_EQ(reqs[0].headers.get("x-bot-id").value_or(""), "bot-1");
}

TEST(OpenAIEmbedding, RetriesThenFails) {
    FakeHttpServer server;
    for (int i = 0; i < 3; ++i) server.enqueue(json_answer(429, R"({"error":"slow down"})"));
    auto p = new_openai_compatible_embedding_provider("k", server.url("/v1"));
    auto r = p.embed({"a"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ProviderError::request("embedding error: 429 Too Many Requests"));
    EXPECT_EQ(server.requests().size(), 3u);

    // A 5xx then a good answer: the second attempt wins.
    server.enqueue(json_answer(503, "busy"));
    server.enqueue(json_answer(200, R"({"data":[{"embedding":[1]}]})"));
    auto ok = p.embed({"a"});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST(OpenAIEmbedding, FailsAtOnce) {
    struct Case {
        ScriptedResponse answer;
        ProviderError expected;
    } cases[] = {
        {json_answer(401, "no"), ProviderError::auth("embedding auth error: 401 Unauthorized")},
        {json_answer(403, "no"), ProviderError::auth("embedding auth error: 403 Forbidden")},
        {json_answer(200, R"({"data":[{"embedding":[1]},{"embedding":[2]}]})"),
         ProviderError::request("embedding count mismatch: 1 texts, 2 vectors")},
        {json_answer(200, R"({"data":[{"embedding":["x"]}]})"), ProviderError::request("parse error: invalid type: expected f32")},
        {json_answer(200, R"({"vectors":[]})"), ProviderError::request("parse error: missing field `data`")},
    };
    for (auto& c : cases) {
        FakeHttpServer server;
        server.enqueue(c.answer);
        auto r = new_openai_compatible_embedding_provider("k", server.url("")).embed({"a"});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.expected);
        EXPECT_EQ(server.requests().size(), 1u);
    }
    // A header name that is no token never gets sent; three attempts fail.
    auto bad = with_headers(new_openai_compatible_embedding_provider("k", "http://127.0.0.1:1"), {{"Bad Name", "v"}});
    auto r = bad.embed({"a"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ProviderError::request("embedding request: invalid header name: Bad Name"));
}

TEST(OllamaEmbedding, FormatAndRetriesOnAnyStatus) {
    FakeHttpServer server;
    server.enqueue(json_answer(401, "who"));
    server.enqueue(json_answer(200, R"({"model":"nomic-embed-text","embeddings":[[0.25,0.5],[1,2]]})"));
    auto p = new_ollama_embedding_provider(server.url(""), "nomic-embed-text");
    EXPECT_EQ(p.id(), "ollama");
    EXPECT_EQ(p.dimensions(), 768u);
    auto r = p.embed({"a", "b"});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, (std::vector<Embedding>{{0.25f, 0.5f}, {1.0f, 2.0f}}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target, "/api/embed");
    EXPECT_EQ(reqs[1].body, R"({"model":"nomic-embed-text","input":["a","b"]})");
    EXPECT_FALSE(reqs[1].headers.get("authorization").has_value());

    // No server at all: three attempts, then the transport error.
    int port = 0;
    {
        FakeHttpServer gone;
        port = gone.port();
    }
    auto offline = new_ollama_embedding_provider("http://127.0.0.1:" + std::to_string(port), "m").embed({});
    ASSERT_FALSE(offline.has_value());
    EXPECT_TRUE(offline.error().message().starts_with("ollama embedding request: ")) << offline.error().message();
}

TEST(RavikEmbedding, GatewaySetUp) {
    FakeHttpServer server;
    server.enqueue(json_answer(200, R"({"data":[{"embedding":[1]}]})"));
    auto p = new_ravik_embedding_provider("", server.url(""), "bot-9");
    EXPECT_EQ(p.model(), "orvoloop/orvo-embed-small");
    EXPECT_EQ(p.dimensions(), 1536u);
    ASSERT_TRUE(p.embed({"a"}).has_value());
    auto req = server.requests().at(0);
    EXPECT_EQ(req.target, "/v1/embeddings");
    EXPECT_EQ(req.headers.get("authorization").value_or(""), "Bearer bot-9");
    EXPECT_EQ(req.headers.get("x-bot-id").value_or(""), "bot-9");
}

// --- the cache ---------------------------------------------------------------

// A provider that answers from a table and records every batch.
class ScriptedEmbedder final : public EmbeddingProvider {
public:
    ScriptedEmbedder(std::string id, std::string model, std::uint32_t dims) : id_(std::move(id)), model_(std::move(model)), dims_(dims) {}
    std::string id() const override { return id_; }
    std::string model() const override { return model_; }
    std::uint32_t dimensions() const override { return dims_; }
    EmbeddingResult embed(const std::vector<std::string>& texts) const override {
        std::lock_guard lk(mu_);
        batches.push_back(texts);
        if (fail) return std::unexpected(ProviderError::request("embedding error: 500 Internal Server Error"));
        std::vector<Embedding> out;
        for (const auto& t : texts) out.push_back({static_cast<float>(t.size()), 0.5f});
        if (drop_last && !out.empty()) out.pop_back();
        return out;
    }
    mutable std::vector<std::vector<std::string>> batches;
    bool fail = false;
    bool drop_last = false;

private:
    mutable std::mutex mu_;
    std::string id_, model_;
    std::uint32_t dims_;
};

class EmbeddingCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = db::open_store((dir_.path() / "orvo.db").string());
        ASSERT_TRUE(s.has_value());
        store_ = *s;
    }
    std::int64_t rows() {
        auto conn = db::get_conn(*store_);
        return *(*conn)->query_one("SELECT COUNT(*) FROM embedding_cache", {}, [](const db::Row& r) { return r.get_i64(0); });
    }
    TempDir dir_;
    std::shared_ptr<db::Store> store_;
};

TEST_F(EmbeddingCacheTest, HitsMissesAndOrder) {
    auto inner = std::make_shared<ScriptedEmbedder>("openai", "text-embedding-3-small", 1536);
    CachedEmbeddingProvider cache(inner, store_);
    EXPECT_EQ(cache.id(), "openai");
    EXPECT_EQ(cache.dimensions(), 1536u);

    auto empty = cache.embed({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(inner->batches.empty());

    ASSERT_TRUE(cache.embed({"bb", "dddd"}).has_value());
    auto mixed = cache.embed({"a", "bb", "ccc", "dddd", "a"});
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(*mixed, (std::vector<Embedding>{{1, 0.5f}, {2, 0.5f}, {3, 0.5f}, {4, 0.5f}, {1, 0.5f}}));
    ASSERT_EQ(inner->batches.size(), 2u);
    EXPECT_EQ(inner->batches[1], (std::vector<std::string>{"a", "ccc", "a"}));
    EXPECT_EQ(rows(), 4);

    auto all_cached = cache.embed({"ccc", "bb"});
    ASSERT_TRUE(all_cached.has_value());
    EXPECT_EQ(*all_cached, (std::vector<Embedding>{{3, 0.5f}, {2, 0.5f}}));
    EXPECT_EQ(inner->batches.size(), 2u);
}

TEST_F(EmbeddingCacheTest, KeyedByModelAndDimensions) {
    auto small = std::make_shared<ScriptedEmbedder>("openai", "model-a", 1536);
    auto other_model = std::make_shared<ScriptedEmbedder>("openai", "model-b", 1536);
    auto other_dims = std::make_shared<ScriptedEmbedder>("openai", "model-a", 768);
    ASSERT_TRUE(CachedEmbeddingProvider(small, store_).embed({"text"}).has_value());
    ASSERT_TRUE(CachedEmbeddingProvider(other_model, store_).embed({"text"}).has_value());
    ASSERT_TRUE(CachedEmbeddingProvider(other_dims, store_).embed({"text"}).has_value());
    EXPECT_EQ(small->batches.size() + other_model->batches.size() + other_dims->batches.size(), 3u);
    EXPECT_EQ(rows(), 3);
    ASSERT_TRUE(CachedEmbeddingProvider(small, store_).embed({"text"}).has_value());
    EXPECT_EQ(small->batches.size(), 1u);

    // The stored row: the key, the floats little-endian, model and dimensions.
    auto conn = db::get_conn(*store_);
    auto blob = (*conn)->query_one("SELECT embedding FROM embedding_cache WHERE content_hash = ?1 AND model = 'model-a' AND dimensions = 1536",
                                   {embedding_cache_key("model-a", 1536, "text")},
                                   [](const db::Row& r) { return r.get_blob(0); });
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(*blob, (std::vector<std::uint8_t>{0, 0, 0x80, 0x40, 0, 0, 0, 0x3f}));
}

TEST_F(EmbeddingCacheTest, FailuresWriteNothing) {
    auto inner = std::make_shared<ScriptedEmbedder>("ollama", "nomic-embed-text", 768);
    CachedEmbeddingProvider cache(inner, store_);
    ASSERT_TRUE(cache.embed({"kept"}).has_value());

    inner->fail = true;
    auto failed = cache.embed({"kept", "new"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), ProviderError::request("embedding error: 500 Internal Server Error"));

    inner->fail = false;
    inner->drop_last = true;
    auto short_answer = cache.embed({"x", "y"});
    ASSERT_FALSE(short_answer.has_value());
    EXPECT_EQ(short_answer.error(), ProviderError::request("embedding count mismatch: 2 texts, 1 vectors"));
    EXPECT_EQ(rows(), 1);
}

TEST_F(EmbeddingCacheTest, OddBlobsAndNoDatabase) {
    auto inner = std::make_shared<ScriptedEmbedder>("openai", "m", 2);
    {
        auto conn = db::get_conn(*store_);
        const std::vector<std::uint8_t> ten{0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 9, 9};
        ASSERT_TRUE((*conn)->execute("INSERT INTO embedding_cache (content_hash, embedding, model, dimensions) VALUES (?1, ?2, 'm', 2)",
                                     {embedding_cache_key("m", 2, "ten"), ten}));
    }
    auto r = CachedEmbeddingProvider(inner, store_).embed({"ten"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (std::vector<Embedding>{{1.0f, 2.0f}}));
    EXPECT_TRUE(inner->batches.empty());

    auto no_db = CachedEmbeddingProvider(inner, nullptr).embed({"a", "b"});
    ASSERT_TRUE(no_db.has_value());
    EXPECT_EQ(no_db->size(), 2u);
}

}  // namespace
}  // namespace orvo::ai
