#pragma once
// The `publisher` tool: puts a local skill or agent on the OrvoAI
// marketplace (a public one is then submitted for review), lists what the
// account has published and shows one artifact's review status.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tool.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

// `api_base_url`: the OrvoAI API base (none: the configured one).
std::shared_ptr<Tool> make_publisher_tool(std::shared_ptr<db::Store> store,
                                          std::optional<std::string> api_base_url = std::nullopt);

// The summary of a SKILL.md text: its first paragraph after leading blank,
// heading and "---" lines, joined with spaces, cut at 200 bytes with "...".
std::string skill_description_from_markdown(std::string_view text);

}  // namespace orvo::tools
