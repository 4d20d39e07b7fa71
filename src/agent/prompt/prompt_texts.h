#pragma once
// The constant texts the static system prompt is built from.
#include <string_view>

namespace orvo::agent::prompt {

// Who the agent is, the system rules, acting with care and on intent, the
// tool pattern and the conversation; holds "{agent_name}", "{comm_style}"
// and "{help_site}".
extern const std::string_view base_text;
// "## Voice" and "## How You Work" with the slot "{pacing}".
extern const std::string_view standard_voice_text;
// The same for unattended runs: no acknowledge/report shape, no pacing.
extern const std::string_view action_only_voice_text;
extern const std::string_view default_pacing_text;
// For "slack", "teams", "discord", "telegram" and "mattermost".
extern const std::string_view chat_channel_pacing_text;
// "## Web & Research", "## Memory", "## Shared Computer", "## Verification".
extern const std::string_view guides_text;
extern const std::string_view inline_media_text;
// The 82 bytes between the cached head of the prompt and the part that
// changes from run to run.
extern const std::string_view cache_boundary_marker;

}  // namespace orvo::agent::prompt
