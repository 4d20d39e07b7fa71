#pragma once
// The texts an agent activity runs with: its instructions (rules, skills,
// tools, kind, parameters, task, steps, inputs, prior results, controls),
// the step-mode system prompt, and the narrowing of the offered tools to
// those the activity's own text names.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools {
class Tool;
}

namespace orvo::workflow {

struct Activity;

// Skill name to the skill's text; an entry without text adds nothing.
using SkillTexts = std::map<std::string, std::optional<std::string>>;

struct InstructionArgs {
    std::string prior_results;
    const nlohmann::json* inputs = nullptr;  // only an object is rendered
    const SkillTexts* skill_texts = nullptr;
    std::optional<std::string> emit_source;
    bool browser_guide = false;
    std::vector<std::string> tool_names;
    std::optional<std::string> extra;  // placed right after the execution rules
};

std::string activity_instructions(const Activity& activity, const InstructionArgs& args);

// The instructions without the steps list, then the step-mode section.
std::string build_step_system_prompt(const Activity& activity, const InstructionArgs& args);

// The tools whose "name(" occurs in the intent, the steps or the activity's
// skill texts, plus "message"; every tool when nothing else would be kept.
std::vector<std::shared_ptr<tools::Tool>> scope_activity_tools(const Activity& activity,
                                                               const std::vector<std::shared_ptr<tools::Tool>>& tools,
                                                               const SkillTexts* skill_texts);

}  // namespace orvo::workflow
