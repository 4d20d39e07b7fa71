#pragma once
// The model selector of the running server: built at start-up from the
// model catalogue, the loaded providers, the stored model flags, the local
// models and the aliases; rebuilt whenever a saved catalogue change or a
// provider reload changes what it was built from.
#include <memory>
#include <string>
#include <vector>

#include "config/models.h"
#include "server/locked.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class ProviderList;
}
namespace orvo::agent::routing {
class ModelSelector;
}

namespace orvo::server {

// The catalogue as models.yaml holds it after the latest saved change.
using LiveCatalog = Locked<std::shared_ptr<const config::ModelsConfig>>;

// What keeping the running selector in line reads: the store (model flags,
// local models), the provider list, the selector and the live catalogue.
// An empty selector makes a refresh do nothing.
struct ModelRoutingParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::ProviderList> providers;
    std::shared_ptr<agent::routing::ModelSelector> model_selector;
    std::shared_ptr<LiveCatalog> live_catalog;
};

// A selector for `catalog` with `loaded` (provider ids in list order) and
// what the store holds: the model flags and the active local models.
std::shared_ptr<agent::routing::ModelSelector> build_model_selector(const config::ModelsConfig& catalog,
                                                                    const db::Store* store,
                                                                    const std::vector<std::string>& loaded);

// Start-up: the selector for models.yaml and the providers of `providers`
// (either may be absent); logs "loaded models catalog".
std::shared_ptr<agent::routing::ModelSelector> start_model_selector(const db::Store* store,
                                                                    const agent::ProviderList* providers);

// The selector brought in line with `catalog` and the current providers:
// its fixed part rebuilt (routes, primary, models and their flags, which
// providers are loaded), the loaded providers and the local models set,
// and the name index rebuilt with the catalogue's aliases. Cool-downs stay.
void refresh_model_selector(const ModelRoutingParts& state, const config::ModelsConfig& catalog);
// The same with the catalogue the running system reads now.
void refresh_model_selector(const ModelRoutingParts& state);

}  // namespace orvo::server
