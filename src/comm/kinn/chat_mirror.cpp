/*
 * Sends each agent's chat list to the cloud and acts on the answer: chats deleted there are
 * removed locally, and chats new or empty there get their recent turns sent as messages. Control
 * runs from sync_reconciled_chats through sync_agent for one agent to mirror_history for one chat.
 * The set in MirroredChats is shared between runs and keeps them from sending the same history
 * twice. Failures are logged and end the work on that chat or agent only; the caller is told
 * nothing.
 */
#include "comm/kinn/chat_mirror.h"

#include <thread>

#include "comm/cloud/bot_api.h"
#include "comm/comm_plugin_manager.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/uuid.h"
#include "db/agent_queries.h"
#include "db/chat_queries.h"

namespace orvo::comm {

namespace {

const core::Logger& identity_log() {
    static const core::Logger l("orvoai_identity");
    return l;
}

// What the agent's answers are sent under: its name, or "Orvo" without a row.
std::string sender_name(const db::Store& store, const std::string& agent_id) {
    auto row = db::get_agent(store, agent_id);
    return row && *row ? (*row)->name : std::string("Orvo");
}

CommMessage mirrored_message(const db::ChatMessage& turn, const std::string& conversation_id,
                             const std::string& agent_name) {
    CommMessage m;
    m.id = core::new_uuid_v4();
    m.topic = "agent_space";
    m.conversation_id = conversation_id;
    m.content = turn.content;
    // A user's turn is marked as relayed and as human input; a turn of any other role goes out
    // under the agent's name.
    if (turn.role == "user") {
        m.metadata = {{"relay", "true"}, {"role", "user"}, {"senderName", "You"}};
        m.human_injected = true;
    } else {
        m.metadata = {{"senderName", agent_name}};
    }
    return m;
}

CommResult<void> send_one(const ChatMirrorParts& parts, CommMessage m) {
    // A missing transport fails like any other send, so mirror_history reports the chat as
    // incomplete and its mark is given back.
    if (!parts.comm) return std::unexpected(CommError::no_active_plugin());
    return parts.comm->comm_send(std::move(m));
}

// Sends the chat's recent turns; true when every one went out.
bool mirror_history(const ChatMirrorParts& parts, const AgentChatSyncResult& result, const std::string& agent_name) {
    auto turns = db::get_recent_chat_messages(*parts.store, result.chat_id, kMirroredTurns);
    if (!turns) {
        identity_log().warn("backfill: history load failed",
                            {{"chat_id", result.chat_id}, {"error", turns.error().to_string()}});
        return false;
    }
    bool complete = true;
    for (const auto& turn : *turns) {
        // A blank turn costs neither a send nor a pause and does not make the history incomplete.
        if (core::trim_unicode(turn.content).empty()) continue;
        if (auto sent = send_one(parts, mirrored_message(turn, result.conversation_id, agent_name)); !sent) {
            identity_log().warn("backfill: send failed \u2014 aborting this chat",
                                {{"chat_id", result.chat_id}, {"error", sent.error().to_string()}});
            complete = false;
            // Going on would put later turns after a gap, so the rest of this chat is not sent.
            break;
        }
        // Blocks the calling thread after each message sent: with a gap of 100 ms, 20 turns take
        // at least two seconds.
        std::this_thread::sleep_for(parts.gap);
    }
    identity_log().info("backfill: chat history mirrored", {{"chat_id", result.chat_id}, {"count", turns->size()}});
    return complete;
}

void remove_deleted_chat(const db::Store& store, const std::string& chat_id, const std::string& local_id) {
    // Messages go first, and the chat row only once that worked. If the first step fails, the row
    // is still there for a later run to list and try again.
    auto removed = db::delete_chat_messages(store, chat_id);
    if (removed) removed = db::delete_chat(store, chat_id);
    if (!removed) {
        identity_log().warn("reconcile: kinn-deleted chat \u2014 local delete FAILED",
                            {{"chat_id", chat_id}, {"error", removed.error().to_string()}});
        return;
    }
    identity_log().info("reconcile: chat deleted on kinn \u2014 local copy removed",
                        {{"chat_id", chat_id}, {"local_id", local_id}});
}

void sync_agent(const CloudClient& client, const ChatMirrorParts& parts, MirroredChats& mirrored,
                const std::string& local_id, const std::string& kinn_agent_id) {
    const db::Store& store = *parts.store;
    // The closing colon ends the id: "agent:a1:" does not take in the sessions of "agent:a10:".
    auto chats = db::list_chats_by_session_prefix(store, "agent:" + local_id + ":");
    if (!chats) {
        identity_log().warn("reconcile: chat list failed \u2014 skipping chats sync",
                            {{"local_id", local_id}, {"error", chats.error().to_string()}});
        return;
    }
    if (chats->empty()) return;
    std::vector<AgentChatSyncItem> items;
    std::unordered_set<std::string> sent_ids;
    items.reserve(chats->size());
    for (const auto& c : *chats) {
        std::optional<std::string> last;
        // A time that cannot be formatted is sent as absent; the chat itself still goes into the
        // list.
        if (auto t = core::format_rfc3339_utc(c.chat.updated_at)) last = std::move(*t);
        items.push_back({c.chat.id, c.chat.title, std::move(last)});
        sent_ids.insert(c.chat.id);
    }
    auto results = sync_agent_chats(client, kinn_agent_id, items);
    if (!results) {
        identity_log().warn("reconcile: chats sync FAILED", {{"local_id", local_id}, {"error", results.error()}});
        return;
    }
    identity_log().info("reconcile: chats synced",
                        {{"local_id", local_id}, {"kinn_agent_id", kinn_agent_id}, {"count", items.size()}});

    // The answer may name only chats of this agent that were just sent:
    // another id would delete, or publish, a chat it has no business with.
    std::erase_if(*results, [&](const AgentChatSyncResult& r) {
        if (sent_ids.contains(r.chat_id)) return false;
        identity_log().warn("reconcile: chats sync answer names a chat that was not sent \u2014 ignored",
                            {{"local_id", local_id}, {"chat_id", r.chat_id}});
        return true;
    });
    // Deletions are done for the whole answer first, so they do not wait for the slow sending
    // below.
    for (const auto& r : *results)
        if (r.deleted) remove_deleted_chat(store, r.chat_id, local_id);

    const std::string name = sender_name(store, local_id);
    for (const auto& r : *results) {
        // Passes a chat the cloud has just created, or one it knows with head_seq 0. An existing
        // chat with head_seq 12 is skipped.
        if (r.deleted || (!r.created && r.head_seq != 0)) continue;
        // Claimed before sending, so a run working at the same time skips the chat. The mark stays
        // after a complete mirror and is released after an incomplete one, which lets a later run
        // try again.
        if (!mirrored.claim(r.chat_id)) continue;
        if (!mirror_history(parts, r, name)) mirrored.release(r.chat_id);
    }
}

}  // namespace

bool MirroredChats::claim(const std::string& chat_id) {
    std::lock_guard lk(mu_);
    // insert tells whether the id was new, so testing and marking are one step under the lock: of
    // two callers with the same id, one gets true.
    return held_.insert(chat_id).second;
}

void MirroredChats::release(const std::string& chat_id) {
    std::lock_guard lk(mu_);
    held_.erase(chat_id);
}

// Made on first use and kept in memory only, so the marks are gone after a restart.
const std::shared_ptr<MirroredChats>& process_mirrored_chats() {
    static const auto marks = std::make_shared<MirroredChats>();
    return marks;
}

void sync_reconciled_chats(const CloudClient& client, const ChatMirrorParts& parts,
                           const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (!parts.store) return;
    // The reference stays valid through the loop, because `parts` or the function's static pointer
    // owns the set.
    MirroredChats& mirrored = parts.mirrored ? *parts.mirrored : *process_mirrored_chats();
    for (const auto& [local_id, kinn_agent_id] : pairs) sync_agent(client, parts, mirrored, local_id, kinn_agent_id);
}

}  // namespace orvo::comm
