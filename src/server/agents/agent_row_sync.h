#pragma once
// Bringing an agent's row in the `agents` table into line with the agent as
// loaded from its folder: finding the row, comparing and storing its
// content, name and app values. Shared by the start-up sync and the
// reconciler of folder changes; every write logs its failure and goes on.
#include <optional>
#include <string>

#include "db/agent_queries.h"

namespace orvo::agent {
struct LoadedAgent;
}
namespace orvo::db {
class Store;
}

namespace orvo::server {

// The row of the loaded agent: by its id when it has one, else (or when no
// such row is there) by its name, case ignored. A failed read is no row.
std::optional<db::AgentRow> find_agent_row(const db::Store& store, const agent::LoadedAgent& loaded);

// Two definition texts that say the same: equal JSON values, else equal texts.
bool same_definition(const std::string& stored, const std::string& on_disk);

// Whether the row already holds the folder's AGENT.md and definition.
bool row_holds_content(const db::AgentRow& row, const agent::LoadedAgent& loaded);

// Stores the folder's AGENT.md and definition when they differ from the
// row's, and its name and description when given and different.
void store_agent_content(const db::Store& store, const db::AgentRow& row, const agent::LoadedAgent& loaded);

// For an app agent: marks the row as an app with its interface folder,
// binary and window settings. Nothing for other agents.
void store_agent_app_info(const db::Store& store, const std::string& id, const agent::LoadedAgent& loaded);

}  // namespace orvo::server
