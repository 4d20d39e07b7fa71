// The scripts of the two full-text indexes, apart from their check: the
// build runs the chat index's after the migration files, so that a new
// database comes with it (see schema_script.h).
#include "db/fts_index.h"

namespace orvo::db {

// The index keeps no copy of the text, so removing an entry needs the old values passed with the
// 'delete' command. When a value changes from "red fox" to "blue fox", the update trigger first
// removes the old words and then adds the new ones; without the first step "red" would still
// match. The script opens no transaction itself; rebuild_on wraps it in one.
const std::string_view k_memories_fts_script = R"sql(
DROP TRIGGER IF EXISTS memories_ai;
DROP TRIGGER IF EXISTS memories_au;
DROP TRIGGER IF EXISTS memories_ad;
DROP TABLE IF EXISTS memories_fts;
CREATE VIRTUAL TABLE memories_fts USING fts5(
    key, value, tags,
    content='memories',
    content_rowid='id'
);
INSERT INTO memories_fts(rowid, key, value, tags)
    SELECT id, key, value, tags FROM memories;
CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN
    INSERT INTO memories_fts(rowid, key, value, tags)
        VALUES (new.id, new.key, new.value, new.tags);
END;
CREATE TRIGGER memories_au AFTER UPDATE ON memories BEGIN
    INSERT INTO memories_fts(memories_fts, rowid, key, value, tags)
        VALUES ('delete', old.id, old.key, old.value, old.tags);
    INSERT INTO memories_fts(rowid, key, value, tags)
        VALUES (new.id, new.key, new.value, new.tags);
END;
CREATE TRIGGER memories_ad AFTER DELETE ON memories BEGIN
    INSERT INTO memories_fts(memories_fts, rowid, key, value, tags)
        VALUES ('delete', old.id, old.key, old.value, old.tags);
END;
)sql";

// Entries are tied to messages by rowid, the same column the health check samples. The update
// trigger fires only for statements that set content, so changes to other columns cost no
// reindexing. looks_sound counts the three triggers by name, so renaming one here without changing
// its prefix there would cause a rebuild at each check.
const std::string_view k_chat_messages_fts_script = R"sql(
DROP TRIGGER IF EXISTS chat_messages_fts_ai;
DROP TRIGGER IF EXISTS chat_messages_fts_au;
DROP TRIGGER IF EXISTS chat_messages_fts_ad;
DROP TABLE IF EXISTS chat_messages_fts;
CREATE VIRTUAL TABLE chat_messages_fts USING fts5(
    content,
    content='chat_messages',
    content_rowid='rowid'
);
INSERT INTO chat_messages_fts(rowid, content)
    SELECT rowid, content FROM chat_messages;
CREATE TRIGGER chat_messages_fts_ai AFTER INSERT ON chat_messages BEGIN
    INSERT INTO chat_messages_fts(rowid, content) VALUES (new.rowid, new.content);
END;
CREATE TRIGGER chat_messages_fts_au AFTER UPDATE OF content ON chat_messages BEGIN
    INSERT INTO chat_messages_fts(chat_messages_fts, rowid, content)
        VALUES ('delete', old.rowid, old.content);
    INSERT INTO chat_messages_fts(rowid, content) VALUES (new.rowid, new.content);
END;
CREATE TRIGGER chat_messages_fts_ad AFTER DELETE ON chat_messages BEGIN
    INSERT INTO chat_messages_fts(chat_messages_fts, rowid, content)
        VALUES ('delete', old.rowid, old.content);
END;
)sql";

}  // namespace orvo::db
