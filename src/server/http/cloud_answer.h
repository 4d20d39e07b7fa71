#pragma once
// What a route that asks the OrvoAI cloud answers when it fails: the error's
// text, and for a state rather than a fault the status that says which.
//
//   if (!client) return result_response(CloudAnswer(std::unexpected(cloud_client_failure(client.error()))));
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::net {
struct Response;
}
namespace orvo::comm {
struct CloudClientError;
struct CloudCallError;
}  // namespace orvo::comm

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

}  // namespace orvo::server
