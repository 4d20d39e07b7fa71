/*
 * Wraps cloud errors as internal CoreErrors, with a status of their own where one applies, and
 * turns the finished answer into JSON.
 */
#include "server/http/cloud_answer.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "server/http/handler_glue.h"

namespace orvo::server {

using types::CoreError;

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
    // A status given here goes around error_to_http, so a 409 or 503 is not logged as "handler
    // error"; without one, the internal kind maps to 500 and is logged.
    if (answer.error().status) return error_json_response(*answer.error().status, answer.error().error.to_string());
    return core_error_response(answer.error().error);
}

}  // namespace orvo::server
