/*
 * Turns rows of the commander tables into records, lists the teams and replaces a team's member
 * list. The row readers take columns by position, so a SELECT that feeds them must name its
 * columns in the reader's order.
 */
#include "db/commander_queries.h"

#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

using types::Result;

// The reads hand back plain values and only finish returns a DbResult, so a failed read surfaces
// there and the record must leave through it.
DbResult<CommanderTeam> commander_team_from_row(const Row& row) {
    RowReader r(row);
    CommanderTeam t;
    t.id = r.string(0);
    t.name = r.string(1);
    t.color = r.string(2);
    t.position_x = r.f64(3);
    t.position_y = r.f64(4);
    t.created_at = r.i64(5);
    t.updated_at = r.i64(6);
    return r.finish(std::move(t));
}

DbResult<CommanderEdge> commander_edge_from_row(const Row& row) {
    RowReader r(row);
    CommanderEdge e;
    e.id = r.string(0);
    e.source_node_id = r.string(1);
    e.target_node_id = r.string(2);
    e.edge_type = r.string(3);
    e.label = r.string(4);
    e.created_at = r.i64(5);
    return r.finish(std::move(e));
}

DbResult<CommanderTeamMember> commander_member_from_row(const Row& row) {
    RowReader r(row);
    CommanderTeamMember m;
    m.team_id = r.string(0);
    m.agent_id = r.string(1);
    return r.finish(std::move(m));
}

DbResult<CommanderNodePosition> commander_position_from_row(const Row& row) {
    RowReader r(row);
    CommanderNodePosition p;
    p.node_id = r.string(0);
    p.position_x = r.f64(1);
    p.position_y = r.f64(2);
    return r.finish(std::move(p));
}

Result<std::vector<CommanderTeam>> list_commander_teams(const Store& store) {
    // Built once, on the first call, from the shared column list, which keeps the SELECT in step
    // with the indexes in commander_team_from_row.
    static const std::string sql =
        "SELECT " + std::string(k_commander_team_columns) + " FROM commander_teams ORDER BY created_at";
    return query_all_on(store, sql, {}, commander_team_from_row);
}

Result<void> set_commander_team_members(const Store& store, std::string_view team_id,
                                        const std::vector<std::string>& agent_ids) {
    return in_transaction(store, [&](Connection& conn) -> Result<void> {
        // Clearing first lets kept members be inserted again: going from {a, b} to {b, c} deletes
        // both rows, then adds b and c. An empty list leaves the team without members.
        if (auto r = conn.execute("DELETE FROM commander_team_members WHERE team_id = ?1", {team_id}); !r)
            return std::unexpected(db_error(r.error()));
        for (const auto& agent_id : agent_ids) {
            if (auto r = conn.execute("INSERT INTO commander_team_members (team_id, agent_id) VALUES (?1, ?2)",
                                      {team_id, agent_id});
                !r)
                return std::unexpected(db_error(r.error()));
        }
        return {};
    });
}

}  // namespace orvo::db
