#pragma once
// Whether a turn's request asks for extended thinking, for a turn the task
// classifier calls reasoning: by the model's catalogue capabilities, else
// by its name.
#include <string_view>

#include "config/models.h"

namespace orvo::agent::prompt {

// `reference` is "provider/model" (split at the first "/").
bool thinking_mode_for_model(const config::ModelsConfig& catalog, std::string_view reference);

}  // namespace orvo::agent::prompt
