#include "server/providers/provider_startup.h"

#include <memory>

#include "agent/run_request.h"
#include "ai/provider_assembly.h"
#include "auth/master_key.h"
#include "config/data_dir.h"
#include "core/log.h"
#include "core/runtime.h"
#include "db/sealed_value_queries.h"
#include "secrets/credential.h"
#include "server/providers/provider_reload.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

}  // namespace

types::Result<void> detect_cli_tools_step(StartupContext& ctx) {
    ctx.state.cli_tools = config::CliToolsDetection::start([] {
        auto tools = config::detect_cli_tools();
        log().info("CLI detection complete", {{"claude", tools.claude.installed},
                                              {"codex", tools.codex.installed},
                                              {"gemini", tools.gemini.installed}});
        return tools;
    });
    return {};
}

types::Result<void> model_catalog_step(StartupContext& ctx) {
    auto catalog = std::make_shared<const config::ModelsConfig>(config::load_models_config());
    ctx.state.model_catalog = catalog;
    ctx.state.live_catalog = std::make_shared<Locked<std::shared_ptr<const config::ModelsConfig>>>();
    ctx.state.live_catalog->value = catalog;
    ai::seed_provider_models(*ctx.state.store, catalog->providers);
    log().info("seeded provider_models from embedded catalog (pre-provider-build)");
    return {};
}

types::Result<void> provider_list_step(StartupContext& ctx) {
    if (!secrets::credential_encryptor().initialized()) {
        auto dir = config::resolve_data_dir();
        auto sealed = db::count_sealed_values(*ctx.state.store);
        if (!sealed) log().warn("failed to count sealed credentials: " + sealed.error().to_string());
        if (dir) (void)auth::select_credential_key(*dir, sealed ? *sealed : -1);
    }
    // The command-line agents found on the part of PATH known at once;
    // settle_cli_providers puts in any that the login shell's PATH adds.
    const config::DetectedCliTools none;
    ctx.state.providers = std::make_shared<agent::ProviderList>(
        ai::load_providers(*ctx.state.store, ctx.config, ctx.state.cli_tools ? ctx.state.cli_tools->guess() : none));
    return {};
}

void settle_cli_providers(const AppState& state) {
    const auto detection = state.cli_tools;
    if (!detection || !state.providers || !state.store) return;
    // The list was built from the guess.
    auto fix = [state](const config::DetectedCliTools& found) {
        if (config::same_installed(found, state.cli_tools->guess())) return;
        log().info("command-line agents found on the login shell's PATH, rebuilding the provider list");
        reload_providers(state, found);
    };
    if (detection->installed_known()) {
        fix(detection->installed().get());
        return;
    }
    state.providers->hold_readers();
    (void)core::spawn(
        [fix = std::move(fix), installed = detection->installed(), providers = state.providers] {
            try {
                fix(installed.get());
            } catch (...) {
                // The list stays as start-up built it.
            }
            providers->release_readers();
        },
        "command-line agents in the provider list");
}

}  // namespace orvo::server
