/*
 * Stores a user message in a channel's conversation and reads that conversation back. Both calls
 * find the session with channel_session and its chat with chat_of, so a read looks where a send
 * has written. Only sending creates a missing session; reading one gives an empty answer.
 */
#include "server/channels/channel_messages_service.h"

#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "db/chat_queries.h"
#include "db/session_queries.h"
#include "db/store.h"
#include "server/chat/chat_json.h"
#include "server/http/handler_glue.h"
#include "wire/requests.h"

namespace orvo::server {

using nlohmann::json;
using types::CoreError;
using types::Result;

namespace {

// The channel's first session, oldest first.
Result<std::optional<db::Session>> channel_session(const db::Store& store, const std::string& channel_id) {
    auto conn = db::get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // The rowid breaks ties between equal creation times, so repeated lookups settle on the same
    // session.
    auto row = (*conn)->query_opt(
        "SELECT * FROM sessions WHERE scope = 'channel' AND scope_id = ?1 ORDER BY created_at, rowid LIMIT 1",
        {channel_id}, db::session_from_row);
    if (!row) return std::unexpected(CoreError::database(row.error().message));
    // An empty optional means the channel has no session, which callers must tell apart from the
    // error returned for a failed query.
    return std::move(*row);
}

std::string chat_of(const db::Store& store, const db::Session& session) {
    return db::session_chat_id_or_default(store, session.id);
}

}  // namespace

Result<wire::answers::ChannelSendAnswer> send_channel_message(const db::Store& store, const std::string& channel_id,
                                                              const json& body) {
    auto content = BodyMembers(body).string(wire::channel_send::content);
    // Checked before the session lookup, so a refused body leaves no new session behind.
    if (!content) return std::unexpected(CoreError::validation("content required"));
    auto found = channel_session(store, channel_id);
    if (!found) return std::unexpected(found.error());
    db::Session session;
    if (*found) {
        session = std::move(**found);
    } else {
        // The scope and scope id must be the ones channel_session filters on; otherwise the next
        // send would not find this session and would create another.
        auto made = db::create_session(store, core::new_uuid_v4(), channel_id, "channel", channel_id);
        if (!made) return std::unexpected(made.error());
        session = std::move(*made);
    }
    const std::string chat_id = chat_of(store, session);
    // The session's name goes along when it has one, and nothing in its place when it has none.
    auto message = db::append_chat_message(
        store, core::new_uuid_v4(), chat_id, "user", *content, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        session.name ? std::optional<std::string_view>(*session.name) : std::nullopt);
    if (!message) return std::unexpected(message.error());
    return chat_message_record(*message);
}

Result<wire::answers::ChannelMessagesAnswer> channel_messages(const db::Store& store, const std::string& channel_id) {
    auto found = channel_session(store, channel_id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return wire::answers::ChannelMessagesAnswer{};
    auto messages = db::get_chat_messages(store, chat_of(store, **found));
    if (!messages) return wire::answers::ChannelMessagesAnswer{};
    return wire::answers::ChannelMessagesAnswer{.messages = chat_message_records(*messages)};
}

}  // namespace orvo::server
