#pragma once
// One authenticated call to the OrvoAI REST API for a route: the client
// built afresh from the stored account, the answer read as JSON.
//
//   auto prices = cloud_call(*store, api_url, "billing_prices", "GET", "/api/v1/billing/prices");
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The answer, or an Internal error: the client's own texts ("no bot_id
// configured", "not connected to OrvoAI") or "{label}: {failure}".
types::Result<nlohmann::json> cloud_call(const db::Store* store, std::string_view api_url, std::string_view label,
                                         std::string_view method, std::string_view path,
                                         const nlohmann::json* body = nullptr);

// Whether an account can make calls (the same texts when not).
types::Result<void> cloud_account_ready(const db::Store* store, std::string_view api_url);

}  // namespace orvo::server
