#pragma once
// What an "always" answer at an approval gate stores, so that the same kind
// of call runs unasked later. Each grant returns the first storage error;
// the `remember_*` forms log it as a warning instead (the call runs anyway).
#include <optional>
#include <string>
#include <string_view>

#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::agent {

// The entity_config type of an agent.
inline constexpr std::string_view agent_entity_type = "agent";

// The entity a run acts for (its entity_config row), e.g. {"agent", id}.
struct GrantEntity {
    std::string type;
    std::string id;
};

// Switches `category` on. When the entity's own row switches it off, that
// row is changed (the profile's value is only its default); otherwise the
// user profile's tool permissions get the category set to true, an
// unreadable stored value being replaced.
types::Result<void> persist_capability_grant(const db::Store& store, std::string_view category,
                                             const std::optional<GrantEntity>& entity = std::nullopt);

// Appends the approval key of the shell command (command_approval_prefix:
// a program pattern, or the exact command) to the approved commands unless
// it is there. A command without a key (chained, an interpreter, a
// wrapper, a path) stores nothing. Gives whether a key was stored.
types::Result<bool> persist_approved_command(const db::Store& store, std::string_view command);

// Sets the tool's permission to "allow" in the integration's MCP tool
// permissions; `tool` is the tool's own name on its server. An unreadable
// stored value is replaced by the default record with this one entry.
types::Result<void> persist_mcp_tool_grant(const db::Store& store, std::string_view integration_id,
                                           std::string_view tool);

void remember_capability_grant(const db::Store& store, std::string_view session_id, std::string_view category,
                               const std::optional<GrantEntity>& entity = std::nullopt);
void remember_approved_command(const db::Store& store, std::string_view session_id, std::string_view command);
void remember_mcp_tool_grant(const db::Store& store, std::string_view session_id, std::string_view integration_id,
                             std::string_view tool);

}  // namespace orvo::agent
