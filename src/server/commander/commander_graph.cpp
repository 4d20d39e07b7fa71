/*
 * Builds the whole commander canvas as one answer from the running agents in memory and the rows
 * in the database. It makes a node for each agent and keeps the agents' rows, which event_edges
 * then needs to link emitters to subscribers. Stored edges, teams and saved positions follow,
 * positions last because they are set on finished nodes. A failed read of those stored parts fails
 * the call, while a failed read of an agent row or of the event wiring only leaves that part out.
 */
#include "server/commander/commander_graph.h"

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_worker/trigger_config.h"
#include "agent/definitions/active_agents.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/commander_queries.h"
#include "db/query_calls.h"
#include "qapp/agent/binding_rows.h"
#include "workflow/event_subscriptions.h"

namespace orvo::server {

namespace {

// What the graph needs from a registry entry, held by value so that nothing points into the
// registry once its lock is let go.
struct RunningAgent {
    std::string id;
    std::string name;
    std::size_t workflow_count = 0;
};

using Graph = wire::answers::CommanderGraphAnswer;

// An infinity or NaN becomes an empty value, since JSON has no number for either; 12.5 passes
// unchanged.
std::optional<double> number(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// With no registry the list is empty, and an agent without a config counts 0 workflows.
std::vector<RunningAgent> running_agents(const CommanderParts& parts) {
    std::vector<RunningAgent> out;
    if (!parts.active) return out;
    auto agents = parts.active->agents.read();
    for (const auto& [id, a] : *agents) out.push_back({a.id, a.name, a.config ? a.config->workflows.size() : 0});
    return out;
}

// Edges that fire: an active emitting binding of one running agent whose
// event an active event binding of a running agent subscribes to, matched
// as the event dispatcher matches it.
std::vector<wire::answers::CommanderGraphAnswerEdgesItem> event_edges(const db::Store& store,
                                                                      const std::vector<RunningAgent>& running,
                                                                      const std::map<std::string, db::AgentRow>& rows) {
    std::vector<wire::answers::CommanderGraphAnswerEdgesItem> out;
    auto emitters = db::list_agent_workflow_emitters(store);
    // When the wiring cannot be read, the graph is drawn without event edges and no error is
    // passed up.
    if (!emitters) return out;
    std::map<std::string, std::string> by_event_prefix;  // qualified event name prefix -> agent id
    std::vector<std::pair<std::string, std::string>> triggered;  // agent id, pattern
    for (const auto& agent : running) {
        auto row = rows.find(agent.id);
        // An agent without a row, or whose row is not enabled, cannot be a target.
        if (row == rows.end() || row->second.is_enabled != 1) continue;
        auto bindings = db::list_agent_workflows(store, agent.id);
        if (!bindings) return {};
        for (const auto& b : *bindings) {
            if (b.trigger_type != "event" || b.is_active != 1) continue;
            for (auto& pattern : agent::worker::event_binding_sources(b.trigger_config))
                triggered.emplace_back(agent.id, std::move(pattern));
        }
    }
    for (const auto& e : *emitters) {
        auto event = qapp::agent::qualified_emit_name(e.agent_name, e.emit);
        if (!event) continue;
        // The source is the running agent whose stored name gives the same event.
        const std::string* source = nullptr;
        // There is no break, so of several running agents that give the same event the last one
        // becomes the source.
        for (const auto& agent : running) {
            auto row = rows.find(agent.id);
            if (row != rows.end() && qapp::agent::qualified_emit_name(row->second.name, e.emit) == event)
                source = &agent.id;
        }
        if (!source) continue;
        for (const auto& [target, pattern] : triggered) {
            if (!workflow::source_matches(pattern, *event)) continue;
            // The id joins source, target and emit name: agent a1 emitting "done" to b2 gives
            // "emit-a1-b2-done". Source and target may be the same agent.
            out.push_back({.id = "emit-" + *source + "-" + target + "-" + e.emit,
                           .label = e.emit,
                           .source = *source,
                           .target = target,
                           .type = "event"});
        }
    }
    return out;
}

}  // namespace

types::Result<Graph> commander_graph(const CommanderParts& parts) {
    const auto running = running_agents(parts);
    const db::Store& store = *parts.store;

    std::map<std::string, db::AgentRow> rows;
    Graph graph;
    graph.nodes.push_back({.id = "main-bot", .name = "Orvo", .type = "main"});
    for (const auto& a : running) {
        std::string description;
        // Two tests: the read worked, and it found a row. Failing either, the node is still drawn
        // with an empty description, but the agent is missing from rows and so takes part in no
        // event edge.
        if (auto row = db::get_agent(store, a.id); row && *row) {
            // The description must be copied before the row is moved into the map.
            description = (*row)->description;
            rows.emplace(a.id, std::move(**row));
        }
        graph.nodes.push_back({.description = std::move(description),
                               .id = a.id,
                               .name = a.name,
                               .status = "active",
                               .type = "agent",
                               .workflow_count = static_cast<std::int64_t>(a.workflow_count)});
    }

    static const std::string edge_sql =
        "SELECT " + std::string(db::k_commander_edge_columns) + " FROM commander_edges ORDER BY created_at";
    auto stored_edges = db::query_all_on(store, edge_sql, {}, db::commander_edge_from_row);
    if (!stored_edges) return std::unexpected(std::move(stored_edges.error()));
    // This assigns the whole edge list, so it must come before the stored edges are appended, or
    // they would be lost.
    graph.edges = event_edges(store, running, rows);
    for (const auto& e : *stored_edges)
        graph.edges.push_back({.id = e.id,
                               .label = e.label,
                               .source = e.source_node_id,
                               .target = e.target_node_id,
                               .type = e.edge_type});

    auto teams = db::list_commander_teams(store);
    if (!teams) return std::unexpected(std::move(teams.error()));
    auto members = db::query_all_on(store, "SELECT team_id, agent_id FROM commander_team_members", {},
                                    db::commander_member_from_row);
    if (!members) return std::unexpected(std::move(members.error()));
    for (const auto& t : *teams) {
        std::vector<std::string> ids;
        for (const auto& m : *members)
            if (m.team_id == t.id) ids.push_back(m.agent_id);
        graph.teams.push_back({.color = t.color,
                               .id = t.id,
                               .member_ids = std::move(ids),
                               .name = t.name,
                               .position = {.x = number(t.position_x), .y = number(t.position_y)}});
    }

    auto positions = db::query_all_on(store, "SELECT node_id, position_x, position_y FROM commander_node_positions",
                                      {}, db::commander_position_from_row);
    if (!positions) return std::unexpected(std::move(positions.error()));
    // A node without a saved position keeps its position unset, and a saved position for a node
    // not on the canvas is ignored. The main node is matched too, as "main-bot".
    for (auto& node : graph.nodes) {
        for (const auto& p : *positions) {
            if (p.node_id != node.id) continue;
            node.position = {{.x = number(p.position_x), .y = number(p.position_y)}};
            break;
        }
    }
    return graph;
}

}  // namespace orvo::server
