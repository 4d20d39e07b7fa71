#pragma once
// The marketplace's item records: the detail of a skill or any other item
// (SkillDetail, with its summary members at the top level) and the detail
// of an agent.
//
//   auto item = comm::parse_skill_detail(body);   // "duplicate field `id`", "missing field `id`", ...
//   nlohmann::json out = *comm::skill_detail_to_json(*item);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/json_value.h"

namespace orvo::comm {

// Read from an object or from the positional array [id, name, verified].
struct Author {
    std::string id;
    std::string name;
    bool verified = false;
    bool operator==(const Author&) const = default;
};

struct SkillDetail {
    // The summary members (always written back).
    std::string id;
    std::string name;
    std::string slug;
    std::string description;
    std::string icon;
    std::string category;
    std::string version;
    Author author;
    std::int64_t install_count = 0;
    double rating = 0;
    std::int64_t review_count = 0;
    bool is_installed = false;
    std::string status;
    // Optional summary members.
    std::optional<std::string> price;
    std::optional<bool> featured;
    std::optional<std::string> code;
    std::optional<std::string> type;
    // Detail members, each absent unless the answer holds a non-null value.
    std::optional<std::string> manifest_url;
    core::OptionalJson manifest;
    std::optional<std::string> content_md;
    core::OptionalJson type_config;
    std::optional<std::string> download_url;
    std::optional<std::string> long_desc;
    std::optional<std::vector<std::string>> features;
    std::optional<std::vector<std::string>> tools;
    std::optional<std::vector<std::string>> works_with;
    std::optional<std::string> server_type;
    std::optional<std::string> auth_type;
    std::optional<bool> has_auth;
    core::OptionalJson rating_distribution;
    core::OptionalJson developer;
    std::optional<std::vector<core::JsonValue>> pricing;
    std::optional<std::vector<core::JsonValue>> required_skills;
    std::optional<std::vector<core::JsonValue>> required_plugins;
    std::optional<std::vector<core::JsonValue>> used_by;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::vector<core::JsonValue>> screenshots;
};

const core::JsonRecord<Author>& json_record(core::JsonTag<Author>);
const core::JsonRecord<SkillDetail>& json_record(core::JsonTag<SkillDetail>);

// One whole JSON object (any other value fails, expecting "struct
// SkillDetail"); errors are the reader's, with their place.
core::JsonResult<SkillDetail> parse_skill_detail(std::string_view body);

// The item as one JSON object: the 13 summary members always, the others
// only when present, keys in ascending byte order.
core::JsonValue skill_detail_to_json(const SkillDetail& item);

struct AgentDetailResponse {
    std::string id;
    std::string slug;
    std::string name;
    std::string version;
    std::string description;
    std::string author;
    std::optional<std::string> content_md;  // null: absent
    core::OptionalJson type_config;         // null: absent
    std::optional<std::string> download_url;
    std::optional<std::string> signing_key_id;
    std::vector<std::string> departments;
};

const core::JsonRecord<AgentDetailResponse>& json_record(core::JsonTag<AgentDetailResponse>);

}  // namespace orvo::comm
