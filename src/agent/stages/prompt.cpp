// The system text of a run: the static prompt built once at set-up (the
// prompt builder's text, or the run's own fixed prompt with its memory
// context), and on every iteration the static prompt, the tool sections and
// the per-turn sections, with the cache breakpoints of the static part.
#include <set>

#include "agent/definitions/agent_catalog.h"
#include "agent/definitions/agent_document.h"
#include "agent/definitions/agent_sections.h"
#include "agent/prompt/system_prompt.h"
#include "agent/prompt/tool_sections.h"
#include "agent/routing/injection_screen.h"
#include "agent/routing/run_texts.h"
#include "agent/routing/workspace_context.h"
#include "agent/sessions/session_manager.h"
#include "agent/stages/prompt.h"
#include "config/data_dir.h"
#include "core/json_write.h"
#include "core/time.h"
#include "tools/registry.h"
#include "tools/skills/loader.h"

namespace orvo::agent::stages {
namespace {

std::string agent_name_of(const RunCore& st) {
    return st.prompt.agent_name.empty() ? std::string("Orvo") : st.prompt.agent_name;
}

std::pair<std::string, std::string> split_reference(const std::string& reference) {
    const auto slash = reference.find('/');
    if (slash == std::string::npos) return {std::string(), reference};
    return {reference.substr(0, slash), reference.substr(slash + 1)};
}

std::optional<std::string> run_workspace_context(const RunRequest& req) {
    // A run that speaks for others reads the file of its own work folder
    // only: nothing above it, and nothing without one.
    if (tools::speaks_for_others(req.origin)) {
        if (req.working_folder.empty()) return std::nullopt;
        return routing::load_workspace_context_from(req.working_folder, req.working_folder);
    }
    return routing::load_workspace_context(req.working_folder);
}

}  // namespace

std::string static_system_prompt(const RunCore& st, const RunInput& in) {
    const RunRequest& req = in.request;
    if (!req.system_prompt_override.empty()) {
        return routing::with_memory_context(req.system_prompt_override, st.prompt.memory_context.value_or(""));
    }
    prompt::SystemPromptInputs p;
    p.agent_name = agent_name_of(st);
    p.model_id = split_reference(st.run_model).second;
    p.soul = st.prompt.soul;
    p.rules = st.prompt.rules;
    p.persona = st.prompt.persona;
    p.memory_context = st.prompt.memory_context;
    p.agent_config = st.prompt.agent_sections;
    p.available_models = in.model_list_text;
    p.channel = req.channel;
    p.lean_prompt = req.reduced_prompt;
    p.workspace_context = run_workspace_context(req);
    // Unattended runs on the local channels get the action-only voice;
    // external messaging channels always keep the standard one.
    p.action_only_voice = st.unattended && prompt::action_only_voice_channel(req.channel);
    if (in.services.skill_loader) p.skills_catalog = in.services.skill_loader->catalog_for(req.agent_id);
    p.skills_context = st.prompt.dependency_skills;
    p.forced_skill = st.prompt.forced_skill;
    if (in.services.store) p.agent_catalog = agent_catalog_text(*in.services.store);
    return prompt::build_system_prompt(p);
}

void build_run_system_prompt(RunCore& st, const RunInput& in) {
    std::string prompt = static_system_prompt(st, in);
    const auto& snippet = in.request.personality_snippet;
    if (snippet && !snippet->empty()) prompt = *snippet + "\n\n" + prompt;
    st.system_prompt = std::move(prompt);
}

void take_prompt_inputs_from_context(RunCore& st, const RunContextState& context) {
    if (!context.db_context_text.empty()) st.prompt.memory_context = context.db_context_text;
    if (context.agent_row) {
        const db::AgentRow& agent = *context.agent_row;
        st.prompt.agent_name = agent.name;
        // The agent's own texts are trusted context: screened for prompt
        // injection before they reach the prompt.
        const auto screened = [](const std::optional<std::string>& text) -> std::optional<std::string> {
            if (!text) return std::nullopt;
            return routing::screen_prompt_injection(*text);
        };
        st.prompt.soul = screened(agent.soul);
        st.prompt.rules = screened(agent.rules);
        st.prompt.persona = screened(agent_instructions(agent.agent_md));
        if (context.agent_config) st.prompt.agent_sections = agent_sections_text(prompt_definition(*context.agent_config));
    }
    if (!context.db_context) return;
    // The agent's own name first, else the agent profile's.
    if (st.prompt.agent_name.empty() && context.db_context->agent_profile && !context.db_context->agent_profile->name.empty()) {
        st.prompt.agent_name = context.db_context->agent_profile->name;
    }
    if (context.db_context->user_profile && context.db_context->user_profile->timezone &&
        !context.db_context->user_profile->timezone->empty()) {
        st.prompt.user_timezone = context.db_context->user_profile->timezone;
    } else if (context.db_context->user_preferences && !context.db_context->user_preferences->timezone.empty()) {
        st.prompt.user_timezone = context.db_context->user_preferences->timezone;
    }
}

void set_system_text(const RunCore& st, Iteration& it, const RunInput& in) {
    ai::ChatRequest& r = it.request;
    prompt::TurnPromptContext t;
    t.provider = st.selected_provider_id;
    t.model = st.selected_model;
    t.agent_name = agent_name_of(st);
    t.objective = st.active_task;
    // This iteration's compaction checkpoint (the session summary standing
    // for what the window cut), else the run's.
    t.checkpoint = it.compaction_checkpoint.empty() ? st.prompt.checkpoint : it.compaction_checkpoint;
    t.channel = in.request.channel;
    // The session's live task list, read again for every request; a list
    // that cannot be read shows no tasks.
    if (auto rows = in.services.sessions->store()->list_session_work_tasks(in.session_id)) {
        for (const auto& row : *rows) t.tasks.push_back({row.id, row.description.value_or(row.prompt), row.status});
    }
    t.background_results = st.prompt.background_results;
    if (st.prompt.user_timezone && !st.prompt.user_timezone->empty()) t.timezone = st.prompt.user_timezone;
    t.orvoai_connected = in.request.channel == "orvoai";
    t.reference_docs = st.prompt.reference_docs;
    prompt::TurnEnvironment env;
    env.now_unix = core::now_unix();
    env.host = prompt::machine_host_name();
    if (in.services.data_dir) {
        env.data_dir = *in.services.data_dir;
    } else if (auto dir = config::resolve_data_dir()) {
        env.data_dir = *dir;
    }
    const std::string turn = prompt::build_turn_prompt_sections(t, env);

    // The tool sections read the turn's offered tools, so this runs after
    // the tool offer.
    std::vector<std::string> names;
    std::set<std::string> active;
    std::size_t schema_chars = 0;
    for (const auto& tool : r.tools) {
        names.push_back(tool.name);
        active.insert(tool.name);
        schema_chars += tool.description.size() + core::dump_json(*tool.input_schema).size();
    }
    const std::string mcp = prompt::mcp_tools_prompt_section(names);
    const std::string on_demand =
        in.services.tool_registry
            ? prompt::on_demand_tools_prompt_section(in.services.tool_registry->deferred_summaries(active))
            : std::string();

    r.static_system = st.system_prompt;
    r.cache_breakpoints = prompt::cache_breakpoints(st.system_prompt);
    if (st.prompt.fixed_system_prompt) {
        // A run's own prompt gets no tool sections.
        r.system = st.system_prompt + turn;
    } else {
        r.system = st.system_prompt;
        r.system += "\n\n";
        r.system += mcp;
        if (!on_demand.empty()) {
            r.system += "\n\n";
            r.system += on_demand;
        }
        r.system += turn;
    }
    log().debug("prompt component sizes", {{"iteration", st.iteration},
                                           {"static_system_chars", st.system_prompt.size()},
                                           {"strap_chars", mcp.size()},
                                           {"deferred_listing_chars", on_demand.size()},
                                           {"dynamic_suffix_chars", turn.size()},
                                           {"full_system_chars", r.system.size()},
                                           {"tool_schema_chars", schema_chars},
                                           {"tool_count", r.tools.size()}});
}

}  // namespace orvo::agent::stages
