#pragma once
// The tables the server's areas share through the application state: the
// prompts waiting for an answer, the goals, the messaging side's transports
// and prompts, the gateway's credit figures, what cloud messages leave
// between messages, the remembered personal Kinn and the live model
// catalogue. A start-up step that needs one early makes it here; the
// application-state step makes each one still missing, empty.
#include <memory>
#include <optional>
#include <string>

#include "core/rwlock.h"
#include "server/approval_table.h"
#include "server/locked.h"

namespace orvo::config {
struct ModelsConfig;
}
namespace orvo::agent {
struct PendingPlanApprovals;
class PendingApprovals;
}  // namespace orvo::agent
namespace orvo::agent::goals {
class GoalTracker;
}
namespace orvo::comm {
class CommPluginManager;
}

namespace orvo::server {

class ChannelProviderRegistry;  // channel transports other than the cloud's
class PendingRequests;          // approval and ask prompts posted to conversations
class GatewayUsageSnapshot;     // the model gateway's latest credit figures
struct InboundState;            // what cloud messages leave between messages

struct SharedTables {
    std::shared_ptr<agent::PendingApprovals> pending_approvals;  // shared with the runner
    std::shared_ptr<ApprovalTable> pending_answers;
    // Plans of plan-mode runs waiting for "plan_response" (shared with the runner).
    std::shared_ptr<agent::PendingPlanApprovals> plan_approvals;
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal_kinn_id;
    // The catalogue as models.yaml holds it after the latest change through
    // the model routes: routing and default-model changes replace it as soon
    // as they are saved, so the running system reads them without a restart.
    std::shared_ptr<Locked<std::shared_ptr<const config::ModelsConfig>>> live_catalog;
    // Every session's last real user prompt and the continuations sent
    // since (chat runs record the prompt).
    std::shared_ptr<agent::goals::GoalTracker> goals;
    // The transports of the cloud's messaging side: made empty at start-up;
    // nothing registers a transport yet, so replies to cloud and channel
    // conversations answer "no active plugin".
    std::shared_ptr<comm::CommPluginManager> comm_plugins;
    // The other channel transports (made empty; nothing registers one yet)
    // and the approval and ask prompt each session's conversation was last
    // sent, which the next message there from its requester answers.
    std::shared_ptr<ChannelProviderRegistry> channel_providers;
    std::shared_ptr<PendingRequests> comm_pending_approvals;
    std::shared_ptr<PendingRequests> comm_pending_asks;
    // The model gateway's credit figures as the latest run reported them.
    std::shared_ptr<GatewayUsageSnapshot> gateway_usage;
    // The channel buffers and guards, the questions waiting in cloud
    // conversations and who started each cloud session's run.
    std::shared_ptr<InboundState> inbound;
};

// The tables the steps before made, and each one they did not, empty.
SharedTables start_shared_tables(SharedTables made);

}  // namespace orvo::server
