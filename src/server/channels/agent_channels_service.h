#pragma once
// Which channel plugins an agent listens on, and that agent's own values for
// the credential variables a plugin's sign-in names. The values are stored
// sealed in the binding's config; the routes never send them back.
//
//   AgentChannelsService channels(parts);
//   auto list = channels.list(id);   // the route's answer record
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

struct AgentChannelsParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<qapp::PluginStore> plugins;  // the installed plugins (none: no channel plugin)
    // Restarts the agent's worker when the agent is loaded, so that it
    // listens on its channels as they are now (the agents area's restart).
    std::function<void(const std::string& agent_id)> restart_worker;
};

class AgentChannelsService {
public:
    explicit AgentChannelsService(AgentChannelsParts parts) : parts_(std::move(parts)) {}

    // Every installed plugin that declares a channel, with the agent's state.
    types::Result<wire::answers::ListAgentChannelsAnswer> list(const std::string& id) const;
    // Validation "plugin '{}' has no channel capability" without a channel.
    types::Result<void> enable(const std::string& id, const std::string& slug) const;
    types::Result<void> disable(const std::string& id, const std::string& slug) const;
    // Merges the body into the stored values: an absent name keeps its
    // value, an empty one deletes it; names the sign-in does not list are
    // dropped. Values are sealed before they are stored.
    types::Result<void> save_config(const std::string& id, const std::string& slug, const nlohmann::json& body) const;

private:
    AgentChannelsParts parts_;
};

}  // namespace orvo::server
