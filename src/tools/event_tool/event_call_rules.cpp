#include "tools/event_tool/event_call_rules.h"

#include <nlohmann/json.hpp>

namespace orvo::tools {
namespace {

// A create that schedules a shell command (the task type absent or anything
// but "agent").
bool creates_shell_task(const nlohmann::json& input) {
    if (input_text(input, "action") != "create") return false;
    auto type = input_text(input, "task_type");
    if (input.contains("task_type") && type == "agent") return false;
    return true;
}

}  // namespace

std::optional<std::string> EventCallRules::shell_command(const nlohmann::json& input) const {
    if (!input.is_object() || !creates_shell_task(input)) return std::nullopt;
    return input_text(input, "command");
}

ApprovalRule EventCallRules::approval(const ToolContext&, const nlohmann::json& input) const {
    ApprovalRule rule;
    if (!input.is_object()) return rule;
    // A run may be a shell task: the call does not say, so every run asks.
    const bool run = input_text(input, "action") == "run";
    if (!run && !creates_shell_task(input)) return rule;
    const std::string action = run ? "run" : "create";
    const std::string named = "The event action '" + action + "'";
    OperationApproval a;
    a.operation = "event." + action;
    a.gate = "event";
    a.policy_default = false;
    a.blocked = operation_blocked_text(named);
    a.nobody = named +
               " runs shell commands on this computer and needs the user's approval; no one is available to approve "
               "it in this run. It was not performed. Report this and stop.";
    a.declined = "The user declined to allow the event action '" + action +
                 "'. Tell the user it needs their approval and stop \xE2\x80\x94 do not retry or work around it.";
    rule.operation = std::move(a);
    return rule;
}

std::optional<ActivityPhrases> EventCallRules::fixed_phrases() const {
    return ActivityPhrases{"checking the schedule", "Checked the schedule"};
}

const CallRules& event_call_rules() {
    static const EventCallRules rules;
    return rules;
}

}  // namespace orvo::tools
