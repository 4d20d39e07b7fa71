#pragma once
// The cheap model for side calls (large-input summaries, chat titles, the
// history summary): the cheapest active model of a configured provider,
// else the first active model tagged "cheap" or "fast", else the default.
#include <map>
#include <string>

#include "config/models.h"

namespace orvo::agent::prompt {

// `configured` names the providers set up for use (true). The providers
// are walked in id order. Returns "provider/model", or the default primary
// reference unchanged (possibly empty).
std::string select_cheap_model(const config::ModelsConfig& catalog, const std::map<std::string, bool>& configured);

}  // namespace orvo::agent::prompt
