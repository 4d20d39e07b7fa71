#pragma once
// An agent's workflow bindings as the routes list and change them. Every
// change goes into the agent's stored definition, its agent_workflows row
// and the folder's agent.json through the workflow manager's save, then the
// agent's worker restarts when the agent is loaded.
//
//   AgentBindingsService bindings(parts);
//   auto made = bindings.create(id, body);  // {"workflow": row record}
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "server/agents/agent_edits_service.h"
#include "server/agents/agents_service.h"
#include "wire/answers.h"

namespace orvo::server {

// Restarts the agent's worker when the agent is in the table of loaded
// agents; nothing otherwise.
void restart_agent_worker_if_active(const AgentsServiceParts& parts, const std::string& agent_id);

class AgentBindingsService {
public:
    explicit AgentBindingsService(AgentsServiceParts parts) : parts_(std::move(parts)) {}

    // The count and the listed record of each binding by its name.
    types::Result<wire::answers::ListAgentBindingsAnswer> list(const std::string& id) const;
    // {"workflow": row record or null}; 409 for a name the definition has.
    EditResult<wire::answers::CreateAgentBindingAnswer> create(const std::string& id, const nlohmann::json& body) const;
    // {"workflow": ...}; NotFound without a definition entry of that name.
    types::Result<wire::answers::UpdateAgentBindingAnswer> update(const std::string& id, const std::string& name,
                                                                  const nlohmann::json& body) const;
    // {"message": "Binding '{}' deleted"}.
    types::Result<wire::answers::DeleteAgentBindingAnswer> remove(const std::string& id, const std::string& name) const;
    // {"bindingName", "isActive"}.
    types::Result<wire::answers::ToggleAgentBindingAnswer> toggle(const std::string& id, const std::string& name) const;

private:
    AgentsServiceParts parts_;
};

}  // namespace orvo::server
