#include "server/cloud_account/cloud_call.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "server/http/handler_glue.h"

namespace orvo::server {

namespace {

using types::CoreError;

std::expected<std::shared_ptr<comm::CloudClient>, CloudFailure> client_of(const db::Store* store,
                                                                         std::string_view api_url) {
    if (!store) return std::unexpected(cloud_client_failure({comm::CloudClientError::Kind::NotConnected, {}}));
    auto client = comm::cloud_client_from_settings(*store, std::string(api_url));
    if (!client) return std::unexpected(cloud_client_failure(client.error()));
    return std::move(*client);
}

}  // namespace

CloudAnswer cloud_call(const db::Store* store, std::string_view api_url, std::string_view label,
                       std::string_view method, std::string_view path, const nlohmann::json* body) {
    auto client = client_of(store, api_url);
    if (!client) return std::unexpected(std::move(client.error()));
    auto value = comm::cloud_api_call(**client, method, path, body);
    if (!value) return std::unexpected(cloud_call_failure(label, value.error()));
    return std::move(value->get());
}

std::expected<void, CloudFailure> cloud_account_ready(const db::Store* store, std::string_view api_url) {
    auto client = client_of(store, api_url);
    if (!client) return std::unexpected(std::move(client.error()));
    return {};
}

}  // namespace orvo::server
