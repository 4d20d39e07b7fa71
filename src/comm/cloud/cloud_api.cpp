#include "comm/cloud/cloud_api.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "core/json_reader.h"
#include "core/json_write.h"
#include "net/http_types.h"

namespace orvo::comm {

CloudJsonResult cloud_api_get(const CloudClient& client, std::string_view method, std::string_view path,
                              const nlohmann::json* body) {
    auto value = cloud_api_call(client, method, path, body);
    if (!value) return std::unexpected(std::move(value.error().text));
    return std::move(*value);
}

std::expected<core::JsonValue, CloudCallError> cloud_api_call(const CloudClient& client, std::string_view method,
                                                              std::string_view path, const nlohmann::json* body) {
    auto text = cloud_send_checked(client, method, path,
                                   body ? std::optional<std::string>(core::dump_json(*body)) : std::nullopt);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = core::parse_json(*text);
    if (!value)
        return std::unexpected(CloudCallError{CloudCallError::Kind::Answered, decode_failure(value.error().text())});
    return core::JsonValue(std::move(*value));
}

std::string marketplace_list_query(const std::optional<std::string>& q, const std::optional<std::string>& category,
                                   std::optional<std::int64_t> page, std::optional<std::int64_t> limit) {
    std::string out;
    auto add = [&out](std::string_view name, std::string_view value) {
        out += out.empty() ? '?' : '&';
        out += name;
        out += '=';
        out += value;
    };
    if (q && !q->empty()) add("q", net::percent_encode(*q));
    if (category && !category->empty()) add("category", net::percent_encode(*category));
    if (limit && *limit > 0) {
        add("limit", std::to_string(*limit));
        std::int64_t offset = 0;
        // An offset that does not fit is left out rather than wrapped.
        if (page && *page >= 2 && !__builtin_mul_overflow(*limit, *page - 1, &offset))
            add("offset", std::to_string(offset));
    }
    return out;
}

std::string products_path(const ProductQuery& query) {
    std::string path = "/api/v1/products" + marketplace_list_query(query.q, query.category, query.page, query.limit);
    if (query.type) {
        path += path.find('?') == std::string::npos ? '?' : '&';
        path += "type=" + net::percent_encode(*query.type);
    }
    return path;
}

CloudJsonResult list_products(const CloudClient& client, const ProductQuery& query) {
    return cloud_api_get(client, "GET", products_path(query));
}

}  // namespace orvo::comm
