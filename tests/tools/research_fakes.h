/*
 * Lets research code run without a model, a browser or a network by answering from two functions:
 * the script given at construction for sub-agent requests, and the replaceable `tools` for tool
 * calls. What comes in is recorded under one mutex before it is answered. The record vectors are
 * public and tests read them without the lock, so reading belongs after the run has returned.
 */
#pragma once
// A scripted structured runner for the research tests: each sub-agent run
// and each tool call is answered by a function of the request.
#include <nlohmann/json.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/structured_runner.h"

namespace orvo::tools::deep_research {

// Answers each request with a function of it; records the requests and the
// sessions whose tabs were closed.
class ScriptedRunner final : public StructuredRunner {
public:
    using Script = std::function<std::expected<nlohmann::json, std::string>(
        const StructuredAgentRequest&, std::atomic<std::uint64_t>&)>;
    explicit ScriptedRunner(Script s) : script_(std::move(s)) {}

    std::expected<nlohmann::json, std::string> run_structured_agent(
        StructuredAgentRequest request, std::shared_ptr<std::atomic<std::uint64_t>> activity) override {
        {
            std::lock_guard lock(mu_);
            requests.push_back(request);
        }
        // Called after the lock is released, so a script that blocks does not keep other threads
        // from recording. Scripts can therefore overlap and must guard what they share. `activity`
        // is dereferenced and must not be null.
        return script_(request, *activity);
    }
    using ToolScript = std::function<ToolResult(const std::string& session_key, const nlohmann::json& input)>;
    ToolScript tools;
    ToolResult call_tool(const std::string& key, const std::string& name, nlohmann::json input) override {
        {
            std::lock_guard lock(mu_);
            tool_calls.push_back({key, name, input});
        }
        return tools ? tools(key, input) : ToolResult{};
    }
    struct ToolCall {
        std::string session_key;
        std::string name;
        nlohmann::json input;
    };
    std::vector<ToolCall> tool_calls;
    void relay_subagent_event(const std::shared_ptr<agent::RunEventSender>&, std::string_view kind,
                              const nlohmann::json& details, const nlohmann::json* payload) override {
        std::lock_guard lock(mu_);
        // A null `payload` is stored as JSON null, so a reader can tell it apart with is_object().
        relayed.push_back({std::string(kind), details, payload ? *payload : nlohmann::json()});
    }
    struct Relayed {
        std::string kind;
        nlohmann::json details;
        nlohmann::json payload;
    };
    std::vector<Relayed> relayed;
    void close_session_tabs(const std::string& key) override {
        std::lock_guard lock(mu_);
        closed.push_back(key);
    }

    std::mutex mu_;
    std::vector<StructuredAgentRequest> requests;
    std::vector<std::string> closed;

private:
    Script script_;
};

}  // namespace orvo::tools::deep_research
