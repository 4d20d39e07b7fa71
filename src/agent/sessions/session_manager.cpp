/*
 * Ties session keys to stored sessions, and sessions to the chat under which their messages are
 * kept. Two caches by session id, one for chat ids and one for names, each have their own mutex;
 * get_or_create fills both, and the lookups go to the store on a miss. Locks are released before
 * the store is called, so a slow query does not block other readers of the cache. Appending and
 * reading messages both go through resolve_chat_id, which makes them agree on the chat.
 */
#include "agent/sessions/session_manager.h"

#include <mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/log_result.h"
#include "core/uuid.h"

namespace orvo::agent {
namespace {

using types::CoreError;
using types::Result;

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::session");
    return logger;
}

bool empty_json_list(const std::optional<std::string>& text) {
    return !text || text->empty() || *text == "null" || *text == "[]";
}

}  // namespace

SessionManager::SessionManager(std::shared_ptr<SessionStore> store) : store_(std::move(store)) {}

// Finds or creates the session in one upsert, then settles its chat id and fills both caches. A
// key that already has a session may come back with its old id, so everything after the upsert
// uses the row's id and not fresh_id. An empty user_id makes the owner an agent.
Result<Session> SessionManager::get_or_create(const std::string& session_key, const std::string& user_id) {
    const std::string fresh_id = core::new_uuid_v4();
    const bool for_user = !user_id.empty();
    auto row = store_->upsert_session(fresh_id, session_key, for_user ? "user" : "agent", for_user ? user_id : "");
    if (!row) return std::unexpected(row.error());
    const Session& session = *row;
    log().debug("[THREAD-DEBUG] get_or_create session", {{"session_key", session_key},
                                                        {"session_id", session.id},
                                                        {"active_chat_id", session.active_chat_id.value_or("")}});

    std::string chat_id;
    // For a thread the key decides, not the stored value: "agent:1:thread:abc" belongs to chat
    // "abc", and a row that says otherwise is corrected. If that write fails, the cache still
    // receives the derived id, so later appends use the thread's chat while the entry lasts.
    if (session_key.find(":thread:") != std::string::npos) {
        chat_id = thread_chat_id(session_key);
        if (session.active_chat_id != chat_id) {
            log().debug("[THREAD-DEBUG] correcting active_chat_id for thread session",
                       {{"old", session.active_chat_id.value_or("")}, {"new", chat_id}});
            core::warn_if_failed(log(), "failed to store the active chat",
                                 store_->set_active_chat_id(session.id, chat_id));
        }
    } else if (!session.active_chat_id) {
        // A session without a chat takes its own key as the chat id. An empty key is not written
        // to the store, and a failed write is only logged.
        chat_id = session_key;
        if (!chat_id.empty()) {
            if (auto set = store_->set_active_chat_id(session.id, chat_id); !set) {
                log().warn("failed to backfill active_chat_id for session " + session.id + ": " +
                           set.error().to_string());
            }
        }
    } else {
        chat_id = *session.active_chat_id;
    }
    log().debug("[THREAD-DEBUG] get_or_create resolved chat_id", {{"session_key", session_key}, {"chat_id", chat_id}});
    {
        std::unique_lock lk(chat_mu_);
        chat_ids_.put(session.id, chat_id);
    }
    {
        std::unique_lock lk(name_mu_);
        names_.put(session.id, session.name.value_or(""));
    }
    // This is the row as the upsert returned it: a chat id corrected or filled in above is in the
    // cache, but not in this row's active_chat_id.
    return row;
}

// Gives an id in every case: when the store fails or knows no chat, session "42" gets "chat-42".
// The result is cached either way and serves later calls until the entry is replaced or leaves the
// cache.
std::string SessionManager::resolve_chat_id(const std::string& session_id) {
    {
        std::shared_lock lk(chat_mu_);
        // The pointer refers to an entry inside the cache, so the text must be copied while the
        // lock is held.
        if (const auto* cached = chat_ids_.find(session_id)) return *cached;
    }
    std::string chat_id = "chat-" + session_id;
    if (auto found = store_->get_session_chat_id(session_id); found && *found) chat_id = **found;
    {
        std::unique_lock lk(chat_mu_);
        chat_ids_.put(session_id, chat_id);
    }
    log().debug("resolved chat_id for message storage", {{"session_id", session_id}, {"chat_id", chat_id}});
    return chat_id;
}

// The strict form of resolve_chat_id: a store error goes back to the caller, and the answer is not
// cached. mark_answer_stopped relies on this to give up on an error instead of changing a chat
// whose id was only assumed.
Result<std::string> SessionManager::lookup_chat_id(const std::string& session_id) {
    {
        std::shared_lock lk(chat_mu_);
        if (const auto* cached = chat_ids_.find(session_id)) return *cached;
    }
    auto found = store_->get_session_chat_id(session_id);
    if (!found) return std::unexpected(found.error());
    return found->value_or("chat-" + session_id);
}

// Changes the cache alone; the store keeps its active chat id until something else writes it.
void SessionManager::remember_chat_id(const std::string& session_id, const std::string& chat_id) {
    std::unique_lock lk(chat_mu_);
    chat_ids_.put(session_id, chat_id);
}

Result<std::string> SessionManager::session_key_for_id(const std::string& session_id) {
    {
        std::shared_lock lk(name_mu_);
        if (const auto* cached = names_.find(session_id)) return *cached;
    }
    auto name = store_->get_session_name(session_id);
    if (!name) return std::unexpected(name.error());
    // A missing name becomes empty text and is cached as such; append_message takes empty text to
    // mean that there is no session name.
    std::string key = name->value_or("");
    {
        std::unique_lock lk(name_mu_);
        names_.put(session_id, key);
    }
    return key;
}

// Searches the name cache backwards, from name to id, so a call costs time in proportion to the
// cached sessions. On a miss it asks the store and turns an absent session into a not-found error,
// so a successful result always comes from a match.
Result<std::string> SessionManager::session_id_for_key(const std::string& session_key) {
    {
        std::shared_lock lk(name_mu_);
        std::optional<std::string> hit;
        names_.for_each([&](const std::string& id, const std::string& name) {
            // The walk goes on after a match, so the test of hit keeps the first one found.
            if (!hit && name == session_key) hit = id;
        });
        if (hit) return *hit;
    }
    auto found = store_->get_session_id_by_name(session_key);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(CoreError::not_found());
    return **found;
}

Result<ChatMessage> SessionManager::append_message(const std::string& session_id, const std::string& role,
                                                   const std::string& content,
                                                   const std::optional<std::string>& tool_calls,
                                                   const std::optional<std::string>& tool_results,
                                                   const std::optional<std::string>& metadata) {
    // Metadata does not count as content: a message with metadata alone is refused before the
    // store is touched.
    if (content.empty() && empty_json_list(tool_calls) && empty_json_list(tool_results)) {
        return std::unexpected(CoreError::validation("empty message"));
    }
    NewChatMessage m;
    m.chat_id = resolve_chat_id(session_id);
    m.id = core::new_uuid_v4();
    const std::size_t bytes = content.size() + (tool_calls ? tool_calls->size() : 0) +
                              (tool_results ? tool_results->size() : 0);
    // A rough estimate of four bytes per token, rounded down: 10 bytes of content and 5 of tool
    // calls give 15 / 4 = 3, and fewer than 4 bytes give 0. Metadata is left out.
    m.token_estimate = static_cast<std::int64_t>(bytes / 4);
    // The cache or, for a session it no longer holds, the row.
    if (auto key = session_key_for_id(session_id); key && !key->empty()) m.session_name = std::move(*key);
    log().debug("[THREAD-DEBUG] append_message writing to chat_id", {{"session_id", session_id},
                                                                    {"chat_id", m.chat_id},
                                                                    {"session_name", m.session_name.value_or("")},
                                                                    {"role", role}});
    m.role = role;
    m.content = content;
    m.metadata = metadata;
    m.tool_calls = tool_calls;
    m.tool_results = tool_results;
    auto stored = store_->insert_counted_session_message(m, session_id);
    if (!stored) return std::unexpected(stored.error());
    // At this point the message is already stored, so a counting error is logged and the call
    // still succeeds. Returning an error here could lead a caller to append the same message
    // twice.
    if (stored->count_error)
        log().warn("failed to count the message", {{"error", stored->count_error->to_string()}});
    return std::move(stored->message);
}

Result<void> SessionManager::update_message(const std::string& message_id, const std::string& content) {
    if (content.empty()) return std::unexpected(CoreError::validation("empty message"));
    return store_->update_session_message(message_id, content);
}

Result<bool> SessionManager::mark_answer_stopped(const std::string& session_id) {
    auto chat = lookup_chat_id(session_id);
    if (!chat) return std::unexpected(std::move(chat.error()));
    return store_->mark_last_answer_stopped(*chat);
}

// Everything after the first marker is the id: "a:thread:b:thread:c" gives "b:thread:c". A key
// without the marker is returned whole.
std::string thread_chat_id(std::string_view session_key) {
    static constexpr std::string_view marker = ":thread:";
    auto pos = session_key.find(marker);
    if (pos == std::string_view::npos) return std::string(session_key);
    return std::string(session_key.substr(pos + marker.size()));
}

std::size_t subagent_depth(std::string_view session_key) {
    static constexpr std::string_view marker = "subagent:";
    std::size_t count = 0;
    // The search resumes behind each match, so "subagent:x:subagent:y" counts as depth 2 and a key
    // without the marker as 0.
    for (auto pos = session_key.find(marker); pos != std::string_view::npos;
         pos = session_key.find(marker, pos + marker.size())) {
        ++count;
    }
    return count;
}

// Loads the chat's rows and removes tool results that no longer have their call, since model APIs
// commonly reject a result without one. It takes two passes: every call id is collected before any
// row is erased, so the check does not depend on row order.
Result<std::vector<ChatMessage>> get_session_messages(SessionManager& manager, const std::string& session_id) {
    auto rows = manager.store()->get_chat_messages(manager.resolve_chat_id(session_id));
    if (!rows) return std::unexpected(rows.error());

    std::unordered_set<std::string> call_ids;
    for (const auto& row : *rows) {
        if (row.role != "assistant" || !row.tool_calls) continue;
        auto calls = nlohmann::json::parse(*row.tool_calls, nullptr, false);
        // Unreadable or non-array tool calls add no ids, but the assistant row itself stays.
        if (!calls.is_array()) continue;
        for (const auto& call : calls) {
            if (call.is_object() && call.contains("id") && call["id"].is_string()) {
                call_ids.insert(call["id"].get<std::string>());
            }
        }
    }
    std::erase_if(*rows, [&](const ChatMessage& row) {
        // Only tool rows whose results parse as an array can be removed; other rows are kept
        // untouched. One known id keeps the whole row: with results for "a" and "b" and a call
        // only for "a", both results stay. An empty array matches nothing, so its row is removed.
        if (row.role != "tool" || !row.tool_results) return false;
        auto results = nlohmann::json::parse(*row.tool_results, nullptr, false);
        if (!results.is_array()) return false;
        for (const auto& r : results) {
            if (r.is_object() && r.contains("tool_call_id") && r["tool_call_id"].is_string() &&
                call_ids.contains(r["tool_call_id"].get<std::string>())) {
                return false;
            }
        }
        return true;
    });
    return rows;
}

}  // namespace orvo::agent
