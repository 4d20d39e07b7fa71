#pragma once
// The calls the tool phase and request assembly make into the plugin hooks,
// the steering pass, the screenshot describer and the tool-batch summary.
// Each function is one call site of the loop. Only the agent library
// includes this header.
#include "agent/stages/tool_pass.h"

namespace orvo::agent::stages {

// ---- request assembly (request.cpp) ----

// After the stored messages: one wrapped user message per
// "steering.generate" directive, in the answer's order (before the pending
// reminders).
void add_hook_directives(const RunCore& st, Iteration& it, const RunInput& in);
// Last step of the request: "message.pre_send" may replace the system text
// (the cache breakpoints stay as composed).
void apply_pre_send_hook(Iteration& it, const RunInput& in);

// ---- the tool pass (tool_pass.cpp, tool_results.cpp) ----

// "tool.pre_execute", once per call with an empty slot, in call order: a
// block fills the slot with its error; a new input replaces the call's
// input for every later gate and the execution.
void apply_pre_execute_hook(ToolPass& pass, const RunInput& in);
// "tool.post_execute", once per filled slot in slot order, with the result
// as the tool gave it.
void run_post_execute_hooks(const ToolPass& pass, const RunInput& in);

// Screenshots in results, when the provider the next request goes to cannot
// take images in tool results: described (or given the fixed text), their
// references dropped. False when the run was cancelled first; every
// screenshot left then has the fixed text instead of its image.
bool describe_batch_screenshots(const RunCore& st, const Iteration& it, ToolPass& pass, const RunInput& in);

// What a batch leaves for the steering pass and the batch summary: the
// last 403/429 status among its results and each result's opening.
struct BatchFacts {
    std::optional<std::uint16_t> blocked_status;
    std::vector<std::string> previews;  // slot order, one per filled slot
    std::vector<ai::ToolCall> calls;    // the same order
};
BatchFacts batch_facts(const ToolPass& pass);

// The steering pass after a batch: its message, if any, joins the pending
// reminders of the next request.
void steer_after_batch(RunCore& st, ToolPassState& tools, const BatchFacts& facts, const RunInput& in);
// "agent.turn" with this batch's call names.
void batch_turn_hook(const RunCore& st, const ToolPass& pass, const RunInput& in);
// The per-turn sections' reference documentation from the run's cached
// tool documentation, oldest first: "[key]" and its text per entry.
void refresh_reference_docs(RunCore& st, const ToolPassState& tools);
// The detached one-sentence summary of the batch (tracked for shutdown).
void summarize_batch(const RunCore& st, const Iteration& it, BatchFacts facts, const RunInput& in);

}  // namespace orvo::agent::stages
