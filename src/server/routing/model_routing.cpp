/*
 * Builds the model selector from three sources: the models catalogue, the provider_models rows in
 * the store and the ids of the loaded providers. At start-up a new selector is made; later
 * refreshes run the same steps on the existing object, so its holders keep their pointer. The
 * private helpers turn a missing store, a failed query or a missing provider list into an empty
 * result, so a build goes on with what it has.
 */
#include "server/routing/model_routing.h"

#include <map>
#include <mutex>
#include <utility>

#include "agent/routing/model_selector.h"
#include "agent/run_request.h"
#include "core/log.h"
#include "db/provider_queries.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// Every provider_models row: "provider/model" -> is_active is 1. Empty when
// the table cannot be read.
std::map<std::string, bool> model_flag_map(const db::Store* store) {
    std::map<std::string, bool> out;
    if (!store) return out;
    auto rows = db::list_all_provider_models(*store);
    if (!rows) return out;
    // A null `is_active` counts as inactive. A row with provider "ollama", model "m1" and
    // is_active 1 becomes "ollama/m1" -> true.
    for (const auto& r : *rows) out[r.provider + "/" + r.model_id] = r.is_active.value_or(0) == 1;
    return out;
}

// The active "ollama" rows (ordered by display name), as the local models.
std::vector<agent::routing::CatalogModel> active_local_models(const db::Store* store) {
    std::vector<agent::routing::CatalogModel> out;
    if (!store) return out;
    auto rows = db::list_active_provider_models(*store, "ollama");
    if (!rows) return out;
    for (const auto& r : *rows) {
        agent::routing::CatalogModel m;
        m.id = r.model_id;
        m.display_name = r.display_name;
        // A null, zero or negative size leaves `context_window` at its default; without the sign
        // test, -1 would turn into 4294967295 in the cast.
        if (r.context_window && *r.context_window > 0) m.context_window = static_cast<std::uint32_t>(*r.context_window);
        m.preferred = r.preferred.value_or(0) == 1;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<std::string> loaded_provider_ids(const agent::ProviderList* providers) {
    std::vector<std::string> ids;
    if (!providers) return ids;
    for (const auto& p : providers->snapshot()) ids.push_back(p->id());
    return ids;
}

// Rebuilds never interleave: a rebuild from an older catalogue never lands
// after a newer one.
std::mutex& refresh_mutex() {
    static std::mutex mu;
    return mu;
}

}  // namespace

std::shared_ptr<agent::routing::ModelSelector> build_model_selector(const config::ModelsConfig& catalog,
                                                                    const db::Store* store,
                                                                    const std::vector<std::string>& loaded) {
    auto selector = std::make_shared<agent::routing::ModelSelector>(
        agent::routing::build_selector_config(catalog, loaded, model_flag_map(store)));
    selector->set_discovered_models("ollama", active_local_models(store));
    selector->set_loaded_providers(loaded);
    // Comes last, once the configuration, the local models and the loaded providers it may draw on
    // are set. refresh_model_selector repeats this sequence, so a step added here belongs there
    // too.
    selector->build_model_catalog_cache(agent::routing::catalog_aliases(catalog));
    return selector;
}

std::shared_ptr<agent::routing::ModelSelector> start_model_selector(const db::Store* store,
                                                                    const agent::ProviderList* providers) {
    const config::ModelsConfig catalog = config::load_models_config();
    std::size_t models = 0;
    for (const auto& [provider, defs] : catalog.providers) models += defs.size();
    log().info("loaded models catalog", {{"providers", catalog.providers.size()}, {"models", models}});
    return build_model_selector(catalog, store, loaded_provider_ids(providers));
}

void refresh_model_selector(const ModelRoutingParts& state, const config::ModelsConfig& catalog) {
    if (!state.model_selector) return;
    // Taken before the providers and tables are read, so a refresh that had to wait works from
    // rows read after its turn came.
    std::lock_guard lk(refresh_mutex());
    const auto loaded = loaded_provider_ids(state.providers.get());
    auto& selector = *state.model_selector;
    selector.replace_config(agent::routing::build_selector_config(catalog, loaded, model_flag_map(state.store.get())));
    selector.set_discovered_models("ollama", active_local_models(state.store.get()));
    selector.set_loaded_providers(loaded);
    selector.build_model_catalog_cache(agent::routing::catalog_aliases(catalog));
}

void refresh_model_selector(const ModelRoutingParts& state) {
    std::shared_ptr<const config::ModelsConfig> catalog;
    if (state.live_catalog) {
        // Held only while the shared pointer is copied. The copy keeps that catalogue alive
        // through the rebuild, which runs without this lock.
        std::lock_guard lk(state.live_catalog->mu);
        catalog = state.live_catalog->value;
    }
    // With no live catalogue, or an empty one, the configuration is loaded afresh.
    refresh_model_selector(state, catalog ? *catalog : config::load_models_config());
}

}  // namespace orvo::server
