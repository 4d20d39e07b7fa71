/*
 * Reads and posts marketplace reviews of a skill through a cloud client and turns the outcome into
 * the tool's reply text. Both actions first need that client, then make one call, and return an
 * error result at the first step that fails.
 */
#include "tools/skill_tool/skill_reviews.h"

#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/review_records.h"
#include "comm/marketplace/skill_reviews.h"

namespace orvo::tools {

ToolResult skill_reviews_action(const db::Store& store, const std::optional<std::string>& api_base_url,
                                const std::string& name) {
    auto client = comm::cloud_client_for_tools(store, api_base_url);
    if (!client) return tool_result_error("OrvoAI connection required: " + client.error());
    auto answer = comm::fetch_skill_reviews(**client, name);
    if (!answer)
        return tool_result_error("failed to fetch reviews: " + answer.error() +
                                 ". Do not retry — this is an API error.");
    // A skill with no reviews is a normal answer, not an error; returning here also keeps the
    // heading below from standing over an empty list.
    if (answer->reviews.empty()) return tool_result_ok("No reviews yet for skill '" + name + "'.");
    std::string text = "Reviews for skill '" + name + "':\n";
    const auto lines = format_review_lines(answer->reviews);
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return tool_result_ok(text);
}

// The rating is not checked here, so the caller must hold it to 1–5, as SkillTool::execute does;
// the review may be an empty string.
ToolResult skill_rate_action(const db::Store& store, const std::optional<std::string>& api_base_url,
                             const std::string& name, std::int64_t rating, const std::string& review) {
    auto client = comm::cloud_client_for_tools(store, api_base_url);
    if (!client) return tool_result_error("OrvoAI connection required: " + client.error());
    if (auto posted = comm::post_skill_review(**client, name, rating, review); !posted)
        return tool_result_error("failed to post review: " + posted.error() +
                                 ". Do not retry — this is an API error.");
    return tool_result_ok("Posted " + std::to_string(rating) + "★ review on skill '" + name + "'.");
}

}  // namespace orvo::tools
