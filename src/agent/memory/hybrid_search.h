#pragma once
// The hybrid memory search: three legs, one after the other, add their
// scores into one candidate per memory (or per transcript chunk):
//   1. full text over the memories of the owner and its parent scopes;
//   2. full text over the owner's memory and transcript chunks (a transcript
//      chunk, source "session", weighs 0.6);
//   3. vectors over the owner's chunk embeddings, through the owner's index
//      (its best candidates re-scored from their stored vectors) or, without
//      a usable one, an exact cosine scan.
// How much full text and vectors weigh depends on the query's shape.
//
// A full-text hit scores its |rank| divided by the best |rank| of its leg,
// so the best hit of a leg scores 1 and weaker ones less (FTS5's rank is
// more negative for a better match).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/memory/vector_index.h"

namespace orvo::ai {
class EmbeddingProvider;
}
namespace orvo::db {
class Store;
}

namespace orvo::agent::memory {

enum class QueryClass { Keyword = 0, Short = 1, Medium = 2, Long = 3 };

struct QueryWeights {
    double text = 0;
    double vector = 0;
};

// Words are the runs between Unicode white space. 9 words or more: Long;
// 4 to 8: Medium; none: Short. 1 to 3: Keyword when the first word is at
// least 2 bytes of upper-case letters only, or a later word begins with an
// upper-case character; otherwise Short.
QueryClass classify_query(std::string_view query);
QueryWeights query_weights(QueryClass c);

// The owner, then the part before its first ":ctx:" (when it has one), then
// the part before its first ":agent:" (when it has one).
std::vector<std::string> memory_scope_chain(std::string_view owner);

// A full-text hit's score within its leg: |rank| / best_abs_rank, 1 when
// the best is 0.
double text_relevance(double rank, double best_abs_rank);

struct MemoryHit {
    std::optional<std::int64_t> memory_id;  // none for a transcript chunk
    std::string key;
    std::string value;
    std::string namespace_;
    double score = 0;

    bool operator==(const MemoryHit&) const = default;
};

inline constexpr double k_default_min_score = 0.3;

// The legs and the merge. `index` may be empty; `embedder` may be null (no
// vector leg). Never fails: an error inside gives fewer hits. Highest score
// first, at most `limit`, none below `min_score`.
std::vector<MemoryHit> hybrid_search(const db::Store& store, std::string_view query, std::string_view owner,
                                     const IndexHandle& index, std::size_t limit, double min_score,
                                     const ai::EmbeddingProvider* embedder);

}  // namespace orvo::agent::memory
