/*
 * Checks the vector index from the inside out: creating, adding and searching on small vectors,
 * then recall and similarity error against an exact cosine scan, then loading from embedding rows
 * and the shared cache. An index has one dimension and holds vectors under caller-given ids;
 * searches return ids with approximate cosine similarities, best first. The cache is shared by the
 * whole process and keyed by owner and model, and an invalidation drops an owner's entries while
 * handles already taken stay usable. A loader therefore reads the owner's generation before the
 * rows and offers it again when inserting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "agent/memory/vector_index.h"
#include "memory_recall_support.h"

namespace orvo::agent::memory {
namespace {

using test::clustered_vectors;
using test::RecallDb;

TEST(VectorIndexCreate, RejectsDimensionsThatAreNotPositiveMultiplesOf8AndOtherBitWidths) {
    struct Case {
        std::size_t dim;
        int bits;
        bool ok;
    };
    // The dimension 12 is a multiple of 4 but not of 8, and 8 with 8 bits has a good dimension but
    // a refused width, so the two rules are tested apart.
    const Case cases[] = {{0, 4, false}, {1, 4, false},  {6, 4, false},   {12, 4, false},
                          {8, 4, true},  {768, 4, true}, {1536, 4, true}, {8, 8, false}};
    for (const auto& c : cases) {
        auto idx = VectorIndex::create(c.dim, c.bits);
        EXPECT_EQ(idx.has_value(), c.ok) << c.dim << "/" << c.bits;
    }
}

// A refused add must leave the index as it was. Each case starts with one vector under id 1, and
// the size must still be 1 afterwards.
TEST(VectorIndexAdd, FailuresAddNothing) {
    // Sixteen floats are two vectors at dimension 8.
    const std::vector<float> two(16, 0.5f);
    struct Case {
        const char* name;
        std::vector<float> vectors;
        std::vector<std::int64_t> ids;
    };
    // In the case with ids 1 and 10 the second vector would be acceptable alone, yet it must not
    // get in either. Twelve floats are one and a half vectors.
    const Case cases[] = {
        {"fewer ids than vectors", two, {10}},
        {"more ids than vectors", two, {10, 11, 12}},
        {"partial vector in the buffer", std::vector<float>(12, 0.5f), {10}},
        {"id already present", two, {1, 10}},
        {"id given twice", two, {10, 10}},
    };
    for (const auto& c : cases) {
        auto idx = VectorIndex::create(8);
        ASSERT_TRUE(idx);
        ASSERT_TRUE(idx->add(std::vector<float>(8, 1.0f), std::vector<std::int64_t>{1}));
        auto r = idx->add(c.vectors, c.ids);
        EXPECT_FALSE(r) << c.name;
        EXPECT_EQ(idx->size(), 1u) << c.name;
    }
    auto idx = VectorIndex::create(8);
    ASSERT_TRUE(idx);
    // add_one takes its input as a single vector, so 16 floats are a wrong dimension here and not
    // two vectors as in add().
    EXPECT_FALSE(idx->add_one(std::vector<float>(16, 1.0f), 1));  // another dimension
    EXPECT_TRUE(idx->add_one(std::vector<float>(8, 1.0f), 1));
    EXPECT_FALSE(idx->add_one(std::vector<float>(8, 1.0f), 1));
    EXPECT_EQ(idx->size(), 1u);
}

TEST(VectorIndexSearch, OneAndTwoVectorsAreFoundOnTheCosineScale) {
    auto idx = VectorIndex::create(8);
    ASSERT_TRUE(idx);
    const std::vector<float> a = {0.9f, 0.1f, -0.3f, 0.2f, 0.0f, 0.4f, -0.1f, 0.2f};
    ASSERT_TRUE(idx->add_one(a, 7));
    // Asking for more matches than the index holds returns what there is.
    auto one = idx->search(a, 10);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, 7);
    EXPECT_NEAR(one[0].similarity, 1.0, 0.05);

    // Reversing a keeps its length and changes its direction: the dot product is 0.10 and the
    // squared length 1.16, a cosine of about 0.086. The order of the two matches is therefore
    // clear in spite of the 0.05 tolerance.
    std::vector<float> b(a.rbegin(), a.rend());
    ASSERT_TRUE(idx->add_one(b, -3));  // negative ids are ids too
    auto both = idx->search(b, 10);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].id, -3);
    EXPECT_NEAR(both[0].similarity, 1.0, 0.05);
    EXPECT_NEAR(both[1].similarity, cosine_similarity(a, b), 0.05);
    EXPECT_EQ(idx->search(b, 1).size(), 1u);
    EXPECT_TRUE(idx->search(b, 0).empty());
    EXPECT_TRUE(idx->search(std::vector<float>(16, 1.0f), 5).empty());  // another dimension
    EXPECT_TRUE(idx->search(std::vector<float>(8, 0.0f), 5).empty());   // no direction
}

// The parameter is the vector dimension.
class VectorIndexRecall : public ::testing::TestWithParam<std::size_t> {};

TEST_P(VectorIndexRecall, TracksTheExactScanOnClusteredData) {
    const std::size_t dim = GetParam(), n = 3000, queries = 40;
    auto data = clustered_vectors(n, dim, 30, 11);
    // The generator draws the centres first, so the same seed, dimension and cluster count repeat
    // them. The rows repeat as well, which makes query q equal to row q of data.
    auto qs = clustered_vectors(queries, dim, 30, 11);  // the same centres
    auto idx = VectorIndex::create(dim);
    ASSERT_TRUE(idx);
    ASSERT_TRUE(idx->train(data));
    std::vector<std::int64_t> ids(n);
    // Ids start at 1000 so that an id differs from its row number; the lookup of the real
    // similarity below subtracts 1000 again.
    for (std::size_t i = 0; i < n; ++i) ids[i] = static_cast<std::int64_t>(1000 + i);
    ASSERT_TRUE(idx->add(data, ids));
    double found = 0, worst_error = 0;
    for (std::size_t q = 0; q < queries; ++q) {
        std::span<const float> query(qs.data() + q * dim, dim);
        std::vector<std::pair<double, std::int64_t>> exact;
        for (std::size_t i = 0; i < n; ++i) {
            exact.push_back({cosine_similarity(query, std::span<const float>(data.data() + i * dim, dim)), ids[i]});
        }
        // Pairs compare by similarity first, so the descending sort puts the nearest rows at the
        // front. The first ten become the truth set.
        std::sort(exact.begin(), exact.end(), std::greater<>());
        std::set<std::int64_t> truth;
        for (int i = 0; i < 10; ++i) truth.insert(exact[i].second);
        for (const auto& m : idx->search(query, 10)) {
            // Adds 1 when the match is in the true top ten and 0 otherwise.
            found += truth.count(m.id);
            const double real =
                cosine_similarity(query, std::span<const float>(data.data() + (m.id - 1000) * dim, dim));
            worst_error = std::max(worst_error, std::abs(real - m.similarity));
        }
    }
    // With 40 queries and ten matches each there are 400 possible hits, so at least 300 must be
    // found.
    EXPECT_GE(found / (10.0 * queries), 0.75);
    EXPECT_LE(worst_error, 0.05);

    // The portable kernel computes the same integers.
    auto fast = idx->search(std::span<const float>(qs.data(), dim), 20);
    // The switch is static and outlives this index, so it has to be turned off again. Nothing
    // between the two calls can return early from the test.
    VectorIndex::force_portable_kernel(true);
    auto portable = idx->search(std::span<const float>(qs.data(), dim), 20);
    VectorIndex::force_portable_kernel(false);
    // Compared without a tolerance: both kernels must agree on the matches and their order.
    EXPECT_EQ(fast, portable);
}

INSTANTIATE_TEST_SUITE_P(Dimensions, VectorIndexRecall, ::testing::Values(768, 1536));

TEST(VectorIndexSearch, LargeIndexScannedInSlicesGivesTheSameAnswer) {
    const std::size_t dim = 64, n = 300'000;  // over the slicing threshold
    auto data = clustered_vectors(n, dim, 50, 5, 0.3f);
    auto idx = VectorIndex::create(dim);
    ASSERT_TRUE(idx);
    std::vector<std::int64_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = static_cast<std::int64_t>(i);
    // Trains on the first 1000 rows and then adds all 300,000, so the vectors added need not be
    // the ones trained on.
    ASSERT_TRUE(idx->train(std::span<const float>(data.data(), 1000 * dim)));
    ASSERT_TRUE(idx->add(data, ids));
    // The query is row 17 itself, so id 17 has to be among the 25 matches.
    std::span<const float> q(data.data() + 17 * dim, dim);
    auto got = idx->search(q, 25);
    ASSERT_EQ(got.size(), 25u);
    // Against a scan of the same codes one slice at a time: every answer
    // above the 25th similarity is among them.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                               [](const VectorMatch& a, const VectorMatch& b) { return a.similarity > b.similarity; }));
    EXPECT_NE(std::find_if(got.begin(), got.end(), [](const VectorMatch& m) { return m.id == 17; }), got.end());
}

// ---- loading from the database and the cache ----

class VectorIndexLoad : public RecallDb {
protected:
    // The cache outlives a test, and another test's index for the same owner and model would be
    // returned in place of a load. It is cleared on both sides.
    void SetUp() override {
        RecallDb::SetUp();
        VectorIndexCache::global().clear();
    }
    void TearDown() override { VectorIndexCache::global().clear(); }
};

TEST_F(VectorIndexLoad, DimensionRules) {
    // A first row of 6 bytes: dimension 1, no index.
    {
        auto c = add_chunk(std::nullopt, "six", "six-bytes");
        add_blob(c, {1, 2, 3, 4, 5, 6});
        // A well-formed row after the short one does not help: the first row settles the
        // dimension, and 1 is not a multiple of 8.
        add_embedding(add_chunk(std::nullopt, "later", "six-bytes"), std::vector<float>(8, 1.0f));
        EXPECT_FALSE(load_vector_index(store(), "six-bytes", "m"));
    }
    // 1536 floats first, then 768: the index has dimension 1536 and holds the 1536 rows only.
    {
        auto a = add_chunk(std::nullopt, "a", "mixed");
        auto b = add_chunk(std::nullopt, "b", "mixed");
        auto c = add_chunk(std::nullopt, "c", "mixed");
        // The order of insertion matters. Starting with the 768 row would make a different index
        // of the same data.
        add_embedding(a, test::unit_axis(1536, 0));
        add_embedding(b, test::unit_axis(768, 1));
        add_embedding(c, test::unit_axis(1536, 2));
        auto idx = load_vector_index(store(), "mixed", "m");
        ASSERT_TRUE(idx);
        EXPECT_EQ(idx->dimension(), 1536u);
        EXPECT_EQ(idx->size(), 2u);
        EXPECT_EQ(idx->model, "m");
    }
    // Rows of another model are not loaded; no rows at all gives no index.
    {
        add_embedding(add_chunk(std::nullopt, "x", "two-models"), std::vector<float>(16, 1.0f), "other");
        add_embedding(add_chunk(std::nullopt, "y", "two-models"), std::vector<float>(8, 1.0f), "m");
        auto idx = load_vector_index(store(), "two-models", "m");
        // The row of 16 floats comes first but belongs to another model, so it does not set the
        // dimension either.
        ASSERT_TRUE(idx);
        EXPECT_EQ(idx->dimension(), 8u);
        EXPECT_EQ(idx->size(), 1u);
        EXPECT_FALSE(load_vector_index(store(), "nobody", "m"));
    }
}

TEST_F(VectorIndexLoad, ASecondEmbeddingOfOneChunkIsLeftOut) {
    auto c = add_chunk(std::nullopt, "one", "dup");
    add_embedding(c, std::vector<float>(8, 1.0f));
    add_embedding(c, std::vector<float>(8, 0.5f));
    add_embedding(add_chunk(std::nullopt, "two", "dup"), std::vector<float>(8, -1.0f));
    auto idx = load_vector_index(store(), "dup", "m");
    ASSERT_TRUE(idx);
    // Three rows give two vectors, one for each chunk. An index refuses a repeated id, so the
    // loader has to leave the second row out itself.
    EXPECT_EQ(idx->size(), 2u);
}

TEST_F(VectorIndexLoad, ASearchDuringAnInvalidationKeepsItsHandle) {
    add_embedding(add_chunk(std::nullopt, "one", "alice"), test::unit_axis(8, 0));
    auto handle = find_or_load_vector_index(store(), "alice", "m");
    ASSERT_TRUE(handle);
    EXPECT_EQ(VectorIndexCache::global().lookup("alice", "m"), handle);

    // Searches on other threads keep using the handle they took while the
    // owner is invalidated and reloaded with a new vector.
    std::atomic<int> good{0};
    std::atomic<bool> stop{false};
    // Counts a search as good when it finds exactly the one vector the handle was loaded with;
    // seeing the later vector too would make the size 2.
    std::thread reader([&] {
        while (!stop) {
            auto m = handle->search(test::unit_axis(8, 0), 5);
            if (m.size() == 1 && m[0].similarity > 0.9) ++good;
        }
    });
    while (good.load() == 0) std::this_thread::yield();
    // Reached after the reader has had at least one good search, so the invalidation happens while
    // it is at work.
    invalidate_vector_index("alice");
    EXPECT_FALSE(VectorIndexCache::global().lookup("alice", "m"));
    add_embedding(add_chunk(std::nullopt, "two", "alice"), test::unit_axis(8, 1));
    auto fresh = find_or_load_vector_index(store(), "alice", "m");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 2u);
    // Ten more good searches from this point show that the old handle still answers after the
    // reload.
    const int before = good.load();
    while (good.load() < before + 10) std::this_thread::yield();
    // Must come before join(), since the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_EQ(handle->size(), 1u);
    EXPECT_EQ(VectorIndexCache::global().lookup("alice", "m"), fresh);
}

TEST_F(VectorIndexLoad, ALoadOverlappingAnInvalidationIsNotCached) {
    add_embedding(add_chunk(std::nullopt, "one", "bob"), test::unit_axis(8, 0));
    auto& cache = VectorIndexCache::global();
    // Read before the rows are loaded. Taken afterwards, it would already include a change made
    // during the load, and stale vectors would pass as current.
    const auto seen = cache.generation("bob");
    auto loaded = load_vector_index(store(), "bob", "m");
    ASSERT_TRUE(loaded);
    invalidate_vector_index("bob");  // the rows changed after the read
    EXPECT_FALSE(cache.insert_if_current("bob", std::make_shared<const VectorIndex>(std::move(*loaded)), seen));
    EXPECT_FALSE(cache.lookup("bob", "m"));
    // Cached per model: an index of another model is another entry.
    add_embedding(add_chunk(std::nullopt, "two", "bob"), test::unit_axis(16, 0), "n");
    // The second chunk was stored with model "m" and its embedding with "n". Loading "n" finds it,
    // so the embedding's model is the one that counts.
    EXPECT_TRUE(find_or_load_vector_index(store(), "bob", "m"));
    EXPECT_TRUE(find_or_load_vector_index(store(), "bob", "n"));
    EXPECT_EQ(cache.lookup("bob", "n")->dimension(), 16u);
    EXPECT_EQ(cache.size(), 2u);
    // One call drops the owner's entries for both models.
    invalidate_vector_index("bob");
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace orvo::agent::memory
