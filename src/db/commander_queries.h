#pragma once
// The commander graph: teams of agents, their members, the edges between
// nodes and the saved node positions. The commander handlers run their own
// statements over these tables through the readers here.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// One row of `commander_teams`, read by position in field order. A team
// record carries no members.
struct CommanderTeam {
    std::string id;
    std::string name;
    std::string color;
    double position_x = 0;
    double position_y = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const CommanderTeam&) const = default;
};

// One row of `commander_edges`, read by position in field order.
struct CommanderEdge {
    std::string id;
    std::string source_node_id;
    std::string target_node_id;
    std::string edge_type;
    std::string label;
    std::int64_t created_at = 0;

    bool operator==(const CommanderEdge&) const = default;
};

// A member row: `team_id`, `agent_id`.
struct CommanderTeamMember {
    std::string team_id;
    std::string agent_id;

    bool operator==(const CommanderTeamMember&) const = default;
};

// A node position row: `node_id`, `position_x`, `position_y`.
struct CommanderNodePosition {
    std::string node_id;
    double position_x = 0;
    double position_y = 0;

    bool operator==(const CommanderNodePosition&) const = default;
};

// The column lists the readers expect, in order.
inline constexpr std::string_view k_commander_team_columns =
    "id, name, color, position_x, position_y, created_at, updated_at";
inline constexpr std::string_view k_commander_edge_columns =
    "id, source_node_id, target_node_id, edge_type, label, created_at";

DbResult<CommanderTeam> commander_team_from_row(const Row& row);
DbResult<CommanderEdge> commander_edge_from_row(const Row& row);
DbResult<CommanderTeamMember> commander_member_from_row(const Row& row);
DbResult<CommanderNodePosition> commander_position_from_row(const Row& row);

// Oldest team first.
types::Result<std::vector<CommanderTeam>> list_commander_teams(const Store& store);
// Makes `agent_ids` the team's members, in one transaction: on any failure
// (an id given twice, a team that does not exist) the old members stay.
types::Result<void> set_commander_team_members(const Store& store, std::string_view team_id,
                                               const std::vector<std::string>& agent_ids);

}  // namespace orvo::db
