#pragma once
// Whether a turn's request asks for extended thinking, for a turn the task
// classifier calls reasoning: by the model's catalogue capabilities, else
// by its name.
#include <string>
#include <string_view>
#include <vector>

#include "config/models.h"

namespace orvo::agent::prompt {

// `reference` is "provider/model" (split at the first "/").
bool thinking_mode_for_model(const config::ModelsConfig& catalog, std::string_view reference);

// The same rule over a model's capability list when the catalogue knows the
// model (`capabilities` set), else over the reference's name alone.
bool thinking_mode_from(const std::vector<std::string>* capabilities, std::string_view reference);

}  // namespace orvo::agent::prompt
