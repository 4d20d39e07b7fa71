#pragma once
// The application state record: the one value through which every HTTP and
// WebSocket handler, and every background task that needs the server as a
// whole, reaches the server's services.
//
// It holds the configuration by value and, after it, shared handles in a
// fixed order. Copying the record copies the configuration and takes one
// more reference on each handle, so every copy reaches the same services,
// maps and locks; the record itself is never changed after run_server has
// assembled it, and all change happens inside what the handles point to.
//
// Reading a member takes no lock; the code that uses a member locks the
// object behind it. Members whose kind is "Locked" use a plain mutex that is
// held only for short sections; RwLock members may be held across blocking
// work (see core/rwlock.h).
//
// A handle whose service has not been built (its subsystem is not part of
// this build yet) is empty; code that reads such a member checks it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "config/cli_tools.h"
#include "config/config.h"
#include "config/models.h"
#include "core/channel.h"
#include "core/oneshot.h"
#include "core/rwlock.h"

// Services that their own subsystems define; the record only holds handles.
namespace orvo::db {
class Store;
}
namespace orvo::tools {
class ToolRegistry;
class SkillLoader;
}  // namespace orvo::tools
namespace orvo::agent {
class Runner;
class LaneManager;
class ProviderList;
class CallContext;
class AgentWorkerRegistry;
struct ActiveAgents;
}  // namespace orvo::agent
namespace orvo::mcp {
class McpBridge;
}
namespace orvo::qapp {
class SidecarToolRegistry;
class PluginStore;
class AgentRegistry;
class HookRegistry;
}  // namespace orvo::qapp
namespace orvo::browser {
class ExtensionBridgeState;
}
namespace orvo::comm {
class CommPluginManager;
}
namespace orvo::workflow {
struct WorkflowEvent;
class EventSubscriptions;
}  // namespace orvo::workflow

namespace orvo::server {

class EventHub;         // the client event hub (sending side of the HubEvent broadcast)
class WorkflowManager;  // the workflow manager
class A2uiManager;      // agent-to-UI surfaces
class RunRegistry;      // registered runs with their progress records
class LaneQueue;        // one lane queue of agent work with its pump
class StaleRunExpiry;   // the server-wide stale-run expiry task
struct RunningApp;      // one running app sidecar

// Maps whose keys and values their users settle (the interface socket, chat
// and channel dispatch, the scheduler, the agent workers); each is created
// empty by the subsystem that defines it.
struct TimedMap;
struct SocketMap1;
struct SocketMap2;
struct SocketMap3;
struct SocketSyncMap;
struct ChatMap3;
struct SharedChannels;
struct PresenceTable;
struct RunMap2;
struct PlanText;

// A value behind a plain mutex, for short sections only.
template <typename T>
struct Locked {
    mutable std::mutex mu;
    T value{};
};

// Its own copy of the configuration together with the store handle.
struct ConfigStore {
    config::Config config;
    std::shared_ptr<db::Store> store;
};

// A verified downloaded release, waiting to be applied.
struct PendingUpdate {
    std::string path;
    std::string version;
};

// The model-gateway usage last reported for this installation.
struct UsageSnapshot {
    std::string plan;
    std::string used;
    std::string limit;
    std::string reset_at;
};

using ApprovalTable = Locked<std::map<std::string, core::OneshotSender<std::string>>>;
using TextMap = Locked<std::map<std::string, std::string>>;
using AppSidecars = core::RwLock<std::map<std::string, std::shared_ptr<RunningApp>>>;
// A cached marketplace answer: when it was fetched (Unix seconds) and the JSON text.
using MarketplaceCache = Locked<std::map<std::string, std::pair<std::int64_t, std::string>>>;

struct AppState {
    config::Config config;                                        // 1
    std::shared_ptr<db::Store> store;                             // 2
    std::shared_ptr<const ConfigStore> config_store;              // 3
    std::shared_ptr<EventHub> hub;                                // 4
    std::shared_ptr<agent::Runner> runner;                        // 5
    std::shared_ptr<tools::ToolRegistry> tools;                   // 6
    std::shared_ptr<mcp::McpBridge> mcp;                          // 7
    std::shared_ptr<qapp::SidecarToolRegistry> sidecar_tools;     // 8
    std::shared_ptr<WorkflowManager> workflows;                   // 9
    std::shared_ptr<const config::ModelsConfig> model_catalog;    // 10
    std::shared_ptr<const config::DetectedCliTools> cli_tools;    // 11
    std::shared_ptr<agent::LaneManager> lane_manager;             // 12
    std::shared_ptr<TimedMap> timed_map;                          // 13
    std::shared_ptr<browser::ExtensionBridgeState> extension_bridge;  // 14
    std::shared_ptr<comm::CommPluginManager> comm;                // 15
    std::shared_ptr<ApprovalTable> pending_approvals;             // 16
    std::shared_ptr<ApprovalTable> pending_answers;               // 17
    std::shared_ptr<TextMap> chat_map_1;                          // 18
    std::shared_ptr<TextMap> chat_map_2;                          // 19
    std::shared_ptr<SocketMap1> socket_map_1;                     // 20
    std::shared_ptr<Locked<std::optional<PendingUpdate>>> pending_update;  // 21
    std::shared_ptr<qapp::HookRegistry> hook_registry;            // 22
    std::shared_ptr<agent::CallContext> call_context;             // 23
    // Held through a handle so that every copy keeps the workflow-event
    // channel open; it closes when the last copy is gone.
    std::shared_ptr<const core::Sender<workflow::WorkflowEvent>> event_tx;  // 24
    std::shared_ptr<workflow::EventSubscriptions> event_subscriptions;  // 25
    std::shared_ptr<PlanText> plan_text;                          // 26
    std::shared_ptr<tools::SkillLoader> skills;                   // 27
    std::shared_ptr<agent::ActiveAgents> active_agents;           // 28
    std::shared_ptr<agent::AgentWorkerRegistry> agent_workers;    // 29
    std::shared_ptr<core::RwLock<std::optional<UsageSnapshot>>> usage_slot;  // 30
    std::shared_ptr<qapp::PluginStore> plugins;                   // 31
    std::shared_ptr<qapp::AgentRegistry> agent_registry;          // 32
    std::shared_ptr<PresenceTable> presence;                      // 33
    std::shared_ptr<RunMap2> run_map_2;                           // 34
    std::shared_ptr<SocketSyncMap> socket_sync_map_1;             // 35
    std::shared_ptr<RunRegistry> run_registry;                    // 36
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal_kinn_id;  // 37
    std::shared_ptr<ChatMap3> chat_map_3;                         // 38
    std::shared_ptr<SharedChannels> shared_channels;              // 39
    std::shared_ptr<A2uiManager> a2ui_surfaces;                   // 40
    std::shared_ptr<AppSidecars> app_sidecars;                    // 41
    std::shared_ptr<SocketMap2> socket_map_2;                     // 42
    std::shared_ptr<SocketMap3> socket_map_3;                     // 43
    std::shared_ptr<MarketplaceCache> marketplace_cache;          // 44

    // Chat runs, until the lane manager and the provider set-up exist: the
    // "main" lane that chat runs wait on, the providers the runner was built
    // with (empty in the program for now), and the stale-run expiry task.
    std::shared_ptr<LaneQueue> main_lane;                         // 45
    std::shared_ptr<agent::ProviderList> providers;               // 46
    std::shared_ptr<StaleRunExpiry> stale_runs;                   // 47

    // Provider set-up.

    // Model catalogue and routing.
    // The catalogue as models.yaml holds it after the latest change through
    // the model routes: routing and default-model changes replace it as soon
    // as they are saved, so the running system reads them without a restart.
    std::shared_ptr<Locked<std::shared_ptr<const config::ModelsConfig>>> live_catalog;

    // Lanes.
    // Every lane of agent work with its pump; `main_lane` is its "main" lane.
    std::shared_ptr<class LaneManager> lanes;
};

// A copy for a handler or a task (the same as copying the record).
inline AppState clone_app_state(const AppState& state) { return state; }

}  // namespace orvo::server
