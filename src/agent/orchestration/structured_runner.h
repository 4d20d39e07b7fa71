#pragma once
// Structured sub-agents for tool code: the structured-output call on the
// first configured provider, offered the named registered tools, which run
// under the given session key with nobody to ask: a call that could change
// anything (not read-only) is refused, never run.
#include <memory>

#include "agent/run_request.h"
#include "tools/structured_runner.h"

namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::agent::orchestration {

class StructuredAgent final : public tools::StructuredRunner {
public:
    StructuredAgent(std::shared_ptr<ProviderList> providers, std::shared_ptr<tools::ToolRegistry> registry,
                    std::shared_ptr<concurrency::ConcurrencyController> permits)
        : providers_(std::move(providers)), registry_(std::move(registry)), permits_(std::move(permits)) {}

    std::expected<nlohmann::json, std::string> run_structured_agent(
        tools::StructuredAgentRequest request, std::shared_ptr<std::atomic<std::uint64_t>> activity) override;
    tools::ToolResult call_tool(const std::string& session_key, const std::string& name, nlohmann::json input) override;
    void close_session_tabs(const std::string& session_key) override;
    void relay_subagent_event(const std::shared_ptr<RunEventSender>& to, std::string_view kind,
                              const nlohmann::json& details, const nlohmann::json* payload) override;

private:
    std::shared_ptr<ProviderList> providers_;
    std::shared_ptr<tools::ToolRegistry> registry_;
    std::shared_ptr<concurrency::ConcurrencyController> permits_;
};

// A fresh context whose session key and session id are `session_key`.
tools::ToolContext new_session_tool_context(const std::string& session_key);

}  // namespace orvo::agent::orchestration
