/*
 * Completes the set of shared tables at start-up: tables made by earlier steps are kept and each
 * missing one is created.
 */
#include "server/shared_tables.h"

#include "agent/approvals/approval_wait.h"
#include "agent/approvals/plan_approval.h"
#include "agent/goals/goal_tracker.h"
#include "comm/comm_plugin_manager.h"
#include "server/channels/comm_reply.h"
#include "server/chat/gateway_usage.h"
#include "server/chat/pending_prompts.h"
#include "server/inbound/inbound_state.h"

namespace orvo::server {

namespace {

// A table already there keeps its identity, so whoever holds the pointer goes on sharing the same
// object. `T` must be complete here and constructible without arguments.
template <class T>
void make_if_missing(std::shared_ptr<T>& table) {
    if (!table) table = std::make_shared<T>();
}

}  // namespace

SharedTables start_shared_tables(SharedTables made) {
    make_if_missing(made.live_catalog);
    // This table comes from its own factory function instead of the helper.
    if (!made.pending_approvals) made.pending_approvals = agent::PendingApprovals::create();
    make_if_missing(made.pending_answers);
    make_if_missing(made.plan_approvals);
    make_if_missing(made.goals);
    make_if_missing(made.comm_plugins);
    make_if_missing(made.channel_providers);
    make_if_missing(made.comm_pending_approvals);
    make_if_missing(made.comm_pending_asks);
    make_if_missing(made.gateway_usage);
    make_if_missing(made.inbound);
    make_if_missing(made.personal_kinn_id);
    return made;
}

}  // namespace orvo::server
