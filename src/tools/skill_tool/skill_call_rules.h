#pragma once
// The `skill` tool's rules for the run loop: which skill changes need the
// user's approval, the documentation actions cached per skill, and the
// review counter a created or updated skill resets.
#include <memory>

#include "tools/call_rules.h"

namespace orvo::tools {

class SkillLoader;

class SkillCallRules final : public CallRules {
public:
    // Without a loader no call is taken for a change of a user skill.
    explicit SkillCallRules(std::shared_ptr<const SkillLoader> loader) : loader_(std::move(loader)) {}

    // "skill:{name}" for help, list and docs.
    std::optional<std::string> reference_key(const nlohmann::json& input) const override;
    // Skill changes that reach past the run: from an origin other than User
    // the changing actions, and from any run a change to a user skill (the
    // catalog of every agent). An agent's writes of its own learned skills
    // (the self-improvement review) are governed by the owner's learning
    // mode instead: written directly under "auto", waiting in the Inbox
    // under "staged". The capability gate follows.
    ApprovalRule approval(const ToolContext& ctx, const nlohmann::json& input) const override;
    // A skill created or updated.
    CallEffects after_result(const nlohmann::json& input, std::string_view content, bool is_error) const override;

private:
    std::shared_ptr<const SkillLoader> loader_;
};

}  // namespace orvo::tools
