#pragma once
// Small look-ups of a turn: the context id a session key names, and a model
// reference's definition in the model catalogue.
#include <optional>
#include <string>
#include <string_view>

#include "config/models.h"

namespace orvo::agent {

// The fourth segment of a key of exactly four ':'-separated segments whose
// first is "agent" ("agent:a1:thread:t9" -> "t9"; empty segments count).
std::optional<std::string> context_id_from_session_key(std::string_view session_key);

// "provider/model" (the model id may hold further '/'; without one the
// provider is empty): a copy of the provider's first definition with that
// id. Matching is exact.
std::optional<config::ModelDef> lookup_model_def(const config::ModelsConfig& catalog, std::string_view reference);

}  // namespace orvo::agent
