#pragma once
// The models the chat box's "/model" command offers, and its switch: the
// active models of the catalogue, then what each active provider profile
// serves (GET {base URL}/models, with its key), else the profile's own model.
//
//   auto reply = switch_session_model(parts, "local-model-2");
#include <memory>
#include <string>
#include <string_view>

#include "server/providers/provider_reload.h"

namespace orvo::config {
struct ModelsConfig;
}

namespace orvo::server {

// What the command reads: the provider profiles (with their reload and the
// model routing a catalogue switch refreshes) and the catalogue of start-up.
struct SessionModelParts {
    ProviderReloadParts providers;
    std::shared_ptr<const config::ModelsConfig> catalog;
};

// The "/model" reply without an argument: every offered model, one line each.
std::string session_models_text(const SessionModelParts& state);

// "/model <name>": a profile's model becomes that profile's model, and the
// profile is ranked first; a catalogue model ("id" or "provider/id") becomes
// the primary model. An unknown name answers with the list.
std::string switch_session_model(const SessionModelParts& state, std::string_view name);

}  // namespace orvo::server
