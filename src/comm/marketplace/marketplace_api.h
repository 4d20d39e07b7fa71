#pragma once
// The marketplace's detail calls: an agent, a skill (or any other item),
// a collection. The key is passed raw and goes into the path as one
// percent-encoded segment. Failures are the texts of cloud_send and
// "decode response: {}".
//
//   auto agent = comm::get_agent_detail(*client, "my-agent");
#include <expected>
#include <string>
#include <string_view>

#include "comm/marketplace/marketplace_records.h"
#include "core/json_value.h"

namespace orvo::comm {

class CloudClient;

// GET /api/v1/agents/{key}.
std::expected<AgentDetailResponse, std::string> get_agent_detail(const CloudClient& client, std::string_view key);
// GET /api/v1/skills/{id}.
std::expected<SkillDetail, std::string> get_skill_detail(const CloudClient& client, std::string_view id);
// GET /api/v1/collections/{id}: any JSON value, unread.
std::expected<core::JsonValue, std::string> get_collection(const CloudClient& client, std::string_view id);

}  // namespace orvo::comm
