#pragma once
// The `skill` tool's marketplace review texts and actions.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool.h"

namespace orvo::db {
class Store;
}
namespace orvo::comm {
struct Review;
}

namespace orvo::tools {

// One line per review, in list order: "- {reviewer} {stars} — {body}". A
// bot reviewer is "🤖 " and its name (its slug when unnamed); a person
// without a name is "Anonymous". Stars: one "★" per point, none below 1
// and at most five.
std::vector<std::string> format_review_lines(const std::vector<comm::Review>& reviews);

// The `reviews` and `rate` actions once their arguments are checked: a
// cloud client from the store (on `api_base_url`, the built-in one when
// none), then the call; every failure is an error result.
ToolResult skill_reviews_action(const db::Store& store, const std::optional<std::string>& api_base_url,
                                const std::string& name);
ToolResult skill_rate_action(const db::Store& store, const std::optional<std::string>& api_base_url,
                             const std::string& name, std::int64_t rating, const std::string& review);

}  // namespace orvo::tools
