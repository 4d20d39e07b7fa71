#include "comm/marketplace/marketplace_api.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_decode.h"
#include "comm/cloud/cloud_path.h"

namespace orvo::comm {

std::expected<AgentDetailResponse, std::string> get_agent_detail(const CloudClient& client, std::string_view key) {
    return cloud_record_call<AgentDetailResponse>(client, "GET", api_path({"agents", key}));
}

std::expected<SkillDetail, std::string> get_skill_detail(const CloudClient& client, std::string_view id) {
    auto text = cloud_send(client, "GET", api_path({"skills", id}));
    if (!text) return std::unexpected(std::move(text.error()));
    auto item = parse_skill_detail(*text);
    if (!item) return std::unexpected(cloud_decode_failure(item.error()));
    return std::move(*item);
}

std::expected<core::JsonValue, std::string> get_collection(const CloudClient& client, std::string_view id) {
    return cloud_record_call<core::JsonValue>(client, "GET", api_path({"collections", id}));
}

}  // namespace orvo::comm
