/*
 * Turns a run's values into a compact JSON object for each hook point and sends it through the
 * dispatcher. Filter points pass the returned payload to their reader in hook_answers.h, and its
 * result goes straight back to the caller, who has to apply it. Action points return nothing, so
 * their hooks cannot change the turn through these functions. No state is kept between calls.
 */
#include "agent/turn/turn_hooks.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "agent/text_util.h"
#include "core/json_write.h"
#include "qapp/hooks/hook_dispatch.h"

namespace orvo::agent {
namespace {

// Writes one complete array value, so the caller must have written its key just before; an empty
// list still gives [] and the member is not left out.
void write_names(core::JsonWriter& w, const std::vector<std::string>& names) {
    w.begin_array();
    for (const auto& n : names) w.value(n);
    w.end_array();
}

}  // namespace

// Takes no registry, so the payload can be built without any hook. The order of the calls below is
// the order of the members.
std::string agent_turn_payload(std::string_view session_id, std::uint64_t turn,
                               const std::vector<std::string>& tool_calls,
                               const std::vector<std::string>& total_tool_calls, bool has_active_task) {
    core::JsonWriter w;
    w.begin_object();
    w.key("session_id");
    w.value(session_id);
    w.key("turn");
    w.value(turn);
    w.key("tool_calls");
    write_names(w, tool_calls);
    w.key("total_tool_calls");
    write_names(w, total_tool_calls);
    w.key("has_active_task");
    w.value(has_active_task);
    w.end_object();
    return w.take();
}

void agent_turn_hook(const qapp::HookRegistryHandle& hooks, std::string_view session_id, std::uint64_t turn,
                     const std::vector<std::string>& tool_calls, const std::vector<std::string>& total_tool_calls,
                     bool has_active_task) {
    // The null test has to come first, because the second test dereferences the handle. Returning
    // here also spares writing both name lists as JSON.
    if (!hooks || !hooks->has_enabled_hooks("agent.turn")) return;
    qapp::dispatch_action(hooks, "agent.turn",
                          agent_turn_payload(session_id, turn, tool_calls, total_tool_calls, has_active_task));
}

std::optional<std::string> should_continue_hook(const qapp::HookRegistryHandle& hooks, std::string_view session_id,
                                                std::uint64_t turn, const std::vector<std::string>& total_tool_calls,
                                                bool has_active_task) {
    // Here nullopt means go on, so a missing hook cannot stop a run.
    if (!hooks || !hooks->has_enabled_hooks("agent.should_continue")) return std::nullopt;
    core::JsonWriter w;
    w.begin_object();
    w.key("session_id");
    w.value(session_id);
    w.key("turn");
    w.value(turn);
    w.key("total_tool_calls");
    write_names(w, total_tool_calls);
    w.key("has_active_task");
    w.value(has_active_task);
    w.end_object();
    auto out = qapp::dispatch_filter(hooks, "agent.should_continue", w.take());
    // The reader gets a view into out, so out must stay a named local until it returns; the string
    // in the result is its own copy.
    return should_continue_answer(out.payload);
}

std::optional<std::string> pre_send_hook(const qapp::HookRegistryHandle& hooks, std::string_view system_prompt,
                                         std::size_t message_count) {
    if (!hooks || !hooks->has_enabled_hooks("message.pre_send")) return std::nullopt;
    core::JsonWriter w;
    w.begin_object();
    w.key("system_prompt");
    w.value(system_prompt);
    w.key("message_count");
    w.value(message_count);
    w.end_object();
    auto out = qapp::dispatch_filter(hooks, "message.pre_send", w.take());
    // An empty replacement counts as none here: {"system_prompt":""} leaves the prompt as it was,
    // while post_receive_hook returns the empty text for {"response_text":""}.
    return pre_send_answer(out.payload);
}

std::optional<std::string> post_receive_hook(const qapp::HookRegistryHandle& hooks, std::string_view response_text,
                                             std::size_t tool_calls_count) {
    if (!hooks || !hooks->has_enabled_hooks("message.post_receive")) return std::nullopt;
    core::JsonWriter w;
    w.begin_object();
    w.key("response_text");
    w.value(response_text);
    w.key("tool_calls_count");
    w.value(tool_calls_count);
    w.end_object();
    auto out = qapp::dispatch_filter(hooks, "message.post_receive", w.take());
    return post_receive_answer(out.payload);
}

void message_append_hook(const qapp::HookRegistryHandle& hooks, std::string_view session_id, std::string_view content) {
    if (!hooks || !hooks->has_enabled_hooks("session.message_append")) return;
    core::JsonWriter w;
    w.begin_object();
    w.key("session_id");
    w.value(session_id);
    w.key("role");
    // The role is fixed, so this function fits assistant messages only; any other message would be
    // reported with the wrong role.
    w.value("assistant");
    w.key("content");
    w.value(content);
    w.end_object();
    qapp::dispatch_action(hooks, "session.message_append", w.take());
}

PreExecuteDecision pre_execute_hook(const qapp::HookRegistryHandle& hooks, std::string_view tool_name,
                                    const nlohmann::json& input, std::string_view session_id) {
    // The default decision is not blocked and has no replacement, so the call goes on with its own
    // input.
    if (!hooks || !hooks->has_enabled_hooks("tool.pre_execute")) return {};
    core::JsonWriter w;
    w.begin_object();
    w.key("tool_name");
    w.value(tool_name);
    w.key("input");
    // Nested as JSON rather than written as a string, so the hook sees the input's members
    // directly.
    w.json_value(input);
    w.key("session_id");
    w.value(session_id);
    w.end_object();
    auto out = qapp::dispatch_filter(hooks, "tool.pre_execute", w.take());
    return pre_execute_answer(out.payload);
}

void post_execute_hook(const qapp::HookRegistryHandle& hooks, std::string_view tool_name, std::string_view result,
                       bool is_error, std::string_view session_id) {
    if (!hooks || !hooks->has_enabled_hooks("tool.post_execute")) return;
    core::JsonWriter w;
    w.begin_object();
    w.key("tool_name");
    w.value(tool_name);
    w.key("result");
    w.value(result);
    w.key("is_error");
    w.value(is_error);
    w.key("session_id");
    w.value(session_id);
    w.end_object();
    qapp::dispatch_action(hooks, "tool.post_execute", w.take());
}

std::vector<std::string> steering_hook_directives(const qapp::HookRegistryHandle& hooks, std::string_view session_id,
                                                  std::uint64_t iteration) {
    if (!hooks || !hooks->has_enabled_hooks("steering.generate")) return {};
    core::JsonWriter w;
    w.begin_object();
    w.key("session_id");
    w.value(session_id);
    w.key("iteration");
    w.value(iteration);
    w.end_object();
    auto out = qapp::dispatch_filter(hooks, "steering.generate", w.take());
    // An unreadable answer and an answer without directives both end as an empty list. One bad
    // entry costs the whole answer: three directives of which the second has priority 300 give
    // none.
    return read_steering_directives(out.payload).value_or(std::vector<std::string>{});
}

std::vector<std::string> steering_messages(const std::vector<std::string>& directives) {
    std::vector<std::string> out;
    out.reserve(directives.size());
    for (const auto& d : directives) out.push_back(wrap_system_reminder(d));
    return out;
}

}  // namespace orvo::agent
