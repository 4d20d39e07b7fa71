#pragma once
// The model side of start-up: the command-line model tools found on this
// machine, the model catalogue with its provider models seeded into the
// store, and the provider list built from the stored profiles.
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

// Sets `cli_tools`; logs which of the three command-line agents are installed.
types::Result<void> detect_cli_tools_step(StartupContext& ctx);
// Sets `model_catalog` and `live_catalog`, and seeds the store's provider
// models from the embedded catalogue.
types::Result<void> model_catalog_step(StartupContext& ctx);
// The providers of the stored profiles, the Ollama auto-provider and the
// installed command-line agents. Stored keys are sealed, so the master key
// is settled first (a later step asking again gets the same key). A key
// that cannot be found while sealed values exist is not replaced by a new
// one (auth/master_key.h); a count that cannot be taken counts as some.
types::Result<void> provider_list_step(StartupContext& ctx);

}  // namespace orvo::server
