/*
 * Builds a fresh provider list from the stored profiles and hands it to the runner, or to the
 * routing's own list when there is no runner. Both public overloads run through `reload_with` and
 * differ just in where the command-line agents come from. One process-wide lock covers the build,
 * the swap and the refresh of the model selector.
 */
#include "server/providers/provider_reload.h"

#include <functional>
#include <mutex>

#include "agent/run_request.h"
#include "agent/runner.h"
#include "ai/provider_assembly.h"
#include "config/mcp_api_key.h"
#include "config/cli_tools.h"
#include "config/data_dir.h"
#include "core/log.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::provider");
    return l;
}

// One reload at a time, build and swap together: a list built from older
// profiles never lands after a newer one.
std::mutex& reload_mutex() {
    static std::mutex mu;
    return mu;
}

// `cli_tools` runs under the lock, like the rest of the build.
void reload_with(const ProviderReloadParts& state, const std::function<config::DetectedCliTools()>& cli_tools) {
    if (!state.store) return;
    std::lock_guard lk(reload_mutex());
    auto dir = config::resolve_data_dir();
    ai::ProviderListInputs in{
        .store = *state.store,
        .ravik_url = state.ravik_url,
        .port = state.port,
        .data_dir = dir ? *dir : std::filesystem::path("."),
        .mcp_api_key = config::process_mcp_api_key(),
        .bot_id = config::read_bot_id(),
        .endpoints = {},
        .load_catalog = {},
        .cli_tools = cli_tools(),
    };
    auto list = ai::build_provider_list(in, ai::AssemblyMode::Reload);
    if (!list) return;
    // These providers do not come from the stored profiles, so each rebuilt list needs them added
    // again or a reload would drop them.
    list->insert(list->end(), state.plugin_providers.begin(), state.plugin_providers.end());
    log().info("reloading providers", {{"count", list->size()}});
    if (state.runner) {
        state.runner->set_providers(std::move(*list));
    } else if (state.routing.providers) {
        state.routing.providers->replace(std::move(*list));
    }
    // Runs after the swap and under the same lock, so selector refreshes happen in the order of
    // the swaps.
    refresh_model_selector(state.routing);
}

}  // namespace

void reload_providers(const ProviderReloadParts& state) {
    // Passed as a function, so no detection runs when there is no store to build from.
    reload_with(state, [] { return config::detect_cli_tools(); });
}

void reload_providers(const ProviderReloadParts& state, const config::DetectedCliTools& cli_tools) {
    reload_with(state, [&cli_tools] { return cli_tools; });
}

}  // namespace orvo::server
