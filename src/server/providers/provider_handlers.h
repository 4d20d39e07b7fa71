#pragma once
// Handlers of the provider profile routes (/providers...): list, create,
// read, change and remove the stored provider credentials, and test one
// profile's connection. Every change is followed by a provider reload, which
// the answer waits for. No answer carries a key: the profile's api_key is
// never written, and metadata members whose names speak of a token, a
// secret or a key are left out.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/http/api_routes.h"
#include "server/providers/provider_reload.h"
#include "server/providers/provider_service.h"

namespace orvo::server {

void register_provider_handlers(const ProviderReloadParts& parts, ApiHandlers& api);

// The stored metadata text as answers show it: a JSON object with its
// secret strings, at any depth, shown as "********" (secrets/secret_members.h);
// any other text as it is stored.
std::string visible_metadata(const std::string& stored);

}  // namespace orvo::server
