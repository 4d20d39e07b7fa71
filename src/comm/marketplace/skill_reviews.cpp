#include "comm/marketplace/skill_reviews.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_path.h"

namespace orvo::comm {

namespace {

std::string reviews_path(std::string_view name) { return api_path({"skills", name, "reviews"}); }

}  // namespace

std::expected<ReviewsResponse, std::string> fetch_skill_reviews(const CloudClient& client, std::string_view name) {
    auto body = cloud_request(client, "GET", reviews_path(name));
    if (!body) return std::unexpected(std::move(body.error()));
    return decode_reviews_response(*body);
}

std::expected<void, std::string> post_skill_review(const CloudClient& client, std::string_view name,
                                                   std::int64_t rating, std::string_view review) {
    nlohmann::json payload = nlohmann::json::object();
    payload["rating"] = rating;
    payload["review"] = std::string(review);
    auto body = cloud_request(client, "POST", reviews_path(name), &payload);
    if (!body) return std::unexpected(std::move(body.error()));
    auto answer = core::read_json<nlohmann::json>(*body);
    if (!answer) return std::unexpected(decode_failure(answer.error().text()));
    return {};
}

}  // namespace orvo::comm
