/*
 * Decides from a call's input alone whether the owner must approve it, and tells the run loop what
 * the call means for memory and compaction. The approval path resolves the resource with
 * agent_call_resource, tests the pair of resource and action, and fills the operation with its key
 * and the texts for each refusal. The rules hold no state, so one shared instance serves all
 * callers.
 */
#include "tools/agent_tool/agent_call_rules.h"

#include <nlohmann/json.hpp>

#include "tools/agent_tool/agent_resources.h"

namespace orvo::tools {
namespace {

constexpr std::string_view em_dash = "\xE2\x80\x94";

// A null member counts as absent, so {"new_name": null} does not make an update need approval.
bool given(const nlohmann::json& input, const char* key) {
    auto it = input.find(key);
    return it != input.end() && !it->is_null();
}

// The calls that change agents, their automations, the owner's memory or
// the cloud profile beyond this run.
bool changes_beyond_the_run(const std::string& resource, const std::string& action, const nlohmann::json& input) {
    // An update that only carries, say, agent_md or description returns false here; adding
    // new_name or one of the automation members makes it true. A new update member that reaches
    // beyond the run has to be added to this list, or it passes without a question.
    if (resource == "registry") {
        if (action == "create" || action == "delete" || action == "install") return true;
        if (action == "update")
            return given(input, "new_name") || given(input, "automations") || given(input, "add_automations") ||
                   given(input, "remove_automations") || given(input, "toggle_automation") ||
                   given(input, "update_automation");
        // A plain reload needs no approval, because apply_update defaults to false.
        if (action == "reload") return input.value("apply_update", false) == true;
        return false;
    }
    if (resource == "memory") return action == "clear";
    if (resource == "profile") return action == "update" || action == "open_billing";
    return false;
}

}  // namespace

// Each early return hands back the rule without an operation filled in. The resource is resolved
// as execute does when the input names none, so {"action": "install"} is judged as registry and
// gets the key "agent.registry.install".
ApprovalRule AgentCallRules::approval(const ToolContext&, const nlohmann::json& input) const {
    ApprovalRule rule;
    const auto action = input_text(input, "action");
    if (!action || !input.is_object()) return rule;
    const std::string resource = agent_call_resource(input);
    if (!changes_beyond_the_run(resource, *action, input)) return rule;
    const std::string named = "The agent action '" + resource + " " + *action + "'";
    OperationApproval a;
    // One answer "always" covers this resource and action from then on.
    a.operation = "agent." + resource + "." + *action;
    a.gate = "agent";
    a.policy_default = false;
    a.blocked = operation_blocked_text(named);
    a.nobody = named +
               " changes things beyond this run and needs the user's approval; no one is available to approve it in "
               "this run. It was not performed. Report this and stop.";
    a.declined = "The user declined to allow the agent action '" + resource + " " + *action +
                 "'. Tell the user it needs their approval and stop " + std::string(em_dash) +
                 " do not retry or work around it.";
    rule.operation = std::move(a);
    return rule;
}

CallEffects AgentCallRules::after_result(const nlohmann::json& input, std::string_view, bool) const {
    return {.memory_stored = input_text(input, "resource") == "memory" && input_text(input, "action") == "store"};
}

// The history of the tool this one replaced still names it.
std::vector<std::string_view> AgentCallRules::former_names() const { return {"bot"}; }

// Calls stored under any other name, the current "agent" included, get no marker from here. A
// "bot" call with action "recall" and 12 lines becomes "[bot:recall] 12 lines".
std::optional<std::string> AgentCallRules::compaction_marker(const StoredCall& call, std::string_view,
                                                             std::size_t line_count) const {
    if (call.name != "bot") return std::nullopt;
    return "[bot:" + call.action + "] " + std::to_string(line_count) + " lines";
}

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for its holders.
const CallRules& agent_call_rules() {
    static const AgentCallRules rules;
    return rules;
}

}  // namespace orvo::tools
