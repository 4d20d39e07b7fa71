-- +goose Up
-- Chat messages the interface was told were accepted and whose run has not
-- stored them in their conversation yet. A start after a crash puts each
-- one left here into its conversation.
CREATE TABLE IF NOT EXISTS queued_chat_messages (
    id TEXT PRIMARY KEY,
    session_key TEXT NOT NULL,
    user_id TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL,
    metadata TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

-- +goose Down
DROP TABLE IF EXISTS queued_chat_messages;
