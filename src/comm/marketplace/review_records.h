#pragma once
// The marketplace's review records and the reader of its review-list answer.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"

namespace orvo::comm {

struct Review {
    std::string id;
    std::string target_id;
    std::string target_type;
    std::int64_t rating = 0;
    std::string body;
    std::string user_id;
    std::string bot_id;
    std::string reviewer_type;
    std::string reviewer_name;
    std::string reviewer_slug;
    std::string created_at;
    std::string updated_at;
    bool operator==(const Review&) const = default;
};

struct ReviewsResponse {
    std::vector<Review> reviews;
    std::int64_t total_count = 0;
    double average = 0;
    std::vector<std::int64_t> distribution = std::vector<std::int64_t>(5, 0);  // always five
    bool operator==(const ReviewsResponse&) const = default;
};

const core::JsonRecord<Review>& json_record(core::JsonTag<Review>);
const core::JsonRecord<ReviewsResponse>& json_record(core::JsonTag<ReviewsResponse>);

// One whole answer body; on failure "decode response: {}" with the reader's
// message (a missing `reviews`, a review without `id` or `rating`, a
// `distribution` not of five integers, a repeated member, a null text).
std::expected<ReviewsResponse, std::string> decode_reviews_response(std::string_view body);

}  // namespace orvo::comm
