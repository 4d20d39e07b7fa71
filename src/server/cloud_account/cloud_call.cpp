#include "server/cloud_account/cloud_call.h"

#include <nlohmann/json.hpp>

#include "comm/cloud_api.h"
#include "comm/cloud_client.h"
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

CloudFailure cloud_call_failure(std::string_view label, const comm::CloudCallError& error) {
    CoreError text = CoreError::internal(std::string(label) + ": " + error.text);
    if (error.is(comm::CloudCallError::Kind::Unreachable)) return CloudFailure(std::move(text), 503);
    return CloudFailure(std::move(text));
}

CloudFailure cloud_client_failure(const comm::CloudClientError& error) {
    if (error.is(comm::CloudClientError::Kind::Store)) return CloudFailure(CoreError::internal(error.text()));
    return CloudFailure(CoreError::internal(error.text()), 409);
}

net::Response result_response(const CloudAnswer& answer) {
    if (answer) return json_response(*answer);
    if (answer.error().status) return error_json_response(*answer.error().status, answer.error().error.to_string());
    return core_error_response(answer.error().error);
}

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
