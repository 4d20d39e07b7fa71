#pragma once
// One model call whose answer has a prescribed shape: the model answers by
// calling the "StructuredOutput" tool, whose input schema is the shape; an
// answer that does not fit is sent back with what is wrong, a fixed number
// of times. Ordinary tools offered on the way run through the caller's
// executor. Nothing is stored; every request takes a model-call permit.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/concurrency/concurrency_controller.h"
#include "ai/provider.h"
#include "core/cancellation.h"
#include "core/json_value.h"

namespace orvo::agent::orchestration {

inline constexpr std::string_view structured_output_tool = "StructuredOutput";

struct StructuredCall {
    StructuredCall(std::string system, std::string prompt, const nlohmann::json& schema);

    std::string system;
    std::string prompt;
    std::string model;  // empty: the provider's own
    std::vector<ai::ToolDefinition> tools;
    core::JsonValue schema;
    std::shared_ptr<std::atomic<std::uint64_t>> activity;  // +1 per stream event and per tool run
    // Cancelled: no further model call starts, the one streaming ends, and
    // the call answers "cancelled".
    core::CancellationToken cancel;
    std::uint32_t max_retries = 2;
    std::uint32_t max_iterations = 8;
    std::uint32_t max_tokens = 4096;
};

struct ToolRunResult {
    std::string text;
    bool is_error = false;
};
using StructuredToolExecutor = std::function<ToolRunResult(const ai::ToolCall& call)>;

// The accepted value, or "provider error: ...", "model produced no
// StructuredOutput call", "schema validation failed: ...", "cancelled".
std::expected<nlohmann::json, std::string> run_structured_call(
    const ai::ProviderHandle& provider, StructuredCall call, const StructuredToolExecutor& execute,
    const std::shared_ptr<concurrency::ConcurrencyController>& permits);

}  // namespace orvo::agent::orchestration
