#include "server/providers/provider_startup.h"

#include <memory>

#include "agent/run_request.h"
#include "ai/provider_assembly.h"
#include "auth/master_key.h"
#include "config/data_dir.h"
#include "core/log.h"
#include "db/sealed_value_queries.h"
#include "secrets/credential.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

}  // namespace

types::Result<void> detect_cli_tools_step(StartupContext& ctx) {
    auto tools = std::make_shared<const config::DetectedCliTools>(config::detect_cli_tools());
    ctx.state.cli_tools = tools;
    log().info("CLI detection complete", {{"claude", tools->claude.installed},
                                          {"codex", tools->codex.installed},
                                          {"gemini", tools->gemini.installed}});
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
    const config::DetectedCliTools none;
    ctx.state.providers = std::make_shared<agent::ProviderList>(
        ai::load_providers(*ctx.state.store, ctx.config, ctx.state.cli_tools ? *ctx.state.cli_tools : none));
    return {};
}

}  // namespace orvo::server
