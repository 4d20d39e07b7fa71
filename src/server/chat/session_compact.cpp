/*
 * Replaces a conversation's messages with a summary written by a model. The task finds the
 * session, counts and reads its messages, asks the first provider for a summary and swaps it in
 * for the chat. Each way out of the task publishes one result, a success or an error text, because
 * the caller has long since returned. The stored messages are left alone until the summary exists.
 */
#include "server/chat/session_compact.h"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent/compaction/compaction_summary.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/runtime.h"
#include "db/session_queries.h"
#include "server/chat/chat_service.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server {
namespace {

using nlohmann::json;

// A null `error` means success. The frame carries either the error or the summary's length, never
// both, and without a hub nothing is sent.
void publish(const CompactParts& parts, const std::string& session_key, const std::string* error,
             std::size_t summary_length) {
    wire::answers::SessionCompactFrameData ev{.session_id = json(session_key), .success = error == nullptr};
    if (error) {
        ev.error = *error;
    } else {
        ev.summary_length = static_cast<std::int64_t>(summary_length);
    }
    if (parts.hub) parts.hub->broadcast_event("session_compact", json(ev));
}

void fail(const CompactParts& parts, const std::string& session_key, const std::string& error) {
    publish(parts, session_key, &error, 0);
}

}  // namespace

void compact_session_task(const std::string& session_key, const CompactParts& parts, CompactRequest from) {
    auto session_id = find_session_id(parts, session_key);
    if (!session_id) return fail(parts, session_key, "session not found");

    auto sessions = parts.sessions;
    if (!sessions) return fail(parts, session_key, "failed to load messages");
    // The rows are counted before they are read: the replacement refuses a
    // chat that gained (or lost) a message meanwhile, so a message stored
    // while the model writes is never deleted without being summarised.
    const std::string chat_id = sessions->resolve_chat_id(*session_id);
    // Stays empty when there is no store or the count fails; the replacement is then given no
    // count to compare with.
    std::optional<std::int64_t> stored_rows;
    if (parts.store) {
        if (auto n = db::count_chat_rows(*parts.store, chat_id)) stored_rows = *n;
    }
    auto messages = agent::get_session_messages(*sessions, *session_id);
    if (!messages) return fail(parts, session_key, "failed to load messages");
    // Checked before a provider is asked, so a short chat costs no model call.
    if (messages->size() < min_messages_to_compact) {
        return fail(parts, session_key, "conversation too short to compact");
    }

    // Either read failing leaves its text empty; the compaction goes on.
    std::string previous_summary;
    std::string objective;
    if (parts.store) {
        previous_summary = db::get_session_summary(*parts.store, *session_id).value_or("");
        objective = db::get_session_active_task(*parts.store, *session_id).value_or("");
    }

    // Only a handle of the first provider is kept: the list's lock is not
    // held during the model call.
    ai::ProviderHandle provider;
    // `runner` is used without a test, so it must be set by the time a chat is long enough to get
    // here.
    if (const auto& list = parts.runner->services().providers) {
        auto providers = list->snapshot();
        if (!providers.empty()) provider = providers.front();
    }
    if (!provider) return fail(parts, session_key, "no AI provider available");

    auto summary = agent::summarize_for_compaction(*provider, *messages, previous_summary, objective);
    if (!summary) {
        // Only a typed command gets this wording; for other requests an empty summary is reported
        // as an "LLM error" like the rest.
        if (from == CompactRequest::command && summary.error().is(agent::CompactionError::Kind::Empty)) {
            return fail(parts, session_key, "empty summary generated");
        }
        return fail(parts, session_key, "LLM error: " + summary.error().message);
    }

    // The heading is stored in front of the summary but not counted in the event: a summary of 500
    // bytes is published as 500.
    std::string stored(agent::compaction_summary_heading);
    stored += "\n\n";
    stored += *summary;
    // Takes the chat id resolved before the messages were read, not the session's current one, so
    // the chat replaced is the one whose rows were counted. A missing store becomes an error here,
    // after the model has already been asked.
    types::Result<void> replaced =
        parts.store ? db::replace_chat_with_summary(*parts.store, *session_id, chat_id, stored, stored_rows)
                    : types::Result<void>(std::unexpected(types::CoreError::database("no database")));
    if (!replaced) return fail(parts, session_key, "failed to save summary: " + replaced.error().to_string());

    publish(parts, session_key, nullptr, summary->size());
}

// Takes its arguments by value and moves them into the task, which may outlive the caller. The
// model call blocks, so it runs there and not on the calling thread.
void start_compact_session_task(CompactParts parts, std::string session_key, CompactRequest from) {
    core::spawn([parts = std::move(parts), key = std::move(session_key), from] {
        compact_session_task(key, parts, from);
    }, "session compact");
}

}  // namespace orvo::server
