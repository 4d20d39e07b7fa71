#pragma once
// The static system prompt of one run: the base text with the agent's voice,
// its soul, rules and persona, the model line and the guides, then the cache
// boundary marker and the run's context texts after it. Everything before
// the marker depends only on the agent, the model, the channel and the two
// flags, so the provider's prompt cache keeps hitting from run to run.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent::prompt {

// The help site the base text's last line names unless the run sets another.
inline constexpr std::string_view default_help_site = "https://orvoai.invalid";

struct SystemPromptInputs {
    std::string agent_name;
    std::optional<std::string> soul;
    std::optional<std::string> rules;
    std::optional<std::string> persona;
    std::string model_id;  // empty: no model line
    std::optional<std::string> memory_context;
    std::string skills_context;
    std::string agent_config;
    std::optional<std::string> workspace_context;
    std::string agent_catalog;
    std::string skills_catalog;
    std::optional<std::string> forced_skill;
    std::string available_models;
    std::string channel;  // chooses the pacing text
    bool lean_prompt = false;
    bool action_only_voice = false;
    std::string help_site = std::string(default_help_site);
};

// Pure: no error result, reads nothing else.
std::string build_system_prompt(const SystemPromptInputs& in);

// The provider's cache breakpoints of a static prompt: the offset where the
// marker first begins and the prompt's length; only the length when the
// marker is missing.
std::vector<std::size_t> cache_breakpoints(std::string_view static_prompt);

// True for the channels whose runs may use the action-only voice: "", "dm",
// "web", "cli" and "voice".
bool action_only_voice_channel(std::string_view channel);

}  // namespace orvo::agent::prompt
