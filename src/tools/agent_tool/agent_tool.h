#pragma once
// The `agent` tool: one tool through which a model manages itself, its
// tracked work and its sub-agents. Each call names a resource and an
// action; the call is handed to that resource's handler.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/agent_tool/agent_call_rules.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/agent_resources.h"
#include "tools/agent_tool/code_installer.h"
#include "tools/agent_tool/run_registry_access.h"
#include "tools/agent_tool/structured_runner_slot.h"
#include "tools/agent_tool/subagent_orchestrator.h"
#include "tools/tool.h"
#include "types/error.h"

namespace orvo::comm {
class CloudClient;
}
namespace orvo::db {
class Store;
}
namespace orvo::platform {
class Keyring;
}
namespace orvo::core {
class Logger;
}

namespace orvo::tools {

class AdvisorDeliberation;
class MemoryServices;

// The application's parts the tool reaches through functions.
struct AgentToolLinks {
    using EventSender = std::function<void(std::string type, nlohmann::json data)>;
    // A fresh conversation for the session (a new chat, its bookkeeping
    // cleared); the new chat's id, NotFound without such a session.
    using ConversationStarter = std::function<types::Result<std::string>(const std::string& session_id)>;

    std::optional<std::string> cloud_api_url;  // none: the built-in one
    EventSender events;                        // client events; may be empty
    ConversationStarter new_conversation;      // may be empty
    std::shared_ptr<const MemoryServices> memory;  // none: no fact is written
    std::shared_ptr<platform::Keyring> keyring;    // none: the system's
    // The marketplace install of one agent (its id, name and kind) over the
    // given cloud client, or the error's text; empty: no upgrade is made.
    using AgentUpgrader = std::function<std::expected<void, std::string>(
        const comm::CloudClient& client, const std::string& id, const std::string& name, const std::string& kind)>;
    AgentUpgrader upgrade_agent;
};

std::string agent_tool_description();
nlohmann::json build_agent_tool_schema();


// How long a question waits for the user, and how long a call that waits
// on another agent's work (a delegation, a sub-agent spawn) may take.
inline constexpr std::chrono::milliseconds kAskWait = std::chrono::minutes(10);
inline constexpr std::chrono::milliseconds kAgentWorkWait = std::chrono::hours(1);

// The call's own time-out: the ask wait for questions, the work wait for
// delegations and waiting spawns; absent for the rest.
std::optional<std::chrono::milliseconds> agent_call_timeout(const nlohmann::json& input);

// True for the calls that only read: task list/status, memory recall and
// search, session list/query/status/history, context summary, profile get,
// registry list/info/stats.
bool agent_input_is_read_only(const nlohmann::json& input);

class AgentTool final : public Tool {
public:
    AgentTool(std::shared_ptr<db::Store> store, std::shared_ptr<OrchestratorSlot> orchestrator,
              std::shared_ptr<AgentRegistrySlot> registry = nullptr,
              std::shared_ptr<const AdvisorDeliberation> advisors = nullptr,
              std::shared_ptr<CodeInstallerSlot> installer = nullptr, std::shared_ptr<RunRegistrySlot> runs = nullptr,
              std::shared_ptr<StructuredRunnerSlot> structured = nullptr)
        : store_(std::move(store)),
          orchestrator_(std::move(orchestrator)),
          registry_(std::move(registry)),
          advisors_(std::move(advisors)),
          installer_(std::move(installer)),
          runs_(std::move(runs)),
          structured_(std::move(structured)) {}

    std::string_view name() const override { return "agent"; }
    std::string description() const override { return agent_tool_description(); }
    nlohmann::json input_schema() const override;
    bool is_read_only(const nlohmann::json& input) const override { return agent_input_is_read_only(input); }
    const CallRules& call_rules() const override { return agent_call_rules(); }
    std::optional<std::string> call_resource(const nlohmann::json& input) const override {
        auto r = agent_call_resource(input);
        if (r.empty()) return std::nullopt;
        return r;
    }
    std::optional<std::chrono::milliseconds> timeout_for(const nlohmann::json& input) const override {
        return agent_call_timeout(input);
    }
    ToolResult execute(const ToolContext& ctx, nlohmann::json input) const override;

    const std::shared_ptr<db::Store>& store() const { return store_; }
    std::shared_ptr<SubagentOrchestrator> orchestrator() const {
        return orchestrator_ ? orchestrator_->get() : nullptr;
    }

    std::shared_ptr<AgentRegistry> registry() const { return registry_ ? registry_->get() : nullptr; }
    // The advisors' deliberation; none without a model provider.
    const std::shared_ptr<const AdvisorDeliberation>& advisors() const { return advisors_; }
    // None until the application has put its installer in the slot.
    std::shared_ptr<CodeInstaller> installer() const { return installer_ ? installer_->get() : nullptr; }
    // None until the server has put its run registry in the slot.
    std::shared_ptr<RunRegistryAccess> runs() const { return runs_ ? runs_->get() : nullptr; }
    // Short structured sub-agents (the research pipeline); empty until start-up sets it.
    std::shared_ptr<StructuredRunner> structured_runner() const { return structured_ ? structured_->get() : nullptr; }

    // What start-up links the tool to once the application has it; set
    // once before the tool is shared.
    void set_links(AgentToolLinks links) { links_ = std::move(links); }
    const std::optional<std::string>& cloud_api_url() const { return links_.cloud_api_url; }
    const AgentToolLinks::EventSender& events() const { return links_.events; }
    const AgentToolLinks::ConversationStarter& new_conversation() const { return links_.new_conversation; }
    const std::shared_ptr<const MemoryServices>& memory() const { return links_.memory; }
    const std::shared_ptr<platform::Keyring>& keyring() const { return links_.keyring; }
    const AgentToolLinks::AgentUpgrader& upgrade_agent() const { return links_.upgrade_agent; }

private:
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<OrchestratorSlot> orchestrator_;
    std::shared_ptr<AgentRegistrySlot> registry_;
    std::shared_ptr<const AdvisorDeliberation> advisors_;
    std::shared_ptr<CodeInstallerSlot> installer_;
    std::shared_ptr<RunRegistrySlot> runs_;
    AgentToolLinks links_;
    std::shared_ptr<StructuredRunnerSlot> structured_;
};

// The task resource: sub-agents and the session's tracked steps.
ToolResult handle_task_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);
// The registry resource: the agents the system knows.
ToolResult handle_registry_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);
ToolResult registry_create(AgentRegistry& registry, const nlohmann::json& input);
ToolResult registry_update(AgentRegistry& registry, const nlohmann::json& input);
ToolResult registry_repair(AgentRegistry& registry, const nlohmann::json& input);
ToolResult registry_reload(const AgentTool& tool, AgentRegistry& registry, const nlohmann::json& input);
ToolResult registry_setup(const db::Store* store, const nlohmann::json& input);
ToolResult registry_stats(const db::Store* store, const nlohmann::json& input);
ToolResult registry_delegate(const AgentTool& tool, AgentRegistry& registry, const nlohmann::json& input,
                             const ToolContext& ctx);
// A persona text as the model wrote it: every backslash-n a line break.
std::string agent_md_line_breaks(std::string text);
// Why a name cannot be an agent's folder name (none when it can): one path
// component of at most 255 bytes, valid UTF-8, no control character.
std::optional<std::string> agent_name_refusal(std::string_view name);
// One trigger's one-line text; `watch_detail` adds a watch's command or event.
std::string trigger_text(const qapp::agent::AgentTrigger& trigger, bool watch_detail);
// The advisors resource: the stored advisors and their deliberation.
ToolResult handle_advisors_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);
// The runs resource: the runs under way that the caller may see and stop.
ToolResult handle_runs_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);
// The memory resource: the durable facts of the run's memory owner.
ToolResult handle_memory_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);
// The profile resource: the assistant's identity as a cloud bot.
ToolResult handle_profile_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);
// The session resource: the stored conversations the caller may see.
ToolResult handle_session_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);
// The context resource: the calling session's conversation.
ToolResult handle_context_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);
// The log of the tool's resources.
const core::Logger& agent_tool_log();
// A text member of at least one byte; none otherwise.
std::optional<std::string> nonempty_input_text(const nlohmann::json& input, const char* key);
// The "limit" member when it is an integer that fits 64 signed bits (a
// negative one included), else `fallback`.
std::int64_t input_limit(const nlohmann::json& input, std::int64_t fallback);
// The agent id of an "agent:<id>:..." session key (empty after a bare
// "agent:"); none for any other key.
std::optional<std::string> session_agent_id(std::string_view session_key);
// The ask resource: a question to the user of a direct chat.
ToolResult handle_ask_resource(const nlohmann::json& input, const ToolContext& ctx);
// research, submit_findings and deep_research.
ToolResult handle_research_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);

}  // namespace orvo::tools
