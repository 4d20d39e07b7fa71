#pragma once
// One short past-tense sentence about what a batch of tool calls did, asked
// of a model after the batch's results are in and shown to the clients as
// a ToolSummary run event ("tool_summary"). The run never waits for it.
//
//   start_tool_batch_summary(providers, batch, run_model, events);  // detached
//
// The batch text names every call with its input and result, each cut to
// 300 bytes, within 2,000 bytes in all. Results of the os keychain resource
// are withheld (their input too), and so are results and input texts that
// look like credentials (the memory guard's secret detector): secrets do not
// leave for a summary. The task is tracked for shutdown.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/run_events.h"
#include "ai/provider.h"

namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::agent {

inline constexpr std::chrono::milliseconds tool_summary_time_limit{60'000};
inline constexpr std::string_view tool_summary_instruction =
    "Generate a single concise sentence (past tense, max 80 chars) describing what these tool operations "
    "accomplished. Example: 'Read auth config and fixed token validation'. Do not include technical details.";

struct ToolBatch {
    std::vector<ai::ToolCall> calls;   // in the order they ran
    std::vector<std::string> results;  // the result text of each call, same order
    std::string intent;                // what the assistant wrote before the calls; may be empty
    // Per call, same order: its tool says its input and result may hold a
    // secret. A call past the end holds none.
    std::vector<bool> secret;
};

// The batch with each call's secrecy asked of its tool (a former name
// reaches the tool too); none without a registry.
ToolBatch make_tool_batch(std::vector<ai::ToolCall> calls, std::vector<std::string> results, std::string intent,
                          const tools::ToolRegistry* registry);

// "Intent: …\n" (when there is one), then "- name | in: … | out: …\n" per
// call, at most 2,000 bytes; a secret call's input and result "(withheld)".
std::string tool_batch_text(const ToolBatch& batch);

// One user message, no tools, 100 output tokens, temperature 0.
ai::ChatRequest tool_summary_request(std::string text, std::string model);

// The trimmed sentence; none for an empty batch, no provider, a failed
// call, an error item (even after text), an empty answer or the limit.
// `aux` is the models.yaml side-call route; `run_model` the run's
// "provider/model" reference; `cheap_model` the catalogue's cheap choice.
std::optional<std::string> summarize_tool_batch(const std::vector<ai::ProviderHandle>& providers,
                                                const ToolBatch& batch, std::string_view aux,
                                                std::string_view run_model,
                                                std::chrono::milliseconds limit = tool_summary_time_limit,
                                                std::string_view cheap_model = {});

// Runs summarize_tool_batch on a task of its own (the aux route read from
// models.yaml) and sends its sentence as one ToolSummary event; a closed
// channel drops it.
void start_tool_batch_summary(std::vector<ai::ProviderHandle> providers, ToolBatch batch, std::string run_model,
                              RunEventSenderHandle events, std::string cheap_model = {});

}  // namespace orvo::agent
