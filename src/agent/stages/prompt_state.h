#pragma once
// What the run's system text reads besides the request (stages/prompt.cpp),
// and the run's steering bookkeeping. The database context, the compaction
// checkpoint and the background-result queue fill these once they are
// connected; empty means none. (The work tasks are read from the session's
// store for every request.)
#include <optional>
#include <string>

#include "agent/prompt/steering.h"
#include "agent/prompt/turn_sections.h"

namespace orvo::agent::stages {

struct PromptState {
    bool fixed_system_prompt = false;  // the run carries its own prompt
    std::string agent_name;            // empty: "Orvo"
    std::optional<std::string> memory_context;
    std::optional<std::string> user_timezone;
    // The agent's own texts: soul and rules as its record holds them, the
    // persona from its AGENT.md and the sections its definition declares
    // (workflows, skills, custom tools); absent or empty: none.
    std::optional<std::string> soul;
    std::optional<std::string> rules;
    std::optional<std::string> persona;
    std::string agent_sections;
    // The skills block of the plugins the agent depends on, and the
    // instructions of the run's forced skill (run_skills.cpp).
    std::string dependency_skills;
    std::optional<std::string> forced_skill;
    std::string checkpoint;
    std::string reference_docs;
    std::string background_results;
    // For the steering pass after each tool batch (prompt::run_steering); a
    // new run starts with no cooldowns.
    prompt::SteeringState steering;
};

}  // namespace orvo::agent::stages
