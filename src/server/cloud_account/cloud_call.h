#pragma once
// One authenticated call to the OrvoAI REST API for a route: the client
// built afresh from the stored account, the answer read as JSON.
//
//   auto prices = cloud_call(*store, api_url, "billing_prices", "GET", "/api/v1/billing/prices");
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "server/http/cloud_answer.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The answer, or one of the two failures above.
CloudAnswer cloud_call(const db::Store* store, std::string_view api_url, std::string_view label,
                       std::string_view method, std::string_view path, const nlohmann::json* body = nullptr);

// Whether an account can make calls (the same failures when not).
std::expected<void, CloudFailure> cloud_account_ready(const db::Store* store, std::string_view api_url);

}  // namespace orvo::server
