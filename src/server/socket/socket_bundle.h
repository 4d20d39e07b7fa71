#pragma once
// What the interface's socket sessions (/ws) read: the hub they feed from,
// the runs their control frames stop or look at, the tables their answer
// frames resolve, the sessions and chats their session frames change, and
// the entry points of the chat area that start and rewrite runs.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/approval_table.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
struct PendingPlanApprovals;
class PendingApprovals;
class SessionManager;
}  // namespace orvo::agent

namespace orvo::server {

class EventHub;
class RunRegistry;
struct PresenceTable;

struct SocketBundle {
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<RunRegistry> run_registry;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::SessionManager> sessions;
    std::shared_ptr<agent::PendingApprovals> pending_approvals;
    std::shared_ptr<ApprovalTable> pending_answers;
    std::shared_ptr<agent::PendingPlanApprovals> plan_approvals;
    std::shared_ptr<PresenceTable> presence;
    // A "chat" frame from the interface, a "rewrite" frame, and the
    // compaction of a session (by key) the "session_compact" frame asks for.
    std::function<void(const nlohmann::json& frame)> chat;
    std::function<void(const nlohmann::json& frame)> rewrite;
    std::function<void(std::string session_key)> compact;
    // The surface frames: each starts its own task and returns at once.
    // `a2ui_action` takes (agent id, surface id, action name, component id,
    // context).
    std::function<void(std::string surface_id)> a2ui_close;
    std::function<void(std::string agent_id, std::string surface_id, std::string name, std::string component,
                       nlohmann::json context)>
        a2ui_action;
};

}  // namespace orvo::server
