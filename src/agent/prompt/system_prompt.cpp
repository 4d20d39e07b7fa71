/*
 * Assembles a system prompt from optional sections and reports where its cacheable prefix ends.
 * build_system_prompt collects the sections in a fixed order, joins them with blank lines and then
 * fills the voice and name placeholders, so text that came in through a section is subject to
 * those two substitutions as well. cache_breakpoints has to run on the finished string, because
 * the substitutions shift offsets.
 */
#include "agent/prompt/system_prompt.h"

#include <array>

#include "agent/prompt/prompt_texts.h"

namespace orvo::agent::prompt {
namespace {

// Every occurrence of `from` replaced by `to`; replaced text is not searched
// again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search continues behind the match, so `from` must not be empty: an empty one would
        // match at pos again and never advance.
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

bool chat_channel(std::string_view channel) {
    static constexpr std::array<std::string_view, 5> names{"slack", "teams", "discord", "telegram", "mattermost"};
    for (auto n : names) {
        if (channel == n) return true;
    }
    return false;
}

}  // namespace

std::string build_system_prompt(const SystemPromptInputs& in) {
    std::vector<std::string> parts;
    parts.push_back(replace_all(base_text, "{help_site}", in.help_site));
    if (present(in.soul)) {
        // A space follows the last hex escape; a hex digit there would be read as part of the
        // escape.
        parts.push_back(
            "## Soul\n\nEmbody this personality and tone. This is who you ARE \xE2\x80\x94 your voice, values, and "
            "boundaries.\n\n" +
            *in.soul);
    }
    if (present(in.rules)) {
        parts.push_back("## Rules\n\nYou MUST follow these behavior constraints and guardrails.\n\n" + *in.rules);
    }
    if (present(in.persona)) parts.push_back("## Your Persona\n\n" + *in.persona);
    if (!in.model_id.empty()) {
        parts.push_back("You are powered by the model `" + in.model_id +
                        "`. Answer model questions from this identifier; upstream model lineage is not exposed to "
                        "you \xE2\x80\x94 do not speculate about it.");
    }
    if (!in.lean_prompt) {
        parts.emplace_back(guides_text);
        parts.emplace_back(inline_media_text);
    }
    // The marker goes in even when nothing follows it. A section that changes from run to run
    // belongs after this line, or it would alter the cached prefix.
    parts.emplace_back(cache_boundary_marker);
    if (present(in.memory_context)) parts.push_back(*in.memory_context);
    if (!in.skills_context.empty()) parts.push_back(in.skills_context);
    if (!in.agent_config.empty()) parts.push_back(in.agent_config);
    if (present(in.workspace_context)) parts.push_back("## Workspace Context\n\n" + *in.workspace_context);
    if (!in.lean_prompt) {
        if (!in.agent_catalog.empty()) parts.push_back(in.agent_catalog);
        if (!in.skills_catalog.empty()) parts.push_back(in.skills_catalog);
    }
    if (present(in.forced_skill)) parts.push_back(*in.forced_skill);
    if (!in.lean_prompt && !in.available_models.empty()) {
        parts.push_back("## Model Switching\n\nUsers can ask to switch models. Available models:\n" +
                        in.available_models +
                        "\n\nWhen a user asks to switch models, acknowledge the request and confirm the switch.");
    }

    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) joined += "\n\n";
        joined += parts[i];
    }
    const std::string voice =
        in.action_only_voice ? std::string(action_only_voice_text)
                             : replace_all(standard_voice_text, "{pacing}",
                                           chat_channel(in.channel) ? chat_channel_pacing_text : default_pacing_text);
    // The voice goes in first so that an {agent_name} inside it is filled too. The name goes in
    // last and is not searched again, so braces in it stay as they are.
    return replace_all(replace_all(joined, "{comm_style}", voice), "{agent_name}", in.agent_name);
}

std::vector<std::size_t> cache_breakpoints(std::string_view static_prompt) {
    const std::size_t at = static_prompt.find(cache_boundary_marker);
    if (at == std::string_view::npos) return {static_prompt.size()};
    // The first offset is where the marker starts, so that prefix leaves the marker out: three
    // bytes before it give {3, size}.
    return {at, static_prompt.size()};
}

bool action_only_voice_channel(std::string_view channel) {
    return channel.empty() || channel == "dm" || channel == "web" || channel == "cli" || channel == "voice";
}

}  // namespace orvo::agent::prompt
