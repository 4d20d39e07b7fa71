#pragma once
// Splitting a free-text task into sub-tasks with one model call, and
// reading the model's reply.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agent/orchestration/task_graph.h"

namespace orvo::agent {
class Runner;
}

namespace orvo::agent::orchestration {

// The fixed request text; the task follows it directly.
extern const std::string_view decompose_prompt;

// The reply without code fences, from its first "[" to its last "]".
std::string clean_decomposition_reply(std::string_view reply);

// One to ten sub-tasks in the reply's order, or the error text.
std::expected<std::vector<SubTask>, std::string> parse_decomposition_reply(std::string_view reply);

// One model call without tools on the first provider, under a model-call
// permit; the reply's text, or the failure.
std::expected<std::string, std::string> complete_once(const Runner& runner, const std::string& prompt);

std::expected<std::vector<SubTask>, std::string> decompose_task(const Runner& runner, const std::string& task);

}  // namespace orvo::agent::orchestration
