#pragma once
// The start of a chat run and its task: register the run, announce it, put
// it on its lane; when the lane runs it, call the agent and turn each run
// event into client events on the hub, then close the run.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/definitions/entity_config.h"
#include "ai/provider.h"
#include "core/cancellation.h"
#include "server/chat/reply_sink.h"
#include "tools/tool_context.h"

namespace orvo::agent {
struct ActiveAgents;
class ProviderList;
struct RunRequest;
class Runner;
class SessionManager;
}  // namespace orvo::agent
namespace orvo::agent::goals {
class GoalTracker;
}
namespace orvo::agent::concurrency {
class ConcurrencyController;
}
namespace orvo::tools {
class ToolRegistry;
}
namespace orvo::db {
class Store;
}
namespace orvo::comm {
class CommPluginManager;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

struct AppState;
class EventHub;
class RunRegistry;
class LaneQueue;
class LaneManager;
class RunHandle;
struct LaneTask;
class ChannelProviderRegistry;
class PendingRequests;
class GatewayUsageSnapshot;

// An automatic continuation, not a message of the user, when a prompt starts with it.
inline constexpr std::string_view AUTO_CONTINUE_PREFIX =
    "Continue \xE2\x80\x94 your previous response committed to more work that isn't done yet:";

// Where a run answers a cloud or channel conversation.
struct ReplyTarget {
    std::string provider;
    std::string topic;
    std::string conversation_id;
    std::uint8_t approval_prompts = 0;
    std::uint8_t handoff_depth = 0;
    // Who the run answers (the sender of the message it came from): only
    // they answer its prompts.
    std::string requester;
};

struct ChatRunRequest {
    std::string session_key;
    std::string prompt;
    std::string system;
    std::string user_id;
    std::string channel = "web";
    std::string agent_id;  // empty: the main bot
    std::string lane = "main";
    std::vector<ai::ImageContent> images;
    std::string display_name;  // empty: looked up
    std::optional<ReplyTarget> reply_target;
    std::optional<std::string> origin_agent_id;
    std::optional<std::string> context;
    std::optional<std::string> scope;
    // The folder the owner chose for the run (the interface's); its
    // workspace context file goes into the system prompt. A run that speaks
    // for others never takes it: it works in its conversation's work folder.
    std::filesystem::path working_folder;
    core::CancellationToken cancel;
    std::uint8_t flag = 0;
    tools::Origin origin = tools::Origin::User;
    // An outside run whose gated calls ask the owner instead of being
    // refused (its caller answers or cancels the request).
    bool can_ask_owner = false;
    // The agent's resolved configuration, when the caller resolved it; the
    // run's tool and approval step reads it.
    std::optional<agent::EffectiveEntityConfig> entity_config;
    // The queued row of the user's message (server/chat/chat_queue.h), when
    // the caller queued it: the run forgets it once the runner has stored
    // the message, or once the run ends before it got that far.
    std::optional<std::string> queued_message_id;
    // What the caller holds while the run is queued or running: let go once
    // the run has ended, or as the run is dropped without running.
    std::shared_ptr<void> held_until_end;
};

// What a run takes from its entity's configuration: permissions, resource
// grants, allowed paths, operation policy, model preference and personality
// snippet. Without a configuration the request is left as it is.
void apply_entity_run_overrides(agent::RunRequest& run, const std::optional<agent::EffectiveEntityConfig>& config);

// The agent run of a chat run request: its texts, channel, origin and token,
// its working folder (run_working_folder), its entity's overrides and the
// full-access switch.
agent::RunRequest agent_run_request(const ChatRunRequest& req, bool full_access);

// The folder a chat run works in: a channel's, the cloud's or an app's run
// (which speaks for others) its conversation's work folder, whatever the
// request named, else the folder the request names (empty: none).
std::filesystem::path run_working_folder(const ChatRunRequest& req);

// The full-access switch a chat run starts with: the settings row's, off
// when the row is missing or cannot be read (the failure is logged).
bool run_full_access(const db::Store& store);

// The request of a chat run with an agent (empty id: the primary agent) on
// `session_key`: its lane and its entity's configuration (the agent's, or the
// primary agent's), so that every entry point starts the run under the
// permissions, grants and personality the user gave that agent. Without a
// store the configuration is left unresolved.
ChatRunRequest agent_chat_request(const db::Store* store, std::string agent_id, std::string session_key,
                                  std::string channel);

// The one starter of chat runs: the HTTP routes, /ws, tools and mention
// delegation all start a run through it. It holds only what a run needs;
// an empty handle means that part is not built (no lane: the run is dropped).
struct RunStarter {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<agent::Runner> runner;
    std::shared_ptr<RunRegistry> run_registry;
    std::shared_ptr<agent::goals::GoalTracker> goals;
    std::shared_ptr<tools::ToolRegistry> tools;
    std::shared_ptr<agent::SessionManager> sessions;
    std::shared_ptr<LaneQueue> main_lane;
    // Every lane; without it every run goes on `main_lane`.
    std::shared_ptr<LaneManager> lanes;
    // What the check after a run judges with: the providers and the bound on
    // model calls (none: no permit is taken).
    std::shared_ptr<agent::ProviderList> providers;
    std::shared_ptr<agent::concurrency::ConcurrencyController> concurrency;
    // Where runs with a reply target answer: the cloud's transport, the
    // other channel transports, the approval and ask prompts they posted,
    // and the plugins that convert the decks they are sent.
    std::shared_ptr<comm::CommPluginManager> comm_plugins;
    std::shared_ptr<ChannelProviderRegistry> channel_providers;
    std::shared_ptr<PendingRequests> comm_pending_approvals;
    std::shared_ptr<PendingRequests> comm_pending_asks;
    std::shared_ptr<qapp::PluginStore> plugin_store;
    // Makes the sink a run with a reply target answers through (none: such
    // a run answers only its clients).
    ReplySinkMaker reply_sinks;
    // The model gateway's credit figures, kept up to date by the runs.
    std::shared_ptr<GatewayUsageSnapshot> gateway_usage;
    // The loaded agents, whose runs are shown under their names.
    std::shared_ptr<agent::ActiveAgents> active_agents;

    // Registers, announces ("chat_created") and queues the run; returns once it is queued.
    void start(ChatRunRequest request) const;
};

// The name a run is shown under: the request's, else the primary agent's
// profile name ("Orvo" without one); a named agent's is its loaded name,
// empty when it is not loaded.
std::string run_display_name(const RunStarter& state, const ChatRunRequest& req);

// The run entered in the run registry under its entity ("main" for the
// primary agent) and `display_name`; an empty handle without a registry.
RunHandle register_chat_run(const RunStarter& state, const ChatRunRequest& request, const std::string& display_name);

// The lane a run queues on: the lane the request names ("main" when it names
// none); a name no lane has falls back to "main" (logged). None when there
// is no lane at all.
std::shared_ptr<LaneQueue> run_lane(const RunStarter& state, const ChatRunRequest& request);

// Whether the starter has a lane to run chats on.
bool has_chat_lane(const RunStarter& state);

// A chat run's lane task without its work: its lane, the label "chat:" and
// the session key, its agent, one turn at a time per session, its token and
// the queue-wait warning.
LaneTask chat_lane_task(const ChatRunRequest& request, const std::string& lane);

}  // namespace orvo::server
