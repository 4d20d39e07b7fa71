#include "server/sessions/handle_availability.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "net/http_types.h"

namespace orvo::server {

std::expected<std::shared_ptr<comm::CloudClient>, comm::CloudClientError> cloud_client_from_settings(
    const db::Store& store, std::string api_base_url) {
    return comm::cloud_client_from_settings(store, std::move(api_base_url));
}

std::expected<bool, std::string> handle_available(const comm::CloudClient& client, std::string_view handle) {
    const std::string path = "/api/v1/agents/handle-available?handle=" + net::percent_encode(handle) +
                             "&botId=" + net::percent_encode(client.bot_id());
    auto answer = comm::cloud_request(client, "GET", path);
    if (!answer) return std::unexpected(answer.error());
    const auto body = nlohmann::json::parse(*answer, nullptr, false);
    if (!body.is_object()) return std::unexpected(std::string("decode response: expected a JSON object"));
    auto it = body.find("available");
    if (it == body.end()) return std::unexpected(std::string("decode response: missing field `available`"));
    if (!it->is_boolean()) return std::unexpected(std::string("decode response: invalid type, expected a boolean"));
    return it->get<bool>();
}

}  // namespace orvo::server
