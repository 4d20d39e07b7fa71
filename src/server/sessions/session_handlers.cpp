/*
 * Answers the requests that list sessions, page through a session's messages and delete a session.
 * A handler first checks its path or query input and returns the ready error response if that
 * fails, then calls a SessionService made for the request, and last turns the rows into wire
 * records. Rules about limits, cursors and finding the chat sit in the service, so the handlers
 * pass values on largely as received. The handlers share one constant Parts object that holds the
 * store and the session manager.
 */
#include "server/sessions/session_handlers.h"

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "core/json_null.h"
#include "server/chat/chat_json.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "server/sessions/session_service.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

// What the routes read.
struct Parts {
    // Must not be null, since session_service dereferences it for every request.
    std::shared_ptr<db::Store> store;
    // May be null; the service then finds a session's chat through the store.
    std::shared_ptr<agent::SessionManager> sessions;
};

using nlohmann::json;

// The 26 members of a session, absent values as null.
wire::answers::ListSessionsAnswerSessionsItem session_record(const db::Session& s) {
    // Designated initialisers must follow the order in which the wire type declares its members,
    // so a new member has to be added at its matching place.
    return {
        .active_chat_id = s.active_chat_id,
        .active_task = core::text_or_null(s.active_task),
        .auth_profile_override = s.auth_profile_override,
        .auth_profile_override_source = s.auth_profile_override_source,
        .compaction_count = s.compaction_count,
        .created_at = s.created_at,
        .custom_label = s.custom_label,
        .id = s.id,
        .last_compacted_at = s.last_compacted_at,
        .last_embedded_message_id = s.last_embedded_message_id,
        .last_summarized_count = s.last_summarized_count,
        .memory_flush_at = s.memory_flush_at,
        .memory_flush_compaction_count = s.memory_flush_compaction_count,
        .message_count = s.message_count,
        .metadata = core::text_or_null(s.metadata),
        .model_override = s.model_override,
        .name = s.name,
        .provider_override = s.provider_override,
        .scope = s.scope,
        .scope_id = s.scope_id,
        .send_policy = s.send_policy,
        .summary = s.summary,
        .token_count = s.token_count,
        .updated_at = s.updated_at,
        .verbose_level = s.verbose_level,
        .work_tasks = core::text_or_null(s.work_tasks),
    };
}

// The service keeps a plain pointer to the store, so it must not outlive `state`. Making one per
// request is cheap: it copies a pointer and a shared pointer.
SessionService session_service(const Parts& state) { return SessionService(*state.store, state.sessions); }

net::Response list_sessions(const Parts& state, net::Request& req) {
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    // The limit goes on unclamped; the service replaces a negative one with its default but sets
    // no upper bound.
    auto rows = session_service(state).list(page->limit, page->offset);
    if (!rows) return core_error_response(rows.error());
    wire::answers::ListSessionsAnswer out;
    for (const auto& s : *rows) out.sessions.push_back(session_record(s));
    return json_response(json(out));
}

net::Response session_messages(const Parts& state, net::Request& req) {
    namespace param = wire::session_messages_query;
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto fields = extract_query_fields(req.query, {param::limit, param::before});
    if (!fields) return std::move(fields.error());
    // Stays empty when the query has no limit, so that session_page_limit can tell "absent" from a
    // number.
    std::optional<std::int64_t> requested;
    if (fields->contains(param::limit)) {
        // A limit that query_i64 rejects ends the request here. A number it accepts is still
        // bounded below: session_page_limit makes 500 into 200, -1 into 50, and leaves 0 as it is.
        auto limit = query_i64(*fields, param::limit, kSessionPageDefault);
        if (!limit) return std::move(limit.error());
        requested = *limit;
    }
    std::optional<std::string> before;
    // The id is not checked here; the service looks it up within the session's chat.
    if (auto it = fields->find(param::before); it != fields->end()) before = it->second;

    // The bounding has to happen in this call, because messages() relies on a limit from 0 to
    // kSessionPageMax and does not check it.
    auto page = session_service(state).messages(*id, session_page_limit(requested), before);
    if (!page) return core_error_response(page.error());
    return json_response(json(wire::answers::SessionMessagesAnswer{.has_more = page->has_more,
                                                                   .messages = chat_message_records(page->messages)}));
}

net::Response delete_session(const Parts& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // The value must be a session id: unlike the messages route, removal does not try it as a key.
    // Success means the statement ran, not that a row was there.
    if (auto r = session_service(state).remove(*id); !r) return core_error_response(r.error());
    return json_response(json(wire::answers::DeleteSessionAnswer{.success = true}));
}

}  // namespace

void register_session_handlers(std::shared_ptr<db::Store> store, std::shared_ptr<agent::SessionManager> sessions, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const Parts>(Parts{std::move(store), std::move(sessions)});
    // Capturing the shared pointer by value keeps the parts alive for as long as the handler is
    // registered.
    api.set("list_sessions", [state = shared](net::Request& req) { return list_sessions(*state, req); });
    api.set("session_messages", [state = shared](net::Request& req) { return session_messages(*state, req); });
    api.set("delete_session", [state = shared](net::Request& req) { return delete_session(*state, req); });
}

}  // namespace orvo::server
