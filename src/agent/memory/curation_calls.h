#pragma once
// What background memory work shares for its model calls: the choice of
// provider and model, the provider list that start-up publishes once for
// write-time curation, and curator calls with an upper time bound.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/memory/memory_error.h"
#include "ai/provider.h"
#include "config/models.h"

namespace orvo::agent {
class ProviderList;
}

namespace orvo::agent::memory {

// No curator, consolidation or synthesis call runs longer than this.
inline constexpr std::chrono::seconds k_curation_call_limit{120};

using BackgroundChoice = std::pair<ai::ProviderHandle, std::string>;
using CatalogLoader = std::function<config::ModelsConfig()>;

// The catalog's auxiliary model when its provider is configured; else the
// first provider that is not the "ravik" gateway, else the first provider,
// each with an empty model name (its own default); none without providers.
// The catalog is read on every call (with `load`, else from its file).
std::optional<BackgroundChoice> choose_background_model(const std::vector<ai::ProviderHandle>& providers,
                                                        const CatalogLoader& load = {});

// Fills the published provider list once; later calls change nothing.
void publish_provider_list(std::shared_ptr<ProviderList> providers);
// Empty until start-up published it.
std::shared_ptr<ProviderList> published_provider_list();
// For tests: empty again.
void reset_published_provider_list();

// The curator's request (its system text, 4,096 output tokens, no
// temperature) answered within `limit`; the provider's error (Provider).
MemoryResult<std::string> ask_memory_curator_within(std::string prompt, const ai::ProviderHandle& provider,
                                                    std::string model, std::chrono::milliseconds limit);

}  // namespace orvo::agent::memory
