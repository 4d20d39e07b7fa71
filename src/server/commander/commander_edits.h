#pragma once
// Changes to the commander canvas: teams with their members, hand-drawn
// edges and saved node positions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_record.h"
#include "types/error.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

struct CreateEdgeRequest {
    std::string source;
    std::string target;
    std::string edge_type = "reports_to";
    std::string label;
};
const core::JsonRecord<CreateEdgeRequest>& json_record(core::JsonTag<CreateEdgeRequest>);

struct CreateTeamRequest {
    std::string name;
    std::string color = "#6366f1";
    std::vector<std::string> member_ids;
};
const core::JsonRecord<CreateTeamRequest>& json_record(core::JsonTag<CreateTeamRequest>);

struct UpdateTeamRequest {
    std::optional<std::string> name;
    std::optional<std::string> color;
    std::optional<std::vector<std::string>> member_ids;
};
const core::JsonRecord<UpdateTeamRequest>& json_record(core::JsonTag<UpdateTeamRequest>);

types::Result<wire::answers::CreateEdgeAnswer> create_commander_edge(const db::Store& store,
                                                                     const CreateEdgeRequest& request);
// The team row stays when the members fail.
types::Result<wire::answers::CreateTeamAnswer> create_commander_team(const db::Store& store,
                                                                     const CreateTeamRequest& request);
// NotFound for a team nobody has.
types::Result<void> update_commander_team(const db::Store& store, std::string_view id,
                                          const UpdateTeamRequest& request);
types::Result<void> delete_commander_team(const db::Store& store, std::string_view id);
types::Result<void> delete_commander_edge(const db::Store& store, std::string_view id);
// The usable elements of body["positions"], stored: how many.
types::Result<std::size_t> save_commander_layout(const db::Store& store, const nlohmann::json& body);

}  // namespace orvo::server
