#pragma once
// The few services the handling of cloud messages reaches: the store, the
// client hub and the event bus it publishes on, the cloud transport it
// answers through, the run starter and registry, the sessions, the
// approval tables, the loaded agents and the bot's identity.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/rwlock.h"
#include "server/channels/channel_state.h"
#include "server/chat/chat_run.h"
#include "tools/events.h"

namespace orvo::agent {
class PendingApprovals;
}
namespace orvo::qapp {
class RevocationCache;
class SidecarToolRegistry;
}
namespace orvo::tools {
class InstallServicesSlot;
struct PendingAsks;
}

namespace orvo::server {

struct InboundState;
class PendingRequests;

struct InboundServices {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<tools::ToolEventSender> tool_events;
    std::shared_ptr<comm::CommPluginManager> comm;
    RunStarter runs;
    std::shared_ptr<RunRegistry> run_registry;
    std::shared_ptr<agent::SessionManager> sessions;
    std::shared_ptr<agent::PendingApprovals> pending_approvals;
    // The prompts runs posted to conversations, with who may answer each.
    std::shared_ptr<PendingRequests> comm_pending_approvals;
    std::shared_ptr<PendingRequests> comm_pending_asks;
    // The waiting questions of runs, which an answer in the conversation ends.
    std::shared_ptr<tools::PendingAsks> pending_asks;
    std::shared_ptr<agent::ActiveAgents> active_agents;
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal_kinn_id;
    std::shared_ptr<InboundState> inbound;
    // Install notices: the running sidecar tools and the cloud's revocation list.
    std::shared_ptr<qapp::SidecarToolRegistry> sidecar_tools;
    std::shared_ptr<qapp::RevocationCache> revocations;
    // The install services artifacts the cloud announces are installed with.
    std::shared_ptr<tools::InstallServicesSlot> installs;
    // Attachments: the local uploads folder, the cloud's API and the gateway.
    std::filesystem::path uploads_dir;
    std::string cloud_api_url;
    std::string ravik_url;
    // The bot id of the data directory, read at every call.
    std::function<std::optional<std::string>()> bot_id;
    std::function<ChannelClock::time_point()> now = [] { return ChannelClock::now(); };
    // How long /new and /clear wait for a stopped run to leave the registry.
    std::chrono::milliseconds settle_limit = std::chrono::seconds(5);
};

struct AttachmentServices;
// The attachment step over the same store, folder and addresses.
AttachmentServices inbound_attachment_services(const InboundServices& s);

}  // namespace orvo::server
