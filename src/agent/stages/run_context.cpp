// The run's database context, loaded once at set-up: whose memories the run
// reads, the profiles, preferences and tacit memories with their prompt
// text, the memories recalled for the input (queued as a reminder after the
// conversation), and one access counted for every memory shown.
#include <chrono>
#include <utility>

#include "agent/context/db_context.h"
#include "agent/context/db_context_text.h"
#include "agent/context/memory_recall.h"
#include "agent/memory/embedding.h"
#include "agent/memory/memory_topics.h"
#include "agent/review/review_fork.h"
#include "agent/routing/injection_screen.h"
#include "agent/sessions/session_manager.h"
#include "agent/stages/run_context.h"
#include "agent/turn/turn_lookups.h"
#include "core/time.h"
#include "db/agent_queries.h"
#include "db/entity_config_queries.h"
#include "qapp/agent/agent_config.h"

namespace orvo::agent::stages {

memory::RunMemory run_memory(const RunCore& st, const RunContextState& context, const ProviderCallState& provider,
                             const RunInput& in) {
    memory::RunMemory m;
    m.session_id = in.session_id;
    m.owner_id = context.memory_owner_id;
    m.topics = context.memory_topics;
    m.providers = in.services.providers;
    m.run_provider = provider.run_provider;
    m.run_model = provider.run_provider_model;
    m.store = in.services.store;
    m.sessions = in.services.sessions;
    m.memory_writes_disabled = st.memory_writes_disabled;
    if (in.services.memory_embedder) m.embedder = in.services.memory_embedder->embedder();
    return m;
}

void load_run_context(RunCore& st, RunContextState& context, const RunInput& in) {
    if (!in.services.store) return;
    const db::Store& store = *in.services.store;
    const RunRequest& req = in.request;
    const std::string& agent_id = req.agent_id;

    const std::string user_id = memory_user_id(store, req.user_id);
    std::optional<std::string> key_context;
    if (auto key = in.services.sessions->session_key_for_id(in.session_id)) {
        key_context = context_id_from_session_key(*key);
    }
    std::optional<db::AgentRow> agent_row;
    if (!agent_id.empty()) {
        if (auto row = db::get_agent(store, agent_id); row && *row) agent_row = std::move(**row);
    }
    std::optional<qapp::agent::AgentConfig> agent_config;
    if (agent_row && !agent_row->frontmatter.empty()) {
        if (auto config = qapp::agent::parse_agent_config(agent_row->frontmatter)) agent_config = std::move(*config);
    }
    // The memory settings of the agent's stored definition: whether its
    // memories are kept per conversation context, and the topics it declares.
    const auto settings = agent_config ? agent_config->memory : qapp::agent::MemoryConfig{};
    const bool context_isolated = settings.context_isolated;
    std::optional<std::string> session_context;
    if (context_isolated && !agent_id.empty() && !key_context) {
        if (auto chat = in.services.sessions->store()->get_session_chat_id(in.session_id)) session_context = *chat;
    }
    const MemoryOwner owner = memory_owner_id(user_id, agent_id, context_isolated, key_context, session_context);
    if (owner.no_context) {
        log().warn("context_isolated: no context derivable \xE2\x80\x94 memory writes disabled for this run",
                   {{"session_id", in.session_id}, {"agent_id", agent_id}});
        st.memory_writes_disabled = true;
        context.memory_context_missing = true;
    }
    context.memory_owner_id = owner.owner_id;
    st.tool_memory_owner = owner.owner_id;
    const auto scopes = inherited_memory_scopes(user_id, agent_id, context_isolated,
                                                key_context.has_value() || session_context.has_value());

    // The search runs while the context loads.
    std::optional<core::JoinHandle<RecallTaskResult>> recall;
    if (!req.prompt.empty()) recall = spawn_memory_recall(in.services.memory_searcher, owner.owner_id, req.prompt);

    const auto load_started = Clock::now();
    DbContext ctx = load_db_context(store, owner.owner_id, agent_id, scopes);
    log().debug("[telemetry] db_context loaded", {{"ms", ms_since(load_started)}, {"session_id", in.session_id}});

    context.memory_topics = settings.topics;
    st.tool_memory_topics.clear();
    for (const auto& topic : settings.topics) st.tool_memory_topics.push_back(topic.slug);
    if (!agent_id.empty()) {
        // A failed read stages nothing, as no learning mode does.
        if (auto config = db::get_entity_config(store, "agent", agent_id); config && *config) {
            st.learned_writes_staged = review_staged_for((*config)->learning_mode).value_or(false);
        }
    }
    std::string agent_name(default_agent_name);
    if (agent_row && !agent_row->name.empty()) {
        agent_name = agent_row->name;
    } else if (ctx.agent_profile && !ctx.agent_profile->name.empty()) {
        agent_name = ctx.agent_profile->name;
    }
    std::string text = format_db_context(ctx, agent_name, core::now_unix());
    if (agent_row) text += configured_inputs_section(agent_row->input_values);
    // The prompt builder places this text in the system prompt.
    context.db_context_text = std::move(text);
    context.agent_row = std::move(agent_row);
    context.agent_config = std::move(agent_config);

    std::vector<std::int64_t> shown;
    for (const auto& m : ctx.tacit_memories) shown.push_back(m.row.id);
    if (recall) {
        const auto wait_started = Clock::now();
        auto hits = await_recall(std::move(*recall), store, owner.owner_id, req.prompt, recall_wait_budget);
        RecallSelection chosen = select_recalled_memories(hits, exclusion_ids(ctx));
        log().debug("[telemetry] hybrid memory recall",
                    {{"wait_ms", ms_since(wait_started)}, {"session_id", in.session_id}});
        if (!chosen.text.empty()) chosen.text = routing::screen_prompt_injection(chosen.text);
        if (!chosen.text.empty()) queue_reminder(st, recalled_memories_note(chosen.text));
        shown.insert(shown.end(), chosen.ids.begin(), chosen.ids.end());
    }
    (void)touch_memories(in.services.store, std::move(shown));
    context.db_context = std::move(ctx);
}

}  // namespace orvo::agent::stages
