#pragma once
// Rebuilding the running provider list from the stored profiles.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/routing/model_routing.h"

namespace orvo::config {
struct DetectedCliTools;
}
namespace orvo::agent {
class Runner;
}
namespace orvo::ai {
class Provider;
}

namespace orvo::server {

// What a reload reads and swaps: the store with the profiles, the runner
// (else the bare provider list of `routing`) that gets the new list, the
// providers plugins added at start-up (every rebuilt list keeps them), the
// addresses the assembled providers reach, and the selector it refreshes.
struct ProviderReloadParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::Runner> runner;
    ModelRoutingParts routing;
    std::vector<std::shared_ptr<ai::Provider>> plugin_providers;
    std::string ravik_url;
    std::uint16_t port = 0;
};

// Builds the provider list again from the active auth profiles, the model
// catalogue, the Ollama auto-provider and the command-line agents (detected
// afresh), and swaps it into the runner in one step. Synchronous: when it
// returns the new list is in place. Reloads are serialised (one lock around
// build and swap), so an older build never replaces a newer one. When the
// profiles cannot be read the runner keeps the providers it has.
void reload_providers(const ProviderReloadParts& state);
// The same with the command-line agents already detected.
void reload_providers(const ProviderReloadParts& state, const config::DetectedCliTools& cli_tools);

}  // namespace orvo::server
