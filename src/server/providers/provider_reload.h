#pragma once
// Rebuilding the running provider list from the stored profiles.
namespace orvo::config {
struct DetectedCliTools;
}

namespace orvo::server {

struct AppState;

// Builds the provider list again from the active auth profiles, the model
// catalogue, the Ollama auto-provider and the command-line agents (detected
// afresh), and swaps it into the runner in one step. Synchronous: when it
// returns the new list is in place. Reloads are serialised (one lock around
// build and swap), so an older build never replaces a newer one. When the
// profiles cannot be read the runner keeps the providers it has.
void reload_providers(const AppState& state);
// The same with the command-line agents already detected.
void reload_providers(const AppState& state, const config::DetectedCliTools& cli_tools);

}  // namespace orvo::server
