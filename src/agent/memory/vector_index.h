#pragma once
// The memory vector index: an owner's chunk embeddings quantised to 4 bits
// per coordinate, searched by a flat scan (an AVX2 kernel where the
// processor has it, the same integer arithmetic in portable code
// elsewhere), with caller-given 64-bit chunk ids. Similarities are on the
// cosine scale: vectors are normalised before they are quantised and the
// score of a stored vector is divided by the norm of its reconstruction.
//
// Building: `create`, optionally `train` on the vectors to come (per
// coordinate ranges from their mean and spread; without it a range that
// fits normalised vectors of the dimension is used), then `add`. Once it is
// shared (through the cache below) an index is never changed: new
// embeddings reach the search through invalidation and a new load.
//
// The cache holds one index per (owner, model). Invalidating an owner drops
// its entries and moves the owner's generation on; a load inserts its index
// only when the generation it read before reading the rows is still the
// current one, so an index read before a change never outlives the change.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/memory/memory_error.h"

namespace orvo::db {
class Store;
}

namespace orvo::agent::memory {

struct VectorMatch {
    std::int64_t id = 0;
    double similarity = 0;

    bool operator==(const VectorMatch&) const = default;
};

class VectorIndex {
public:
    // Fails unless `dimension` is a positive multiple of 8 and `bits` is 4.
    static MemoryResult<VectorIndex> create(std::size_t dimension, int bits = 4);

    // Sets the per-coordinate ranges from `vectors` (row-major, a whole
    // number of vectors of the index's dimension); only before the first add.
    MemoryResult<void> train(std::span<const float> vectors);

    // Adds `ids.size()` vectors (row-major). Fails, adding nothing, when the
    // buffer is not a whole number of vectors, when the number of ids differs
    // from the number of vectors, or when an id is already present (or given
    // twice).
    MemoryResult<void> add(std::span<const float> vectors, std::span<const std::int64_t> ids);
    // One vector; fails when its length is not the index's dimension.
    MemoryResult<void> add_one(std::span<const float> vector, std::int64_t id);

    std::size_t size() const { return ids_.size(); }
    std::size_t dimension() const { return dim_; }
    // Bytes held by the codes, norms, ids and ranges (the id set estimated).
    std::size_t memory_bytes() const;

    // At most `k` stored vectors most similar to `query`, most similar first
    // (equal similarities by ascending id). Empty when the query's length is
    // not the dimension or its norm is 0.
    std::vector<VectorMatch> search(std::span<const float> query, std::size_t k) const;

    // The model and owner the vectors came from (set by the loader).
    std::string model;

    // Which scan kernel this process uses ("avx2" or "portable"); tests force
    // the portable one to compare the two.
    static std::string_view kernel_name();
    static void force_portable_kernel(bool on);

private:
    VectorIndex() = default;
    void quantise_into(std::span<const float> v, std::uint8_t* codes, float& recon_norm) const;

    std::size_t dim_ = 0;
    std::size_t padded_ = 0;      // dimension rounded up to 64
    std::size_t code_bytes_ = 0;  // padded_ / 2
    bool trained_ = false;
    std::vector<float> lo_;        // per coordinate
    std::vector<float> step_;      // per coordinate, (hi - lo) / 15
    std::vector<float> inv_step_;  // 1 / step_
    std::vector<std::uint8_t> codes_;
    std::vector<float> recon_norms_;
    std::vector<std::int64_t> ids_;
    std::unordered_set<std::int64_t> id_set_;  // for the duplicate check
};

// Cosine similarity accumulated in double: 0 when the lengths differ, a
// vector is empty or a norm is 0; clamped to [-1, 1].
double cosine_similarity(std::span<const float> a, std::span<const float> b);

using IndexHandle = std::shared_ptr<const VectorIndex>;

class VectorIndexCache {
public:
    static VectorIndexCache& global();

    IndexHandle lookup(std::string_view owner, std::string_view model) const;
    // The owner's generation; read it before reading the rows of a load.
    std::uint64_t generation(std::string_view owner) const;
    // Inserts (replacing an earlier entry) unless the owner was invalidated
    // after `seen_generation` was read; true when inserted.
    bool insert_if_current(std::string_view owner, IndexHandle index, std::uint64_t seen_generation);
    // Drops every entry of the owner and moves its generation on; true when
    // an entry was dropped.
    bool invalidate(std::string_view owner);
    std::size_t size() const;
    void clear();

private:
    mutable std::shared_mutex mu_;
    std::map<std::pair<std::string, std::string>, IndexHandle, std::less<>> entries_;
    std::map<std::string, std::uint64_t, std::less<>> generations_;
};

// Drops the owner's cached indexes (every caller that wrote or deleted the
// owner's chunks or embeddings calls it). Logs at debug when one was cached.
void invalidate_vector_index(std::string_view owner);

// Builds the owner's index from its embeddings of `model`: the first row
// fixes the dimension (no index when it is 0 or not a multiple of 8), rows
// of another length are skipped, a rejected add is logged and skipped. None
// on a database error or without rows. Blocking.
std::optional<VectorIndex> load_vector_index(const db::Store& store, std::string_view owner, std::string_view model);

// The cache step of a search: the cached index, or a fresh load inserted
// when no invalidation came between (none when there is nothing to load).
IndexHandle find_or_load_vector_index(const db::Store& store, std::string_view owner, std::string_view model);

}  // namespace orvo::agent::memory
