#include "server/cloud_account/cloud_call.h"

#include <nlohmann/json.hpp>

#include "comm/cloud_api.h"
#include "comm/cloud_client.h"

namespace orvo::server {

namespace {

using types::CoreError;

std::expected<std::shared_ptr<comm::CloudClient>, CoreError> client_of(const db::Store* store,
                                                                         std::string_view api_url) {
    if (!store) return std::unexpected(CoreError::internal("not connected to OrvoAI"));
    auto client = comm::cloud_client_from_settings(*store, std::string(api_url));
    if (!client) return std::unexpected(CoreError::internal(client.error()));
    return std::move(*client);
}

}  // namespace

types::Result<nlohmann::json> cloud_call(const db::Store* store, std::string_view api_url, std::string_view label,
                                         std::string_view method, std::string_view path, const nlohmann::json* body) {
    auto client = client_of(store, api_url);
    if (!client) return std::unexpected(std::move(client.error()));
    auto value = comm::cloud_api_get(**client, method, path, body);
    if (!value) return std::unexpected(CoreError::internal(std::string(label) + ": " + value.error()));
    return std::move(value->get());
}

types::Result<void> cloud_account_ready(const db::Store* store, std::string_view api_url) {
    auto client = client_of(store, api_url);
    if (!client) return std::unexpected(std::move(client.error()));
    return {};
}

}  // namespace orvo::server
