#pragma once
// The models the chat box's "/model" command offers, and its switch: the
// active models of the catalogue, then what each active provider profile
// serves (GET {base URL}/models, with its key), else the profile's own model.
//
//   auto reply = switch_session_model(state, "local-model-2");
#include <string>
#include <string_view>

namespace orvo::server {

struct AppState;

// The "/model" reply without an argument: every offered model, one line each.
std::string session_models_text(const AppState& state);

// "/model <name>": a profile's model becomes that profile's model, and the
// profile is ranked first; a catalogue model ("id" or "provider/id") becomes
// the primary model. An unknown name answers with the list.
std::string switch_session_model(const AppState& state, std::string_view name);

}  // namespace orvo::server
