#pragma once
// The model side of start-up: the command-line model tools found on this
// machine, the model catalogue with its provider models seeded into the
// store, and the provider list built from the stored profiles.
#include <memory>

#include "config/cli_tools.h"
#include "config/config.h"
#include "config/models.h"
#include "server/locked.h"
#include "server/providers/provider_reload.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class ProviderList;
}

namespace orvo::server {


// Returns at once: the detection runs in the background (it waits for the
// login shell's PATH) and logs which of the three command-line agents are
// installed when it ends.
std::shared_ptr<const config::CliToolsDetection> start_cli_detection();
// The embedded model catalogue, with the store's provider models seeded
// from it, and the live catalogue the routes change, holding it at first.
struct ModelCatalogs {
    std::shared_ptr<const config::ModelsConfig> catalog;
    std::shared_ptr<Locked<std::shared_ptr<const config::ModelsConfig>>> live;
};
ModelCatalogs start_model_catalog(const db::Store& store);
// The providers of the stored profiles, the Ollama auto-provider and the
// installed command-line agents. Stored keys are sealed, so the master key
// is settled first (a later step asking again gets the same key). A key
// that cannot be found while sealed values exist is not replaced by a new
// one (auth/master_key.h); a count that cannot be taken counts as some.
// The command-line agents are those known when it runs (see
// settle_cli_providers).
// `cli_tools` may be absent (none known).
std::shared_ptr<agent::ProviderList> start_provider_list(const db::Store& store, const config::Config& config,
                                                         const config::CliToolsDetection* cli_tools);
// Once the application state is complete, before the listener: when the
// login shell's PATH shows a command-line agent the start-up list missed,
// the list is rebuilt (and the model selector with it). Until that is
// known, the readers of the provider list wait, so that no run and no
// answer sees the list without it.
void settle_cli_providers(std::shared_ptr<const config::CliToolsDetection> detection, ProviderReloadParts reload);

}  // namespace orvo::server
