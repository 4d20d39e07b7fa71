#include "tools/skill_tool/skill_call_rules.h"

#include <set>

#include <nlohmann/json.hpp>

#include "tools/skill_tool/skill_files.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

constexpr std::string_view em_dash = "\xE2\x80\x94";

}  // namespace

std::optional<std::string> SkillCallRules::reference_key(const nlohmann::json& input) const {
    if (!input_action_among(input, {"help", "list", "docs"})) return std::nullopt;
    return "skill:" + input_text(input, "name").value_or("unknown");
}

ApprovalRule SkillCallRules::approval(const ToolContext& ctx, const nlohmann::json& input) const {
    ApprovalRule rule;
    const auto action = input_text(input, "action");
    if (!action) return rule;
    static const std::set<std::string, std::less<>> changing = {"create", "update",  "delete",
                                                                 "unload", "install", "configure"};
    const auto agents = skill_call_agents(ctx);
    std::optional<bool> user_skill;  // looked up once, when first needed
    auto changes_user_skill = [&] {
        if (!user_skill) user_skill = loader_ && skill_call_changes_user_skill(*loader_, input, agents);
        return *user_skill;
    };
    // An agent's writes of its own learned skills in the self-improvement
    // review are governed by the owner's learning mode (written directly
    // under "auto"), and staged writes of any run wait for the owner in the
    // Inbox, so neither is asked for here.
    const bool owner_decides = ctx.self_review || ctx.stage_learned_writes;
    if (owner_decides && agents.writing && (action == "create" || action == "update" || action == "delete") &&
        !changes_user_skill()) {
        return rule;
    }
    const bool gated = (ctx.origin != Origin::User && changing.contains(*action)) || changes_user_skill();
    if (!gated) return rule;
    const std::string named = "The skill action '" + *action + "'";
    OperationApproval a;
    a.operation = "skill." + *action;
    a.gate = "skill";
    a.policy_default = false;
    a.blocked = operation_blocked_text(named);
    a.nobody = named +
               " changes skills beyond this run and needs the user's approval; no one is available to approve it in "
               "this run. It was not performed. Report this and stop.";
    a.declined = "The user declined to allow the skill action '" + *action +
                 "'. Tell the user it needs their approval and stop " + std::string(em_dash) +
                 " do not retry or work around it.";
    rule.operation = std::move(a);
    return rule;
}

CallEffects SkillCallRules::after_result(const nlohmann::json& input, std::string_view, bool is_error) const {
    const auto action = input_text(input, "action");
    return {.skills_changed = !is_error && (action == "create" || action == "update")};
}

}  // namespace orvo::tools
