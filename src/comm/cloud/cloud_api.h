#pragma once
// The generic JSON request of the OrvoAI REST client and the marketplace's
// product listing built on it.
//
//   auto products = comm::list_products(client, {.type = "plugin", .q = "pdf tools", .page = 3, .limit = 20});
//   if (!products) return refusal("list_products: " + products.error());
//
// Both hand back the answer's JSON document as it parsed; callers take from
// it what they need. Errors are the texts of cloud_request (cloud_client.h)
// and "decode response: {}" for an answer that is not one JSON document.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::comm {

class CloudClient;
struct CloudCallError;

using CloudJsonResult = std::expected<core::JsonValue, std::string>;

// `method` to the base URL followed by `path`, with the client's token and,
// when given, `body` as JSON.
CloudJsonResult cloud_api_get(const CloudClient& client, std::string_view method, std::string_view path,
                              const nlohmann::json* body = nullptr);
// The same with the failure's kind; an answer that is not JSON is Answered
// with the text "decode response: {}".
std::expected<core::JsonValue, CloudCallError> cloud_api_call(const CloudClient& client, std::string_view method,
                                                              std::string_view path,
                                                              const nlohmann::json* body = nullptr);

// The search of the product listing; every input may be absent.
struct ProductQuery {
    std::optional<std::string> type;
    std::optional<std::string> q;
    std::optional<std::string> category;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> limit;
};

// "?q=..&category=..&limit=..&offset=.." of a marketplace list request, or
// "" when no parameter applies: q and category when not empty (percent-
// encoded), limit when above 0, offset = limit x (page - 1) when limit was
// written and page is 2 or more and the product fits in 64 bits.
std::string marketplace_list_query(const std::optional<std::string>& q, const std::optional<std::string>& category,
                                   std::optional<std::int64_t> page, std::optional<std::int64_t> limit);

// The path of the product listing: /api/v1/products, the list query, then
// type= (also when empty) when a type is given.
std::string products_path(const ProductQuery& query);

// GET of products_path(query).
CloudJsonResult list_products(const CloudClient& client, const ProductQuery& query);

}  // namespace orvo::comm
