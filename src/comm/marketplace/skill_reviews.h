#pragma once
// The marketplace's review calls for one skill.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "comm/marketplace/review_records.h"

namespace orvo::comm {

class CloudClient;

// GET /api/v1/skills/{name}/reviews (the name percent-encoded as one path
// segment). Fails with the request's text or "decode response: {}".
std::expected<ReviewsResponse, std::string> fetch_skill_reviews(const CloudClient& client, std::string_view name);

// POST /api/v1/skills/{name}/reviews with {"rating": n, "review": text}; the
// answer must be one JSON value and is not used.
std::expected<void, std::string> post_skill_review(const CloudClient& client, std::string_view name,
                                                   std::int64_t rating, std::string_view review);

}  // namespace orvo::comm
