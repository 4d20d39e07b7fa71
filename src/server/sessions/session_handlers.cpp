#include "server/sessions/session_handlers.h"

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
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
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::SessionManager> sessions;
};

using nlohmann::json;

template <class T>
json or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

// The 26 members of a session, absent values as null.
json session_json(const db::Session& s) {
    return json{
        {"activeChatId", or_null(s.active_chat_id)},
        {"activeTask", or_null(s.active_task)},
        {"authProfileOverride", or_null(s.auth_profile_override)},
        {"authProfileOverrideSource", or_null(s.auth_profile_override_source)},
        {"compactionCount", or_null(s.compaction_count)},
        {"createdAt", s.created_at},
        {"customLabel", or_null(s.custom_label)},
        {"id", s.id},
        {"lastCompactedAt", or_null(s.last_compacted_at)},
        {"lastEmbeddedMessageId", or_null(s.last_embedded_message_id)},
        {"lastSummarizedCount", or_null(s.last_summarized_count)},
        {"memoryFlushAt", or_null(s.memory_flush_at)},
        {"memoryFlushCompactionCount", or_null(s.memory_flush_compaction_count)},
        {"messageCount", or_null(s.message_count)},
        {"metadata", or_null(s.metadata)},
        {"modelOverride", or_null(s.model_override)},
        {"name", or_null(s.name)},
        {"providerOverride", or_null(s.provider_override)},
        {"scope", or_null(s.scope)},
        {"scopeId", or_null(s.scope_id)},
        {"sendPolicy", or_null(s.send_policy)},
        {"summary", or_null(s.summary)},
        {"tokenCount", or_null(s.token_count)},
        {"updatedAt", s.updated_at},
        {"verboseLevel", or_null(s.verbose_level)},
        {"workTasks", or_null(s.work_tasks)},
    };
}

SessionService session_service(const Parts& state) { return SessionService(*state.store, state.sessions); }

net::Response list_sessions(const Parts& state, net::Request& req) {
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    auto rows = session_service(state).list(page->limit, page->offset);
    if (!rows) return core_error_response(rows.error());
    json sessions = json::array();
    for (const auto& s : *rows) sessions.push_back(session_json(s));
    return json_response(json{{"sessions", std::move(sessions)}});
}

net::Response session_messages(const Parts& state, net::Request& req) {
    namespace param = wire::session_messages_query;
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto fields = extract_query_fields(req.query, {param::limit, param::before});
    if (!fields) return std::move(fields.error());
    std::optional<std::int64_t> requested;
    if (fields->contains(param::limit)) {
        auto limit = query_i64(*fields, param::limit, kSessionPageDefault);
        if (!limit) return std::move(limit.error());
        requested = *limit;
    }
    std::optional<std::string> before;
    if (auto it = fields->find(param::before); it != fields->end()) before = it->second;

    auto page = session_service(state).messages(*id, session_page_limit(requested), before);
    if (!page) return core_error_response(page.error());
    return json_response(json(wire::answers::SessionMessagesAnswer{.has_more = page->has_more,
                                                                   .messages = chat_message_records(page->messages)}));
}

net::Response delete_session(const Parts& state, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    if (auto r = session_service(state).remove(*id); !r) return core_error_response(r.error());
    return json_response(json(wire::answers::DeleteSessionAnswer{.success = true}));
}

}  // namespace

void register_session_handlers(std::shared_ptr<db::Store> store, std::shared_ptr<agent::SessionManager> sessions, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const Parts>(Parts{std::move(store), std::move(sessions)});
    api.set("list_sessions", [state = shared](net::Request& req) { return list_sessions(*state, req); });
    api.set("session_messages", [state = shared](net::Request& req) { return session_messages(*state, req); });
    api.set("delete_session", [state = shared](net::Request& req) { return delete_session(*state, req); });
}

}  // namespace orvo::server
