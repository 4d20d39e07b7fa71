#pragma once
// One authenticated call to the OrvoAI REST API for a route: the client
// built afresh from the stored account, the answer read as JSON.
//
//   auto prices = cloud_call(*store, api_url, "billing_prices", "GET", "/api/v1/billing/prices");
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::db {
class Store;
}
namespace orvo::comm {
struct CloudClientError;
struct CloudCallError;
}

namespace orvo::net {
struct Response;
}

namespace orvo::server {

// A cloud route's failure: the error (its text) and, for a state rather
// than a fault, the status that says which: 409 while the data directory is
// not linked to an account, 503 while the cloud gives no answer. Without a
// status the error's own mapping applies.
struct CloudFailure {
    CloudFailure(types::CoreError e, std::optional<int> s = std::nullopt) : error(std::move(e)), status(s) {}
    types::CoreError error;
    std::optional<int> status;
};
using CloudAnswer = std::expected<nlohmann::json, CloudFailure>;

// The answer: 200 with the value, or the failure's status (else the
// error's) with {"error": text}.
net::Response result_response(const CloudAnswer& answer);

// Why a route has no cloud client: 409 with "no bot_id configured" or "not
// connected to OrvoAI"; the store's fault when the profiles cannot be read.
CloudFailure cloud_client_failure(const comm::CloudClientError& error);

// A failed request of a route, "{label}: {failure}": 503 when the cloud
// gave no answer, a fault otherwise.
CloudFailure cloud_call_failure(std::string_view label, const comm::CloudCallError& error);

// The answer, or one of the two failures above.
CloudAnswer cloud_call(const db::Store* store, std::string_view api_url, std::string_view label,
                       std::string_view method, std::string_view path, const nlohmann::json* body = nullptr);

// Whether an account can make calls (the same failures when not).
std::expected<void, CloudFailure> cloud_account_ready(const db::Store* store, std::string_view api_url);

}  // namespace orvo::server
