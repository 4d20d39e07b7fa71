#pragma once
// The `skill` tool's marketplace review texts and actions.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/skill_tool/review_lines.h"
#include "tools/tool.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

// The `reviews` and `rate` actions once their arguments are checked: a
// cloud client from the store (on `api_base_url`, the built-in one when
// none), then the call; every failure is an error result.
ToolResult skill_reviews_action(const db::Store& store, const std::optional<std::string>& api_base_url,
                                const std::string& name);
ToolResult skill_rate_action(const db::Store& store, const std::optional<std::string>& api_base_url,
                             const std::string& name, std::int64_t rating, const std::string& review);

}  // namespace orvo::tools
