/*
 * Turns notification requests into calls on a NotificationService and its results into JSON
 * answers. Registration copies the route parts once and binds each route name to a small function,
 * which reads its parameters, builds a service for the local user and runs one operation. Reads
 * convert the rows or the count themselves, while the three writes go through a common template
 * that settles errors and the success answer. No service outlives its request.
 */
#include "server/accounts/notification_handlers.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "server/accounts/notification_service.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

namespace answers = wire::answers;

// Copies a database row into its wire form. Designated initializers must follow the declaration
// order of the wire struct, so a new member goes where that struct has it.
answers::Notification notification_record(const db::Notification& n) {
    return {.action_url = n.action_url,
            .agent_id = n.agent_id,
            .body = n.body,
            .created_at = n.created_at,
            .icon = n.icon,
            .id = n.id,
            .read_at = n.read_at,
            .title = n.title,
            .type = n.type,
            .user_id = n.user_id};
}

// The inbox is the local user's: these routes take no token.
std::string inbox_user(const AccountRoutes& state, const net::Request&) { return state.local_user_id; }

net::Response list_notifications(const AccountRoutes& state, net::Request& req) {
    namespace param = wire::list_notifications_query;
    // Extraction and number parsing each return a ready response on failure, so bad paging input
    // is answered before the database is touched. Without parameters the page is limit 50, offset
    // 0; the next one is limit 50, offset 50.
    auto fields = extract_query_fields(req.query, {param::limit, param::offset});
    if (!fields) return std::move(fields.error());
    auto limit = query_i64(*fields, param::limit, 50);
    if (!limit) return std::move(limit.error());
    auto offset = query_i64(*fields, param::offset, 0);
    if (!offset) return std::move(offset.error());
    // The service keeps only a view of the user id, so this string has to stay alive until the
    // query has run.
    const std::string user = inbox_user(state, req);
    auto list = NotificationService(*state.store, user).page(*limit, *offset);
    if (!list) return core_error_response(list.error());
    answers::ListNotificationsAnswer out;
    for (const auto& n : *list) out.notifications.push_back(notification_record(n));
    return json_response(nlohmann::json(out));
}

// There is no error branch here: the service reports a failed count as 0, which goes out like a
// real zero.
net::Response unread_count(const AccountRoutes& state, net::Request& req) {
    const std::string user = inbox_user(state, req);
    return json_response(nlohmann::json(
        answers::UnreadNotificationCountAnswer{.count = NotificationService(*state.store, user).unread_count()}));
}

// Common path of the writes: work gets a temporary service and returns a result without a value.
// Answer is named by the caller, as it cannot be deduced, and needs a success member.
template <class Answer, class F>
net::Response change(const AccountRoutes& state, net::Request& req, F&& work) {
    const std::string user = inbox_user(state, req);
    if (auto r = work(NotificationService(*state.store, user)); !r) return core_error_response(r.error());
    return json_response(nlohmann::json(Answer{.success = true}));
}

net::Response mark_read(const AccountRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // Capturing by reference is fine because change calls the lambda before it returns, while id
    // is still in scope.
    return change<answers::MarkNotificationReadAnswer>(state, req,
                                                       [&](const NotificationService& s) { return s.mark_read(*id); });
}

net::Response mark_all_read(const AccountRoutes& state, net::Request& req) {
    return change<answers::MarkAllNotificationsReadAnswer>(
        state, req, [](const NotificationService& s) { return s.mark_all_read(); });
}

net::Response delete_notification(const AccountRoutes& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    return change<answers::DeleteNotificationAnswer>(state, req,
                                                     [&](const NotificationService& s) { return s.remove(*id); });
}

}  // namespace

void register_notification_handlers(const AccountRoutes& parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const AccountRoutes>(parts);
    // Each lambda holds its own shared pointer, so the parts live as long as any handler does,
    // independent of the caller's object.
    api.set("list_notifications", [state = shared](net::Request& req) { return list_notifications(*state, req); });
    api.set("unread_notification_count", [state = shared](net::Request& req) { return unread_count(*state, req); });
    api.set("mark_notification_read", [state = shared](net::Request& req) { return mark_read(*state, req); });
    api.set("mark_all_notifications_read", [state = shared](net::Request& req) { return mark_all_read(*state, req); });
    api.set("delete_notification", [state = shared](net::Request& req) { return delete_notification(*state, req); });
}

}  // namespace orvo::server
