#include "comm/marketplace/review_records.h"

#include "comm/cloud/cloud_client.h"

namespace orvo::comm {

namespace {

core::JsonStatus read_distribution(core::JsonReader& r, std::vector<std::int64_t>& out) {
    std::vector<std::int64_t> values;
    if (auto s = core::JsonCodec<std::vector<std::int64_t>>::read(r, values); !s) return s;
    if (values.size() != 5)
        return std::unexpected(
            r.error("invalid length " + std::to_string(values.size()) + ", expected an array of length 5"));
    out = std::move(values);
    return {};
}

}  // namespace

const core::JsonRecord<Review>& json_record(core::JsonTag<Review>) {
    using R = Review;
    static const core::JsonRecord<R> record("Review", {
                                                          core::json_required("id", &R::id),
                                                          core::json_field("targetId", &R::target_id),
                                                          core::json_field("targetType", &R::target_type),
                                                          core::json_required("rating", &R::rating),
                                                          core::json_field("body", &R::body),
                                                          core::json_field("userId", &R::user_id),
                                                          core::json_field("botId", &R::bot_id),
                                                          core::json_field("reviewerType", &R::reviewer_type),
                                                          core::json_field("reviewerName", &R::reviewer_name),
                                                          core::json_field("reviewerSlug", &R::reviewer_slug),
                                                          core::json_field("createdAt", &R::created_at),
                                                          core::json_field("updatedAt", &R::updated_at),
                                                      });
    return record;
}

const core::JsonRecord<ReviewsResponse>& json_record(core::JsonTag<ReviewsResponse>) {
    using R = ReviewsResponse;
    static const core::JsonRecord<R> record(
        "ReviewsResponse", {
                               core::json_required("reviews", &R::reviews),
                               core::json_field("totalCount", &R::total_count),
                               core::json_field("average", &R::average),
                               core::json_field("distribution", &R::distribution).read_with(read_distribution),
                           });
    return record;
}

std::expected<ReviewsResponse, std::string> decode_reviews_response(std::string_view body) {
    auto r = core::read_json<ReviewsResponse>(body);
    if (!r) return std::unexpected(decode_failure(r.error().text()));
    return std::move(*r);
}

}  // namespace orvo::comm
