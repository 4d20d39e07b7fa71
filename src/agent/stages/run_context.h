#pragma once
// The database context of the run (run_context.cpp, set-up, once per run):
// whose memories the run reads, the loaded context and its prompt text
// (with the configured inputs), for the system prompt.
#include <optional>
#include <string>
#include <vector>

#include "agent/context/db_context.h"
#include "agent/memory/memory_facts.h"
#include "agent/memory/run_memory.h"
#include "agent/stages/provider_call_state.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"
#include "db/agent_queries.h"
#include "qapp/agent/agent_records.h"

namespace orvo::agent::stages {

struct RunContextState {
    std::string memory_owner_id;
    // The owner id was derived without a context (an isolated agent's run
    // outside any): no transcript indexing.
    bool memory_context_missing = false;
    // The agent's declared memory topics (its definition's memory settings).
    std::vector<memory::MemoryTopic> memory_topics;
    std::optional<DbContext> db_context;
    std::string db_context_text;
    // The run's agent as stored (its agents row), read once at set-up;
    // absent without an agent id, a store or a row.
    std::optional<db::AgentRow> agent_row;
    // Its stored definition as parse_agent_config reads it, once per run;
    // absent without a row, for an empty text or one the reader refuses.
    std::optional<qapp::agent::AgentConfig> agent_config;
};

// Set-up: the database context, the recalled memories as a pending
// reminder, and the access counts of the memories shown.
void load_run_context(RunCore& st, RunContextState& context, const RunInput& in);
// What the run's memory steps (the flush, the extraction at run end) work
// for: its session, memory owner and topics, providers and embedder.
memory::RunMemory run_memory(const RunCore& st, const RunContextState& context, const ProviderCallState& provider,
                             const RunInput& in);

}  // namespace orvo::agent::stages
