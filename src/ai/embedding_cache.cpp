/*
 * Answers embedding requests from a database table and asks the wrapped provider only for what is
 * not found there. embed() looks up each text by its hashed key, notes the positions of the
 * misses, then stores each new vector and puts it into its slot. The table is best effort: without
 * a store, or when a query fails, the provider is asked instead.
 */
#include "ai/embedding_cache.h"

#include <bit>
#include <cstring>

#include "core/hash.h"
#include "core/log.h"
#include "db/statement.h"

namespace orvo::ai {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_ai::embedding");
    return l;
}

constexpr std::string_view lookup_sql =
    "SELECT embedding FROM embedding_cache WHERE content_hash = ?1 AND model = ?2 AND dimensions = ?3";
constexpr std::string_view write_sql =
    "INSERT OR REPLACE INTO embedding_cache (content_hash, embedding, model, dimensions, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP)";

// Each failure, from getting a connection to reading the blob, comes back as nullopt, which
// embed() treats the same as an absent row.
std::optional<Embedding> look_up(const db::Store& store, const std::string& key, const std::string& model,
                                 std::uint32_t dims) {
    auto conn = db::get_conn(store);
    if (!conn) return std::nullopt;
    auto stmt = (*conn)->prepare(lookup_sql);
    if (!stmt) return std::nullopt;
    if (!stmt->bind_params({key, model, static_cast<std::int64_t>(dims)})) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    auto blob = stmt->row().get_blob(0);
    if (!blob) return std::nullopt;
    return embedding_from_blob(*blob);
}

void write_back(const db::Store& store, const std::string& key, const Embedding& v, const std::string& model,
                std::uint32_t dims) {
    auto conn = db::get_conn(store);
    if (!conn) return;
    auto stmt = (*conn)->prepare(write_sql);
    if (!stmt) return;
    const std::vector<std::uint8_t> blob = embedding_to_blob(v);
    if (!stmt->bind_params({key, blob, model, static_cast<std::int64_t>(dims)})) return;
    // A failed write is only logged; the caller still gets its vector, and the text is embedded
    // again next time.
    if (auto written = stmt->execute(); !written)
        log().warn("failed to cache the embedding", {{"error", written.error().message}});
}

}  // namespace

// For model "ab", 3 dimensions and text "x" the hashed string is "2:ab|3|x". The text comes last,
// so it needs no length.
std::string embedding_cache_key(std::string_view model, std::uint32_t dimensions, std::string_view text) {
    // Length-prefixed parts, so no two (model, text) pairs share a key.
    std::string material = std::to_string(model.size()) + ":" + std::string(model) + "|" + std::to_string(dimensions) +
                           "|" + std::string(text);
    return core::sha256_hex(material);
}

std::vector<std::uint8_t> embedding_to_blob(const Embedding& v) {
    std::vector<std::uint8_t> out;
    out.reserve(v.size() * 4);
    for (float f : v) {
        const auto bits = std::bit_cast<std::uint32_t>(f);
        // Shifting puts the lowest byte first whatever the host's byte order: 1.0f is 0x3F800000
        // and becomes 00 00 80 3F.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

Embedding embedding_from_blob(const std::vector<std::uint8_t>& blob) {
    Embedding out;
    out.reserve(blob.size() / 4);
    for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
        std::uint32_t bits = 0;
        // Widened before the shift, as a byte promoted to int could reach the sign bit at 24
        // places.
        for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(blob[i + b]) << (8 * b);
        out.push_back(std::bit_cast<float>(bits));
    }
    return out;
}

CachedEmbeddingProvider::CachedEmbeddingProvider(EmbeddingHandle inner, std::shared_ptr<db::Store> store)
    : inner_(std::move(inner)), store_(std::move(store)) {}

EmbeddingResult CachedEmbeddingProvider::embed(const std::vector<std::string>& texts) const {
    const std::string model = inner_->model();
    const std::uint32_t dims = inner_->dimensions();
    std::vector<Embedding> result(texts.size());
    // miss_at[k] is the slot in result for misses[k]: with texts a, b, c and only b cached, they
    // hold {0, 2} and {a, c}, so fresh vector 1 goes to slot 2.
    std::vector<std::size_t> miss_at;
    std::vector<std::string> misses;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string key = embedding_cache_key(model, dims, texts[i]);
        if (store_) {
            if (auto hit = look_up(*store_, key, model, dims)) {
                log().debug("embedding cache hit", {{"hash", key}});
                result[i] = std::move(*hit);
                continue;
            }
        }
        miss_at.push_back(i);
        misses.push_back(texts[i]);
    }
    // Also taken for an empty batch, so the provider is not called with nothing.
    if (misses.empty()) return result;

    auto fresh = inner_->embed(misses);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    // Must come before the loop, which indexes fresh by the position in misses.
    if (fresh->size() != misses.size()) {
        return std::unexpected(ProviderError::request("embedding count mismatch: " + std::to_string(misses.size()) +
                                                      " texts, " + std::to_string(fresh->size()) + " vectors"));
    }
    for (std::size_t k = 0; k < misses.size(); ++k) {
        // Stored first, because the move on the next line takes the vector's contents.
        if (store_) write_back(*store_, embedding_cache_key(model, dims, misses[k]), (*fresh)[k], model, dims);
        result[miss_at[k]] = std::move((*fresh)[k]);
    }
    return result;
}

}  // namespace orvo::ai
