#pragma once
// The query fixture with chat messages written behind the operations' back:
// fixed times and metadata, each message's chat created when missing
// (titled with its id).
#include <cstdint>
#include <optional>
#include <string_view>

#include "query_fixture.h"

namespace orvo::db::test {

class ChatRowsTest : public QueryTest {
protected:
    void add(std::string_view chat_id, std::string_view id, std::string_view role, std::string_view content,
             std::int64_t created_at, std::optional<std::string_view> metadata = std::nullopt) {
        sql("INSERT OR IGNORE INTO chats (id, title) VALUES (?1, ?1)", {chat_id});
        sql("INSERT INTO chat_messages (id, chat_id, role, content, metadata, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            {id, chat_id, role, content, metadata, created_at});
    }
};

}  // namespace orvo::db::test
