#include "tools/plugin_call_rules.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace orvo::tools {
namespace {

constexpr std::string_view em_dash = "\xE2\x80\x94";

}  // namespace

std::optional<std::string> PluginCallRules::reference_key(const nlohmann::json& input) const {
    auto action = input_action_among(input, {"help", "schema", "services"});
    if (!action) return std::nullopt;
    auto name = input_text(input, "resource");
    if (!name || name->empty()) name = input_text(input, "name");
    return "plugin:" + name.value_or("unknown") + ":" + *action;
}

ApprovalRule PluginCallRules::approval(const ToolContext&, const nlohmann::json& input) const {
    ApprovalRule rule;
    rule.capability = false;
    auto operation = input_text(input, "operation");
    if (!operation || operation->empty()) return rule;
    const std::string named = "The operation '" + *operation + "'";
    OperationApproval a;
    a.operation = *operation;
    a.gate = "operation";
    a.blocked = operation_blocked_text(named);
    if (core::trim_unicode(input_text(input, "display").value_or("")).empty()) {
        a.no_display = named +
                       " needs the owner's approval, and the approval prompt requires a `display` sentence. Retry the "
                       "SAME call adding display: one plain-language sentence a non-technical person understands " +
                       std::string(em_dash) +
                       " real names and formatted amounts (e.g. \"Pay Acme Supplies $2,500.00 for bill #1042\"), never "
                       "raw ids or cents.";
    }
    a.unattended = named + " needs your approval and this is an unattended run. It was not performed.";
    a.nobody = named + " needs approval and no one is available to approve it in this run. Report this and stop.";
    a.declined = "The user declined to approve the operation '" + *operation +
                 "'. Tell the user it needs their approval and stop " + std::string(em_dash) +
                 " do not retry or work around it.";
    rule.operation = std::move(a);
    return rule;
}

const CallRules& plugin_call_rules() {
    static const PluginCallRules rules;
    return rules;
}

}  // namespace orvo::tools
