/*
 * Renders reviews as text lines in one pass, without filtering, so a review with an empty body
 * still gets its line.
 */
#include "tools/skill_tool/review_lines.h"

#include <algorithm>
#include <cstdint>

#include "comm/marketplace/review_records.h"

namespace orvo::tools {

std::vector<std::string> format_review_lines(const std::vector<comm::Review>& reviews) {
    std::vector<std::string> lines;
    lines.reserve(reviews.size());
    for (const auto& r : reviews) {
        std::string reviewer;
        if (r.reviewer_type == "bot") reviewer = "🤖 " + (r.reviewer_name.empty() ? r.reviewer_slug : r.reviewer_name);
        else reviewer = r.reviewer_name.empty() ? "Anonymous" : r.reviewer_name;
        std::string stars;
        // Bounds the loop whatever rating is stored: -2 gives no star, 9 gives five.
        const auto count = std::clamp<std::int64_t>(r.rating, 0, 5);
        for (std::int64_t i = 0; i < count; ++i) stars += "★";
        lines.push_back("- " + reviewer + " " + stars + " — " + r.body);
    }
    return lines;
}

}  // namespace orvo::tools
