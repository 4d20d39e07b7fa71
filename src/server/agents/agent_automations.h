#pragma once
// An agent's automations in the database: its definition's workflow
// bindings as agent_workflows rows (schedules read to seven fields), and one
// "agent_workflow" task in cron_jobs per schedule row of the agent, named
// "agent-<id>-<binding>". A task registered again keeps its on/off switch.
#include <map>
#include <string>
#include <string_view>

#include "qapp/agent/agent_records.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// Failures are logged and the next binding or task follows.
void register_agent_workflows(const db::Store& store, std::string_view agent_id,
                              const std::map<std::string, qapp::agent::WorkflowBinding>& workflows);

}  // namespace orvo::server
