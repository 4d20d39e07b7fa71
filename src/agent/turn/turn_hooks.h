#pragma once
// The turn's side of the plugin hooks: the payload each hook point is given,
// the record its filter answer is read as, and what the turn does with it.
// Every function first asks the registry whether the point has an enabled
// hook; without one it builds no payload and answers "no change".
//
// Answers are read as agent/turn/hook_answers.h says; one that does not read is
// dropped without a log line, as if no hook had answered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/turn/hook_answers.h"
#include "qapp/hooks/hook_registry.h"

namespace orvo::agent {

// The "agent.turn" payload, compact, members in the order
// session_id, turn, tool_calls, total_tool_calls, has_active_task.
std::string agent_turn_payload(std::string_view session_id, std::uint64_t turn,
                               const std::vector<std::string>& tool_calls,
                               const std::vector<std::string>& total_tool_calls, bool has_active_task);

// "agent.turn" (action): after an iteration's tool calls, or after a text
// answer with `tool_calls` empty.
void agent_turn_hook(const qapp::HookRegistryHandle& hooks, std::string_view session_id, std::uint64_t turn,
                     const std::vector<std::string>& tool_calls, const std::vector<std::string>& total_tool_calls,
                     bool has_active_task);

// "agent.should_continue" (filter): absent to go on; else the hook asked to
// stop, with its reason (empty when it gave none).
std::optional<std::string> should_continue_hook(const qapp::HookRegistryHandle& hooks, std::string_view session_id,
                                                std::uint64_t turn, const std::vector<std::string>& total_tool_calls,
                                                bool has_active_task);

// "message.pre_send" (filter): a non-empty replacement of the system
// prompt, or nothing.
std::optional<std::string> pre_send_hook(const qapp::HookRegistryHandle& hooks, std::string_view system_prompt,
                                         std::size_t message_count);

// "message.post_receive" (filter): the replacement of the answer text (an
// empty one included), or nothing.
std::optional<std::string> post_receive_hook(const qapp::HookRegistryHandle& hooks, std::string_view response_text,
                                             std::size_t tool_calls_count);

// "session.message_append" (action), after the assistant message is stored.
void message_append_hook(const qapp::HookRegistryHandle& hooks, std::string_view session_id, std::string_view content);

// "tool.pre_execute" (filter), once per call in call order, before the call
// is approved or executed.
PreExecuteDecision pre_execute_hook(const qapp::HookRegistryHandle& hooks, std::string_view tool_name,
                                    const nlohmann::json& input, std::string_view session_id);

// "tool.post_execute" (action), once per result after execution.
void post_execute_hook(const qapp::HookRegistryHandle& hooks, std::string_view tool_name, std::string_view result,
                       bool is_error, std::string_view session_id);

// "steering.generate" (filter): the directive texts of the answer ("label:
// content", "Hook: content" without a label), in order; empty when there is no hook or
// the answer does not read.
std::vector<std::string> steering_hook_directives(const qapp::HookRegistryHandle& hooks, std::string_view session_id,
                                                  std::uint64_t iteration);

// The user messages the directive texts become after the conversation:
// each wrapped as a system reminder.
std::vector<std::string> steering_messages(const std::vector<std::string>& directives);

}  // namespace orvo::agent
