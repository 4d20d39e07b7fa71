#include "server/providers/provider_startup.h"

#include <memory>

#include "agent/run_request.h"
#include "ai/provider_assembly.h"
#include "auth/master_key.h"
#include "config/data_dir.h"
#include "config/models.h"
#include "core/log.h"
#include "core/runtime.h"
#include "db/sealed_value_queries.h"
#include "secrets/credential.h"
#include "server/providers/model_handlers.h"
#include "server/providers/provider_reload.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// The login shell's PATH can only add command-line agents. Readers of the
// list wait for it only when that could add a provider that is switched
// on: an agent the catalogue has on and the guess did not find. Otherwise
// the first runs go ahead with the list start-up built (a slow login shell
// held every first chat for the lookup's whole time limit).
bool may_add_a_provider(const config::ModelsConfig& catalog, const config::DetectedCliTools& guess) {
    for (const auto& def : catalog.cli_providers) {
        if (def.active != true) continue;
        const auto* status = guess.status_of(def.command);
        if (status && !status->installed) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<const config::CliToolsDetection> start_cli_detection() {
    return config::CliToolsDetection::start([] {
        auto tools = config::detect_cli_tools();
        log().info("CLI detection complete", {{"claude", tools.claude.installed},
                                              {"codex", tools.codex.installed},
                                              {"gemini", tools.gemini.installed}});
        return tools;
    });
}

ModelCatalogs start_model_catalog(const db::Store& store) {
    auto catalog = std::make_shared<const config::ModelsConfig>(config::load_models_config());
    ai::seed_provider_models(store, catalog->providers);
    log().info("seeded provider_models from embedded catalog (pre-provider-build)");
    auto live = std::make_shared<Locked<std::shared_ptr<const config::ModelsConfig>>>();
    live->value = catalog;
    return {std::move(catalog), std::move(live)};
}

std::shared_ptr<agent::ProviderList> start_provider_list(const db::Store& store, const config::Config& config,
                                                         const config::CliToolsDetection* cli_tools) {
    if (!secrets::credential_encryptor().initialized()) {
        auto dir = config::resolve_data_dir();
        auto sealed = db::count_sealed_values(store);
        if (!sealed) log().warn("failed to count sealed credentials: " + sealed.error().to_string());
        if (dir) (void)auth::select_credential_key(*dir, sealed ? *sealed : -1);
    }
    // The command-line agents found on the part of PATH known at once;
    // settle_cli_providers puts in any that the login shell's PATH adds.
    const config::DetectedCliTools none;
    return std::make_shared<agent::ProviderList>(
        ai::load_providers(store, config, cli_tools ? cli_tools->guess() : none));
}

void settle_cli_providers(std::shared_ptr<const config::CliToolsDetection> detection, ProviderReloadParts reload) {
    auto providers = reload.routing.providers;
    if (!detection || !providers || !reload.store) return;
    // The catalogue start-up loaded (or its latest change), not models.yaml read again.
    const auto catalog = live_model_catalog(reload.routing);
    // The list was built from the guess.
    auto fix = [detection, parts = std::move(reload)](const config::DetectedCliTools& found) {
        if (config::same_installed(found, detection->guess())) return;
        log().info("command-line agents found on the login shell's PATH, rebuilding the provider list");
        reload_providers(parts, found);
    };
    if (detection->installed_known()) {
        fix(detection->installed().get());
        return;
    }
    const bool hold = may_add_a_provider(catalog ? *catalog : config::load_models_config(), detection->guess());
    if (hold) providers->hold_readers();
    (void)core::spawn(
        [fix = std::move(fix), installed = detection->installed(), providers, hold] {
            try {
                fix(installed.get());
            } catch (...) {
                // The list stays as start-up built it.
            }
            if (hold) providers->release_readers();
        },
        "command-line agents in the provider list");
}

}  // namespace orvo::server
