/*
 * Keeps a user's chat message in the database while it waits for its run, and moves what is left
 * over into its conversation at start-up. Recovery takes each row through settle(), which looks
 * for the message in the conversation, appends it if it is not found and only then removes the
 * row.
 */
#include "server/chat/chat_queue.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent/sessions/request_messages.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/uuid.h"
#include "db/chat_queue_queries.h"
#include "db/store.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_queue");
    return l;
}

// Whether the conversation holds this user message stored since it was queued.
bool already_stored(agent::SessionManager& sessions, const std::string& session_id, const db::QueuedChatMessage& m) {
    // Rows that cannot be read count as not stored, so the caller goes on to append the message.
    auto rows = sessions.store()->get_chat_messages(sessions.resolve_chat_id(session_id));
    if (!rows) return false;
    return std::any_of(rows->begin(), rows->end(), [&](const db::ChatMessage& row) {
        // The time keeps an older message with the same words from matching: for a "yes" queued at
        // 10:05, a "yes" stored at 10:01 does not count, one stored at 10:06 does.
        return row.role == "user" && row.content == m.content && row.created_at >= m.created_at;
    });
}

// The queued message in its conversation (unless it is there already), then
// its row removed.
types::Result<void> settle(const db::Store& store, agent::SessionManager& sessions, const db::QueuedChatMessage& m) {
    auto session = sessions.get_or_create(m.session_key, m.user_id);
    if (!session) return std::unexpected(session.error());
    if (!already_stored(sessions, session->id, m)) {
        auto appended = sessions.append_message(session->id, "user", m.content, std::nullopt, std::nullopt, m.metadata);
        if (!appended) return std::unexpected(appended.error());
    }
    // Removed only after the append. If the program ends between the two, the row is still there
    // at the next start and already_stored() finds the message. A failed removal is logged there
    // and does not fail the settling.
    forget_queued_message(store, m.id);
    return {};
}

}  // namespace

types::Result<void> store_user_message(agent::SessionManager& sessions, const std::string& session_key,
                                       const std::string& user_id, const std::string& content) {
    auto session = sessions.get_or_create(session_key, user_id);
    if (!session) return std::unexpected(session.error());
    auto stored = sessions.append_message(session->id, "user", content, std::nullopt, std::nullopt, std::nullopt);
    if (!stored) return std::unexpected(stored.error());
    return {};
}

types::Result<std::string> queue_user_message(const db::Store& store, const std::string& session_key,
                                              const std::string& user_id, const std::string& content,
                                              const std::vector<ai::ImageContent>& images) {
    std::optional<std::string> metadata;
    // Without images the metadata stays absent rather than an object with an empty list.
    if (!images.empty()) metadata = nlohmann::json{{"images", agent::images_json(images)}}.dump();
    auto id = core::new_uuid_v4();
    auto queued = db::queue_chat_message(store, id, session_key, user_id, content, metadata);
    if (!queued) return std::unexpected(queued.error());
    return id;
}

void forget_queued_message(const db::Store& store, const std::string& id) {
    if (auto done = db::remove_queued_chat_message(store, id); !done) {
        log().warn("failed to remove a queued chat message", {{"id", id}, {"error", done.error().to_string()}});
    }
}

std::size_t restore_queued_messages(const std::shared_ptr<db::Store>& store) {
    if (!store) return 0;
    auto queued = db::list_queued_chat_messages(*store);
    if (!queued) {
        log().warn("restart recovery: failed to read queued chat messages", {{"error", queued.error().to_string()}});
        return 0;
    }
    if (queued->empty()) return 0;
    agent::SessionManager sessions(agent::sqlite_session_store(store));
    std::size_t stored = 0;
    for (const auto& m : *queued) {
        // One message that fails is logged and skipped, so it does not keep the ones after it from
        // being restored.
        if (auto done = settle(*store, sessions, m); !done) {
            log().warn("restart recovery: failed to restore a queued chat message",
                       {{"id", m.id}, {"error", done.error().to_string()}});
            continue;
        }
        ++stored;
    }
    if (stored > 0) log().info("restart recovery: restored queued chat messages", {{"count", stored}});
    return stored;
}

}  // namespace orvo::server
