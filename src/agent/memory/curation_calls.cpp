/*
 * Picks the provider and model for background work, keeps one process-wide provider list behind a
 * mutex and sends curator prompts under a time limit.
 */
#include "agent/memory/curation_calls.h"

#include <mutex>

#include "agent/memory/fact_extraction.h"
#include "agent/run_request.h"
#include "core/runtime.h"

namespace orvo::agent::memory {

namespace {

struct Published {
    std::mutex mu;
    std::shared_ptr<ProviderList> providers;
};

Published& published() {
    // Built on first use, which the language makes thread-safe, so no start-up order between
    // source files matters.
    static Published p;
    return p;
}

}  // namespace

std::optional<BackgroundChoice> choose_background_model(const std::vector<ai::ProviderHandle>& providers,
                                                        const CatalogLoader& load) {
    const config::ModelsConfig catalog = load ? load() : config::load_models_config();
    if (auto aux = resolve_provider_model(catalog, providers)) return aux;
    // Null handles are skipped, so the fallback below is reached only when no usable provider
    // other than "ravik" exists.
    for (const auto& p : providers) {
        if (p && p->id() != "ravik") return BackgroundChoice{p, std::string()};
    }
    if (!providers.empty() && providers.front()) return BackgroundChoice{providers.front(), std::string()};
    return std::nullopt;
}

void publish_provider_list(std::shared_ptr<ProviderList> providers) {
    std::lock_guard lk(published().mu);
    if (!published().providers) published().providers = std::move(providers);
}

std::shared_ptr<ProviderList> published_provider_list() {
    std::lock_guard lk(published().mu);
    // The copy is taken under the lock and shares ownership, so a later reset cannot free the list
    // while a caller uses it.
    return published().providers;
}

void reset_published_provider_list() {
    std::lock_guard lk(published().mu);
    published().providers.reset();
}

MemoryResult<std::string> ask_memory_curator_within(std::string prompt, const ai::ProviderHandle& provider,
                                                    std::string model, std::chrono::milliseconds limit) {
    ai::ChatRequest request = extraction_request(std::move(prompt), std::move(model));
    // Replaces the system text of the extraction request, so this has to follow its construction.
    request.system = std::string(k_memory_curator_system);
    return stream_text_within(provider, std::move(request), limit);
}

}  // namespace orvo::agent::memory
