#pragma once
// Sessions as the session routes list, page through and remove them.
//
// A session's messages are those of its chat, found as the session manager
// finds it for storing them (its active chat, else its key, else "chat-" +
// its id), so that a new chat of the session shows at once. A page is read
// from the newest end of the chat, or from before one of its messages;
// only the page (and one row more, to tell whether older ones exist) is
// read, never the whole chat.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/chat_queries.h"
#include "db/session_queries.h"
#include "types/error.h"

namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

// Rows of a session listing without a usable limit.
inline constexpr std::int64_t kSessionListDefault = 50;
// Messages of a page without a usable limit, and the most a page holds.
inline constexpr std::int64_t kSessionPageDefault = 50;
inline constexpr std::int64_t kSessionPageMax = 200;

struct MessagePage {
    std::vector<db::ChatMessage> messages;  // oldest first
    bool has_more = false;                  // older messages precede the page
};

class SessionService {
public:
    // `store` must outlive the service; without a session manager the chat
    // is found from the stored row by the same rule.
    SessionService(const db::Store& store, std::shared_ptr<agent::SessionManager> sessions)
        : store_(&store), sessions_(std::move(sessions)) {}

    // Most recently updated first; a negative limit is the default.
    types::Result<std::vector<db::Session>> list(std::int64_t limit, std::int64_t offset) const;
    // The session named by its id, else by its key; none when neither finds
    // one (a failed lookup by key counts as none).
    types::Result<std::optional<db::Session>> find(std::string_view id_or_key) const;
    // The newest `limit` messages of the session's chat (limit already
    // bounded to 0..kSessionPageMax), or the `limit` messages before the
    // message `before`; a `before` that is not a message of the chat gives an
    // empty page. An unknown session gives an empty page.
    types::Result<MessagePage> messages(std::string_view id_or_key, std::int64_t limit,
                                        const std::optional<std::string>& before) const;
    // Removes the row with that id (only the row: its chat stays); no such
    // row is no failure.
    types::Result<void> remove(std::string_view id) const;

private:
    std::string chat_of(const db::Session& session) const;

    const db::Store* store_;
    std::shared_ptr<agent::SessionManager> sessions_;
};

// The page size a messages request asks for: absent or negative gives the
// default, above the maximum gives the maximum.
std::int64_t session_page_limit(std::optional<std::int64_t> requested);

}  // namespace orvo::server
