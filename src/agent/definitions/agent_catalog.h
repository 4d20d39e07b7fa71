#pragma once
// The "## Installed Agents" section of the system prompt: the enabled
// agents among the 100 most recently installed, each with its description.
//
//   p.agent_catalog = agent_catalog_text(store);  // "" when none is enabled
#include <string>
#include <vector>

#include "db/agent_queries.h"

namespace orvo::db {
class Store;
}

namespace orvo::agent {

// The section for these rows (the disabled ones left out); "" when none is
// enabled.
std::string agent_catalog_text(const std::vector<db::AgentRow>& rows);
// The same from the store; a failed query is logged and gives "".
std::string agent_catalog_text(const db::Store& store);

}  // namespace orvo::agent
