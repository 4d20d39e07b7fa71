/*
 * Sets up memory recall at start-up: it picks one embedding provider from the stored auth
 * profiles, wraps it in a cache, and builds the search and the embedder on it. The choice filters
 * the profiles, sorts them and takes the first usable one. Without a provider there is still a
 * search object, but no embedder and no prewarming of the index. Without a store the result is
 * empty.
 */
#include "server/memory/memory_recall_startup.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent/memory/embedding.h"
#include "agent/memory/embedding_backfill.h"
#include "agent/memory/memory_search_adapter.h"
#include "ai/embedding.h"
#include "ai/embedding_cache.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/runtime.h"
#include "db/provider_queries.h"
#include "db/store.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// The lower number is tried first, and -1 marks a provider that is not used for embeddings, which
// the filter below relies on.
int provider_order(const std::string& provider) {
    if (provider == "orvoai") return 0;
    if (provider == "ollama") return 1;
    if (provider == "openai") return 2;
    return -1;
}

// True only for metadata that is a JSON object with this member as the string "true"; the boolean
// true does not count. Missing or broken metadata gives false instead of an exception.
bool ravik_marker(const std::optional<std::string>& metadata) {
    if (!metadata) return false;
    auto v = nlohmann::json::parse(*metadata, nullptr, false);
    if (!v.is_object()) return false;
    auto it = v.find("ravik_provider");
    return it != v.end() && it->is_string() && it->get<std::string>() == "true";
}

}  // namespace

std::shared_ptr<ai::EmbeddingProvider> choose_embedding_provider(const std::shared_ptr<db::Store>& store,
                                                                 const config::Config& config,
                                                                 const std::optional<std::string>& bot_id) {
    if (!store) return nullptr;
    auto profiles = db::list_auth_profiles(*store);
    if (!profiles) return nullptr;
    // These point into *profiles, which must stay alive and unchanged until the choice is made.
    std::vector<const db::AuthProfile*> candidates;
    for (const auto& p : *profiles) {
        // A profile whose active flag is not set counts as inactive.
        if (p.is_active && *p.is_active != 0 && provider_order(p.provider) >= 0) candidates.push_back(&p);
    }
    // The provider kind counts before the priority: an ollama profile with priority 1 comes before
    // an openai one with priority 9. Being stable, the sort leaves equal profiles in the order the
    // store listed them.
    std::stable_sort(candidates.begin(), candidates.end(), [](const db::AuthProfile* a, const db::AuthProfile* b) {
        const int oa = provider_order(a->provider), ob = provider_order(b->provider);
        if (oa != ob) return oa < ob;
        // Higher priority first, no priority last.
        return a->priority.value_or(INT64_MIN) > b->priority.value_or(INT64_MIN);
    });
    std::shared_ptr<ai::EmbeddingProvider> inner;
    // The first candidate that yields a provider ends the loop. What is tested is the profile's
    // data, not whether the service answers, so a dead service does not lead to the next
    // candidate.
    for (const db::AuthProfile* p : candidates) {
        if (p->provider == "openai") {
            // A base URL of the profile's own (a proxy, a compatible local
            // service) is where its key belongs: never the vendor's host.
            const bool own_host = p->base_url && !p->base_url->empty();
            inner = std::make_shared<ai::OpenAIEmbeddingProvider>(
                own_host ? ai::new_openai_compatible_embedding_provider(p->api_key, *p->base_url)
                         : ai::new_openai_embedding_provider(p->api_key));
            log().info("embedding provider: OpenAI text-embedding-3-small (cached)");
        } else if (p->provider == "ollama") {
            // A profile without a base URL means the service on this machine at its usual port.
            inner = std::make_shared<ai::OllamaEmbeddingProvider>(
                ai::new_ollama_embedding_provider(p->base_url.value_or("http://localhost:11434"), "nomic-embed-text"));
            log().info("embedding provider: Ollama nomic-embed-text (cached)");
        } else {
            // Without the marker the profile cannot be used for embeddings, so the next candidate
            // gets its chance.
            if (!ravik_marker(p->metadata)) continue;
            const std::string bot = bot_id.value_or("");
            if (p->api_key.empty()) {
                // The bot id is no secret: the gateway is told which install
                // calls, not proven it.
                log().warn("gateway embedding key is empty, authenticating with the bot id");
            }
            inner = std::make_shared<ai::OpenAIEmbeddingProvider>(
                ai::new_ravik_embedding_provider(p->api_key, config.OrvoAI.RavikURL, bot));
            log().info("embedding provider: Ravik orvoloop/orvo-embed-small (cached)");
        }
        break;
    }
    // Reached with nothing when there was no candidate or each one was skipped.
    if (!inner) return nullptr;
    // The cache wraps whichever provider was chosen and shares ownership of the store, so callers
    // see one provider interface.
    return std::make_shared<ai::CachedEmbeddingProvider>(std::move(inner), store);
}

MemoryRecall start_memory_recall(const std::shared_ptr<db::Store>& store, const config::Config& config,
                                 const std::optional<std::string>& bot_id) {
    MemoryRecall recall;
    if (!store) return recall;
    auto embedder = choose_embedding_provider(store, config, bot_id);
    recall.embedding_provider = embedder;
    // Built even when embedder is null, so callers have a search object whenever there is a store.
    recall.search = std::make_shared<agent::memory::MemorySearchAdapter>(store, embedder);
    if (!embedder) return recall;
    recall.embedder = std::make_shared<agent::memory::MemoryEmbedder>(store, embedder);
    // The task holds its own shared pointers, so store and provider outlive this function's
    // return, and start-up does not wait for the index.
    core::spawn([store, embedder] { agent::memory::prewarm_memory_index(*store, *embedder); }, "memory index prewarm");
    return recall;
}

}  // namespace orvo::server
