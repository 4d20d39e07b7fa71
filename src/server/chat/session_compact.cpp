#include "server/chat/session_compact.h"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent/compaction/compaction_summary.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/runtime.h"
#include "db/session_queries.h"
#include "server/app_state.h"
#include "server/chat/chat_service.h"
#include "server/runs/event_hub.h"

namespace orvo::server {
namespace {

using nlohmann::json;

void publish(const AppState& state, const std::string& session_key, const std::string* error,
             std::size_t summary_length) {
    json ev = json::object();
    ev["session_id"] = session_key;
    ev["success"] = error == nullptr;
    if (error) {
        ev["error"] = *error;
    } else {
        ev["summary_length"] = summary_length;
    }
    if (state.hub) state.hub->broadcast_event("session_compact", std::move(ev));
}

void fail(const AppState& state, const std::string& session_key, const std::string& error) {
    publish(state, session_key, &error, 0);
}

}  // namespace

void compact_session_task(const std::string& session_key, const AppState& state, CompactRequest from) {
    auto session_id = find_session_id(state, session_key);
    if (!session_id) return fail(state, session_key, "session not found");

    auto sessions = state.sessions;
    if (!sessions) return fail(state, session_key, "failed to load messages");
    // The rows are counted before they are read: the replacement refuses a
    // chat that gained (or lost) a message meanwhile, so a message stored
    // while the model writes is never deleted without being summarised.
    const std::string chat_id = sessions->resolve_chat_id(*session_id);
    std::optional<std::int64_t> stored_rows;
    if (state.store) {
        if (auto n = db::count_chat_rows(*state.store, chat_id)) stored_rows = *n;
    }
    auto messages = agent::get_session_messages(*sessions, *session_id);
    if (!messages) return fail(state, session_key, "failed to load messages");
    if (messages->size() < min_messages_to_compact) {
        return fail(state, session_key, "conversation too short to compact");
    }

    // Either read failing leaves its text empty; the compaction goes on.
    std::string previous_summary;
    std::string objective;
    if (state.store) {
        previous_summary = db::get_session_summary(*state.store, *session_id).value_or("");
        objective = db::get_session_active_task(*state.store, *session_id).value_or("");
    }

    // Only a handle of the first provider is kept: the list's lock is not
    // held during the model call.
    ai::ProviderHandle provider;
    if (const auto& list = state.runner->services().providers) {
        auto providers = list->snapshot();
        if (!providers.empty()) provider = providers.front();
    }
    if (!provider) return fail(state, session_key, "no AI provider available");

    auto summary = agent::summarize_for_compaction(*provider, *messages, previous_summary, objective);
    if (!summary) {
        if (from == CompactRequest::command && summary.error() == agent::compaction_empty_error) {
            return fail(state, session_key, "empty summary generated");
        }
        return fail(state, session_key, "LLM error: " + summary.error());
    }

    std::string stored(agent::compaction_summary_heading);
    stored += "\n\n";
    stored += *summary;
    types::Result<void> replaced =
        state.store ? db::replace_chat_with_summary(*state.store, *session_id, chat_id, stored, stored_rows)
                    : types::Result<void>(std::unexpected(types::CoreError::database("no database")));
    if (!replaced) return fail(state, session_key, "failed to save summary: " + replaced.error().to_string());

    publish(state, session_key, nullptr, summary->size());
}

void start_compact_session_task(const AppState& state, std::string session_key, CompactRequest from) {
    core::spawn([state, key = std::move(session_key), from] { compact_session_task(key, state, from); },
                "session compact");
}

}  // namespace orvo::server
