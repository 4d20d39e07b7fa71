#pragma once
// The lines the model sees for marketplace reviews.
#include <string>
#include <vector>

namespace orvo::comm {
struct Review;
}

namespace orvo::tools {

// One line per review, in list order: "- {reviewer} {stars} — {body}". A
// bot reviewer is "🤖 " and its name (its slug when unnamed); a person
// without a name is "Anonymous". Stars: one "★" per point, none below 1
// and at most five.
std::vector<std::string> format_review_lines(const std::vector<comm::Review>& reviews);

}  // namespace orvo::tools
