#pragma once
// What the run asks of the memory search when it recalls memories for its
// input: the best matches among one owner's memories (and the scopes that
// owner inherits). The hybrid search implements it; tests stand in fakes.
// The run waits for an answer only a bounded time and then goes on without
// it, so `search` may block as long as it needs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::agent {

struct RecallHit {
    std::optional<std::int64_t> memory_id;  // none for hits that are not stored memories
    std::string key;
    std::string value;
    std::string namespace_;
    double score = 0;

    bool operator==(const RecallHit&) const = default;
};

class MemoryRecallSource {
public:
    virtual ~MemoryRecallSource() = default;
    // Best first, at most `limit`; never fails (errors give fewer hits).
    // `min_score` absent: the search's own default.
    virtual std::vector<RecallHit> search(const std::string& query, const std::string& owner_id, std::size_t limit,
                                          std::optional<double> min_score) = 0;
};

}  // namespace orvo::agent
