#pragma once
// The owner's notification of a failed workflow run ("wf-fail:{run}"), and
// the one "notification_created" event every workflow notification sends:
// the full record, built from what was written.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "server/workflows/workflow_error.h"

namespace orvo::db {
class Store;
struct Notification;
}  // namespace orvo::db

namespace orvo::server {

class EventHub;

// "actionUrl", "agentId", "body", "createdAt" (now), "id", "readAt" (null),
// "title", "type".
nlohmann::json notification_created_data(const db::Notification& n, std::int64_t created_at);

// A failure text of at most 200 bytes whole; a longer one cut at the first
// character boundary at or after byte 200.
std::string notification_body(std::string_view text);

struct OwnerNotice {
    std::string_view id;
    std::string_view type;
    std::string_view title;
    std::string_view body;
    std::optional<std::string_view> action_url;
    std::string_view agent_id;
    bool renew = false;  // an existing row is rewritten as new and unread
};

// Writes the notice for the local user (the empty user id when it cannot
// be read) and, once written, sends "notification_created"; the write's
// error (kind Storage).
WorkflowResult<void> notify_owner(const db::Store& store, EventHub& hub, const OwnerNotice& notice);

// Writes "wf-fail:{run_id}" (title "{name} failed", type "error", action
// "/{owner_id}/runs/{run_id}") and, once written, sends
// "notification_created". A failed write is logged and sends nothing.
void notify_workflow_failure(const db::Store& store, EventHub& hub, std::string_view owner_id,
                             std::string_view run_id, std::string_view name, std::string_view failure);

// Writes (or rewrites as new and unread) "wf-approval:{run_id}" (title
// "{binding} needs your approval", type "approval", action
// "/{agent_id}/runs/{run_id}") and, once written, sends
// "notification_created". A failed write is logged and sends nothing.
void notify_workflow_approval(const db::Store& store, EventHub& hub, std::string_view agent_id,
                              std::string_view run_id, std::string_view binding, std::string_view display);

}  // namespace orvo::server
