#pragma once
// The database cache in front of an embedding provider: every vector the
// provider produced is kept in `embedding_cache`, so a text already
// embedded with the same model and dimensions is never sent again.
//
// The row key is the SHA-256 of the model name, the dimensions and the text
// together; the model and dimensions columns are checked as well, so a
// vector of one model is never handed out for another.
#include <memory>
#include <string>
#include <vector>

#include "ai/embedding.h"
#include "db/store.h"

namespace orvo::ai {

class CachedEmbeddingProvider final : public EmbeddingProvider {
public:
    CachedEmbeddingProvider(EmbeddingHandle inner, std::shared_ptr<db::Store> store);

    std::string id() const override { return inner_->id(); }
    std::string model() const override { return inner_->model(); }
    std::uint32_t dimensions() const override { return inner_->dimensions(); }
    // Hits come from the table; all misses go to the inner provider in one
    // batch. When its answer holds another number of vectors than misses,
    // the call fails and nothing is written.
    EmbeddingResult embed(const std::vector<std::string>& texts) const override;

private:
    EmbeddingHandle inner_;
    std::shared_ptr<db::Store> store_;
};

// The row key of `text` for a model and its dimensions (64 hex digits).
std::string embedding_cache_key(std::string_view model, std::uint32_t dimensions, std::string_view text);

// 4 bytes per float, little-endian IEEE 754; a trailing remainder is ignored.
std::vector<std::uint8_t> embedding_to_blob(const Embedding& v);
Embedding embedding_from_blob(const std::vector<std::uint8_t>& blob);

}  // namespace orvo::ai
