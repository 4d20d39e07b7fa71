#pragma once
// The context of the run that makes a tool call: who asks (its origin), for
// which session and entity, under which permissions, and the run's shared
// handles that individual tools read. Every member has an empty default;
// tools read only what they need.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "tools/operations.h"

// Handles whose types belong to the agent run loop; it defines them.
namespace orvo::agent {
struct RunEventSender;        // sending end of the run's event channel
struct PendingPlanApprovals;  // the runner's table of plan approvals waiting
struct RunProgress;           // a parent run's progress cells
struct ToolContextExtra;      // the run request's extra record for tools
}  // namespace orvo::agent

namespace orvo::tools {

struct PendingAsks;  // tools/ask_user.h

// Puts an ask event (request id, prompt, widgets) on the run's event
// stream; false when the stream is closed and the event was dropped.
using AskAnnouncer = std::function<bool(const std::string& request_id, const std::string& prompt, nlohmann::json widgets)>;

// Where a run comes from; the display form is the variant name.
enum class Origin : std::uint8_t { User = 0, Comm = 1, App = 2, Skill = 3, System = 4, Mcp = 5, Workflow = 6 };

std::string_view origin_name(Origin origin);

// Whether a run of this origin speaks for people other than the owner: a
// channel's or the cloud's sender (Comm), an installed app (App).
bool speaks_for_others(Origin origin);

// The channel conversation a run serves (a message that came through a
// channel plugin).
struct ChannelContext {
    std::string kind;
    std::string channel_id;
    std::optional<std::string> thread_ts;
};

// A set of names shared by every call made with one context (and its copies).
struct SharedNameSet {
    std::mutex mu;
    std::set<std::string> names;
};

struct ToolContext {
    // Who and what.
    Origin origin = Origin::User;
    // "agent:" and the agent id, then further segments; a workflow run's is
    // workflow_origin_text(agent, workflow).
    std::string session_key;
    // The session id (a workflow run's run id; the voice key for voice).
    std::string session_id;
    // The entity the run belongs to (a workflow run's workflow id).
    std::string entity_id;
    std::optional<std::string> agent_id;
    std::string chat_id;
    std::string user_id;  // the memory user
    // The owner id of the run's memories (the user id, or an agent's or a
    // conversation context's scope under it); empty: the user id.
    std::string memory_owner_id;
    std::vector<std::string> memory_topics;
    bool missing_context = false;  // memory writes are off for this run
    std::string model;
    std::optional<ChannelContext> channel_context;
    std::uint8_t handoff_depth = 0;

    // Copied from the run request unchanged.
    std::vector<std::string> tool_context_list;
    std::shared_ptr<const agent::ToolContextExtra> tool_context_extra;
    bool tool_context_flag = false;

    // Permissions; the execution path reads these.
    std::vector<std::string> allowed_paths;  // empty: no restriction
    // Category switches (false = switched off); absent or empty: no check.
    std::optional<std::map<std::string, bool>> permissions;
    // Categories granted to this batch although switched off.
    std::set<std::string> granted_capabilities;
    // "screen"/"browser" -> grant text; "deny" refuses.
    std::optional<std::map<std::string, std::string>> resource_grants;
    std::optional<OperationPolicy> operation_policies;
    // The folder the run works in (its workspace context file's), handed
    // on to the sub-agents it starts; empty: none.
    std::string working_folder;

    // Run state that tools may use.
    core::CancellationToken cancel;
    std::shared_ptr<agent::RunEventSender> event_tx;      // absent: no run events
    AskAnnouncer ask_announcer;                           // absent: no run events to ask on
    std::shared_ptr<PendingAsks> pending_asks;            // absent: nobody to ask
    std::shared_ptr<agent::PendingPlanApprovals> plan_approvals;
    std::shared_ptr<agent::RunProgress> progress;
    std::string progress_text;
    bool unattended = false;  // automated, workflow and channel runs

    // Review and skill members.
    std::optional<std::set<std::string>> allowed_tools;  // absent: every tool
    std::shared_ptr<SharedNameSet> loaded_skills = std::make_shared<SharedNameSet>();
    bool stage_learned_writes = false;
    bool self_review = false;  // the agent's self-improvement review
};

// A default context (origin User).
ToolContext new_tool_context();
ToolContext tool_context_for_origin(Origin origin);

// "agent:{agent}:workflow:{workflow}"; empty when the agent id is empty.
std::string workflow_origin_text(std::string_view agent_id, std::string_view workflow_id);

}  // namespace orvo::tools
