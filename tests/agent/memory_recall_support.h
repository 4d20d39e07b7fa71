/*
 * Gives recall tests a database of their own and short ways to fill it, plus generators for test
 * vectors. The fixture copies a migrated database into a temporary directory and opens it; the
 * helpers then write memories, chunks and embeddings, and the id returned by one step links the
 * next. A failed write is recorded as a test failure, and the helpers that return an id then give
 * 0. The vector generators depend on their arguments alone, so runs repeat.
 */
#pragma once
// Shared pieces of the recall tests: a migrated database per test, rows of
// memories, chunks and embeddings written through the store's own queries,
// and clustered synthetic vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/memory_chunk_queries.h"
#include "db/memory_queries.h"
#include "db/store.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::agent::memory::test {

class RecallDb : public ::testing::Test {
protected:
    // A fixture that overrides this has to call it before using store(). A failed ASSERT returns
    // from this function but not from the overriding one, which carries on.
    void SetUp() override {
        auto path = dir_ / "orvo.db";
        orvo::test::copy_migrated_db(path);
        auto s = db::open_store(path.string());
        ASSERT_TRUE(s) << s.error().to_string();
        store_ = std::move(*s);
    }

    const db::Store& store() const { return *store_; }
    // Shares ownership, for code that has to keep the store open by itself.
    std::shared_ptr<db::Store> store_handle() const { return store_; }

    // The new memory's id.
    std::int64_t add_memory(const std::string& ns, const std::string& key, const std::string& value,
                            const std::string& owner) {
        auto r = db::upsert_memory(*store_, ns, key, value, std::nullopt, std::nullopt, owner);
        EXPECT_TRUE(r) << r.error().to_string();
        // The id is read back by key, as the result of the upsert is used for its success alone.
        auto m = db::get_memory_by_key(*store_, ns, key, owner);
        EXPECT_TRUE(m && *m);
        return (m && *m) ? (**m).id : 0;
    }

    // The new chunk's id.
    std::int64_t add_chunk(std::optional<std::int64_t> memory_id, const std::string& text, const std::string& owner,
                           const std::string& source = "memory", const std::string& model = "m") {
        // Without a memory_id the chunk stands alone, as transcript chunks do. The end offset is
        // the text's size in bytes, so a three-byte character moves it by 3.
        db::NewMemoryChunk c{.memory_id = memory_id,
                             .chunk_index = 0,
                             .text = text,
                             .source = source,
                             .path = "",
                             .start_char = 0,
                             .end_char = static_cast<std::int64_t>(text.size()),
                             .model = model,
                             .user_id = owner};
        auto id = db::insert_memory_chunk(*store_, c);
        EXPECT_TRUE(id) << id.error().to_string();
        return id ? *id : 0;
    }

    void add_embedding(std::int64_t chunk_id, const std::vector<float>& v, const std::string& model = "m") {
        // The dimension written beside the blob is the number of floats, not of bytes.
        auto bytes = db::embedding_to_bytes(v);
        auto r = db::insert_memory_embedding(*store_, chunk_id, model, static_cast<std::int64_t>(v.size()), bytes);
        EXPECT_TRUE(r) << r.error().to_string();
    }
    // Writes bytes as they are, for blobs that are no valid vector. The dimension is rounded down:
    // six bytes are recorded as 1.
    void add_blob(std::int64_t chunk_id, const std::vector<std::uint8_t>& bytes, const std::string& model = "m") {
        auto r =
            db::insert_memory_embedding(*store_, chunk_id, model, static_cast<std::int64_t>(bytes.size() / 4), bytes);
        EXPECT_TRUE(r) << r.error().to_string();
    }

private:
    // Declared before the store, so it is destroyed after it; the fixture's handle on the database
    // is released before the directory goes.
    orvo::test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
};

// `count` vectors around `clusters` random centres (row-major).
inline std::vector<float> clustered_vectors(std::size_t count, std::size_t dim, std::size_t clusters,
                                            std::uint32_t seed, float spread = 0.6f) {
    // Centres are drawn before any row, so calls that differ in count alone share their centres
    // and their first rows.
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> centres(clusters * dim);
    for (auto& x : centres) x = g(rng);
    std::vector<float> out(count * dim);
    // Needs at least one cluster; with 0 the unsigned subtraction would wrap around.
    std::uniform_int_distribution<std::size_t> pick(0, clusters - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t c = pick(rng);
        // Row i starts at i * dim: at dimension 64, row 17 starts at float 1088.
        for (std::size_t d = 0; d < dim; ++d) out[i * dim + d] = centres[c * dim + d] + spread * g(rng);
    }
    return out;
}

// A vector with 1 at axis and, when second is not zero, that value at axis2. Both positions must
// be below dim, as nothing checks them. With a second value the length is no longer 1, and axis2
// equal to axis would overwrite the 1.
inline std::vector<float> unit_axis(std::size_t dim, std::size_t axis, float second = 0.0f, std::size_t axis2 = 1) {
    std::vector<float> v(dim, 0.0f);
    v[axis] = 1.0f;
    if (second != 0.0f) v[axis2] = second;
    return v;
}

}  // namespace orvo::agent::memory::test
