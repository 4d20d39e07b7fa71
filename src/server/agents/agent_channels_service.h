#pragma once
// Which channel plugins an agent listens on, and that agent's own values for
// the credential variables a plugin's sign-in names. The values are stored
// sealed in the binding's config; the routes never send them back.
//
//   AgentChannelsService channels(parts);
//   auto list = channels.list(id);   // {"channels": [...]}
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "server/agents/agents_service.h"

namespace orvo::server {

class AgentChannelsService {
public:
    explicit AgentChannelsService(AgentsServiceParts parts) : parts_(std::move(parts)) {}

    // Every installed plugin that declares a channel, with the agent's state.
    types::Result<nlohmann::json> list(const std::string& id) const;
    // Validation "plugin '{}' has no channel capability" without a channel.
    types::Result<void> enable(const std::string& id, const std::string& slug) const;
    types::Result<void> disable(const std::string& id, const std::string& slug) const;
    // Merges the body into the stored values: an absent name keeps its
    // value, an empty one deletes it; names the sign-in does not list are
    // dropped. Values are sealed before they are stored.
    types::Result<void> save_config(const std::string& id, const std::string& slug, const nlohmann::json& body) const;

private:
    AgentsServiceParts parts_;
};

}  // namespace orvo::server
