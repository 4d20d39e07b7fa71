#include "server/workflows/workflow_notifications.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/time.h"
#include "db/notification_queries.h"
#include "db/profile_queries.h"
#include "server/runs/event_hub.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

nlohmann::json text_or_null(const std::optional<std::string_view>& v) {
    return v ? nlohmann::json(std::string(*v)) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json notification_created_data(const db::NewNotification& n, std::int64_t created_at) {
    return nlohmann::json{{"actionUrl", text_or_null(n.action_url)},
                          {"agentId", text_or_null(n.agent_id)},
                          {"body", text_or_null(n.body)},
                          {"createdAt", created_at < 0 ? 0 : created_at},
                          {"id", std::string(n.id)},
                          {"readAt", nullptr},
                          {"title", std::string(n.title)},
                          {"type", std::string(n.type)}};
}

std::string notification_body(std::string_view text) {
    constexpr std::size_t cut = 200;
    if (text.size() <= cut) return std::string(text);
    std::size_t end = cut;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return std::string(text.substr(0, end));
}

void notify_workflow_failure(const db::Store& store, EventHub& hub, std::string_view owner_id,
                             std::string_view run_id, std::string_view name, std::string_view failure) {
    const std::string id = "wf-fail:" + std::string(run_id);
    const std::string title = std::string(name) + " failed";
    const std::string body = notification_body(failure);
    const std::string action = "/" + std::string(owner_id) + "/runs/" + std::string(run_id);
    auto user = db::ensure_local_user(store);
    const std::string user_id = user ? *user : std::string();
    db::NewNotification n{.id = id,
                          .user_id = user_id,
                          .type = "error",
                          .title = title,
                          .body = body,
                          .action_url = action,
                          .icon = std::nullopt,
                          .agent_id = owner_id};
    if (auto written = db::create_notification(store, n); !written) {
        log().warn("failed to create workflow failure notification",
                   {{"run_id", std::string(run_id)}, {"error", written.error().to_string()}});
        return;
    }
    hub.broadcast_event("notification_created", notification_created_data(n, core::now_unix()));
}

void notify_workflow_approval(const db::Store& store, EventHub& hub, std::string_view agent_id,
                              std::string_view run_id, std::string_view binding, std::string_view display) {
    const std::string id = "wf-approval:" + std::string(run_id);
    const std::string title = std::string(binding) + " needs your approval";
    const std::string action = "/" + std::string(agent_id) + "/runs/" + std::string(run_id);
    auto user = db::ensure_local_user(store);
    const std::string user_id = user ? *user : std::string();
    db::NewNotification n{.id = id,
                          .user_id = user_id,
                          .type = "approval",
                          .title = title,
                          .body = display,
                          .action_url = action,
                          .icon = std::nullopt,
                          .agent_id = agent_id};
    // A run parked again asks again: the row is renewed, unread.
    auto written = db::upsert_notification(store, n);
    if (!written) {
        log().warn("failed to create workflow approval notification",
                   {{"run_id", std::string(run_id)}, {"error", written.error().to_string()}});
        return;
    }
    hub.broadcast_event("notification_created", notification_created_data(n, written->created_at));
}

}  // namespace orvo::server
