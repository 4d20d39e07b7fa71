#pragma once
// Read-only views over the agents' stored bindings and policies: the event
// sources the active bindings make known (emitted events and watched plugin
// events), and one agent's side-effect operations with the policy level
// that governs each.
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
struct ActiveAgents;
}

namespace orvo::server {

// {"sources": [{agentName, bindingName, description, kind, label, value}]},
// the first entry of each value kept; only the emit query's failure fails.
types::Result<wire::answers::EventSourcesAnswer> event_sources(const db::Store& store);

// {configured, default, interfaces, operations, total}; never fails: an
// agent that is not loaded has no interfaces and so no operations.
wire::answers::AgentOperationsAnswer agent_operations(const db::Store& store, const agent::ActiveAgents* active,
                                                      const std::string& id);

}  // namespace orvo::server
