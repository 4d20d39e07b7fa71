/*
 * Turns requests that change the commander canvas into database rows, and declares how the request
 * records map to JSON fields. The create calls make their own id and answer from the row the
 * database hands back, so values the statement did not bind come back as stored. A call stops at
 * its first error and returns it. The layout save groups its statements in one transaction, while
 * a team's row and its member list are written by separate calls, the row first.
 */
#include "server/commander/commander_edits.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "db/commander_queries.h"
#include "db/query_calls.h"
#include "wire/requests.h"

namespace orvo::server {

using types::CoreError;

// source and target are registered as required, the other two as plain fields; a fresh request
// holds edge_type "reports_to" and an empty label. The record is a function-local static, built
// once on the first call, so the returned reference stays valid.
const core::JsonRecord<CreateEdgeRequest>& json_record(core::JsonTag<CreateEdgeRequest>) {
    using R = CreateEdgeRequest;
    static const core::JsonRecord<R> record("CreateEdgeRequest", {
        core::json_required(std::string(wire::create_edge::source), &R::source),
        core::json_required(std::string(wire::create_edge::target), &R::target),
        core::json_field(std::string(wire::create_edge::edge_type), &R::edge_type),
        core::json_field(std::string(wire::create_edge::label), &R::label),
    });
    return record;
}

// Only the name is required. A fresh request already holds the color "#6366f1" and no members.
const core::JsonRecord<CreateTeamRequest>& json_record(core::JsonTag<CreateTeamRequest>) {
    using R = CreateTeamRequest;
    static const core::JsonRecord<R> record("CreateTeamRequest", {
        core::json_required(std::string(wire::create_team::name), &R::name),
        core::json_field(std::string(wire::create_team::color), &R::color),
        core::json_field(std::string(wire::create_team::member_ids), &R::member_ids),
    });
    return record;
}

// No field is required: update_commander_team reads an unset optional as "leave this as it is".
const core::JsonRecord<UpdateTeamRequest>& json_record(core::JsonTag<UpdateTeamRequest>) {
    using R = UpdateTeamRequest;
    static const core::JsonRecord<R> record("UpdateTeamRequest", {
        core::json_field(std::string(wire::update_team::name), &R::name),
        core::json_field(std::string(wire::update_team::color), &R::color),
        core::json_field(std::string(wire::update_team::member_ids), &R::member_ids),
    });
    return record;
}

types::Result<wire::answers::CreateEdgeAnswer> create_commander_edge(const db::Store& store,
                                                                     const CreateEdgeRequest& request) {
    // RETURNING uses the same column constant as the graph's edge query, and
    // commander_edge_from_row reads both, so a change to the constant reaches both statements.
    static const std::string sql =
        "INSERT INTO commander_edges (id, source_node_id, target_node_id, edge_type, label) "
        "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING " +
        std::string(db::k_commander_edge_columns);
    const std::string id = core::new_uuid_v4();
    auto e = db::query_one_on(store, sql, {id, request.source, request.target, request.edge_type, request.label},
                              db::commander_edge_from_row);
    if (!e) return std::unexpected(std::move(e.error()));
    return wire::answers::CreateEdgeAnswer{.edge = {.created_at = e->created_at,
                                                    .edge_type = e->edge_type,
                                                    .id = e->id,
                                                    .label = e->label,
                                                    .source_node_id = e->source_node_id,
                                                    .target_node_id = e->target_node_id}};
}

types::Result<wire::answers::CreateTeamAnswer> create_commander_team(const db::Store& store,
                                                                     const CreateTeamRequest& request) {
    static const std::string sql = "INSERT INTO commander_teams (id, name, color) VALUES (?1, ?2, ?3) RETURNING " +
                                   std::string(db::k_commander_team_columns);
    const std::string id = core::new_uuid_v4();
    auto t = db::query_one_on(store, sql, {id, request.name, request.color}, db::commander_team_from_row);
    if (!t) return std::unexpected(std::move(t.error()));
    // A team made a moment ago has no members to clear, so an empty list needs no call.
    if (!request.member_ids.empty()) {
        if (auto m = db::set_commander_team_members(store, t->id, request.member_ids); !m)
            return std::unexpected(std::move(m.error()));
    }
    // The member ids are repeated from the request, not read back from the member table.
    return wire::answers::CreateTeamAnswer{.member_ids = request.member_ids,
                                           .team = {.color = t->color,
                                                    .created_at = t->created_at,
                                                    .id = t->id,
                                                    .name = t->name,
                                                    .position_x = t->position_x,
                                                    .position_y = t->position_y,
                                                    .updated_at = t->updated_at}};
}

// The team is looked up first for two reasons: an unknown id gives NotFound, and the stored name
// and color fill in for those the request leaves out. With "Ops" and "#fff" stored, a request
// holding only the name "Dev" writes "Dev" and "#fff".
types::Result<void> update_commander_team(const db::Store& store, std::string_view id,
                                          const UpdateTeamRequest& request) {
    auto teams = db::list_commander_teams(store);
    if (!teams) return std::unexpected(std::move(teams.error()));
    // This points into *teams, so the list must stay alive and unchanged until the UPDATE has
    // taken its values.
    const db::CommanderTeam* team = nullptr;
    for (const auto& t : *teams) {
        if (t.id == id) {
            team = &t;
            break;
        }
    }
    if (!team) return std::unexpected(CoreError::not_found());
    if (auto u = db::execute_on(store, "UPDATE commander_teams SET name = ?1, color = ?2, updated_at = unixepoch() WHERE id = ?3",
                                {request.name.value_or(team->name), request.color.value_or(team->color), id});
        !u)
        return u;
    // Unset member_ids leave the members alone, while a set but empty list is still passed on.
    if (request.member_ids) return db::set_commander_team_members(store, id, *request.member_ids);
    return {};
}

types::Result<void> delete_commander_team(const db::Store& store, std::string_view id) {
    return db::execute_on(store, "DELETE FROM commander_teams WHERE id = ?1", {id});
}

types::Result<void> delete_commander_edge(const db::Store& store, std::string_view id) {
    return db::execute_on(store, "DELETE FROM commander_edges WHERE id = ?1", {id});
}

// A body without a positions array is a validation error, but an unusable element inside the array
// is only skipped. Of three elements where one has a text x, two are stored and the result is 2. A
// repeated nodeId counts each time, and its last coordinates stay.
types::Result<std::size_t> save_commander_layout(const db::Store& store, const nlohmann::json& body) {
    auto list = body.is_object() ? body.find(wire::save_commander_layout::positions) : body.end();
    if (!body.is_object() || list == body.end() || !list->is_array())
        return std::unexpected(CoreError::validation("missing positions array"));
    std::vector<db::CommanderNodePosition> kept;
    for (const auto& e : *list) {
        if (!e.is_object()) continue;
        auto id = e.find("nodeId");
        auto x = e.find("x");
        auto y = e.find("y");
        // The end() checks must come first, because the type checks dereference the iterators.
        if (id == e.end() || x == e.end() || y == e.end() || !id->is_string() || !x->is_number() || !y->is_number())
            continue;
        kept.push_back({id->get<std::string>(), x->get<double>(), y->get<double>()});
    }
    // One transaction: a failure part way leaves the earlier layout whole.
    auto saved = db::in_transaction(store, [&](db::Connection& conn) -> types::Result<void> {
        for (const auto& p : kept) {
            // The upsert moves a node that already has a row instead of failing on its second
            // save.
            auto r = conn.execute(
                "INSERT INTO commander_node_positions (node_id, position_x, position_y) VALUES (?1, ?2, ?3) "
                "ON CONFLICT(node_id) DO UPDATE SET position_x = ?2, position_y = ?3, updated_at = unixepoch()",
                {p.node_id, p.position_x, p.position_y});
            if (!r) return std::unexpected(db::db_error(r.error()));
        }
        return {};
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return kept.size();
}

}  // namespace orvo::server
