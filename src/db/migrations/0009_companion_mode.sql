-- +goose Up
-- Companion chats belong to a user; messages carry their calendar day.
ALTER TABLE chats ADD COLUMN user_id TEXT;
ALTER TABLE chat_messages ADD COLUMN day_marker TEXT;

CREATE UNIQUE INDEX IF NOT EXISTS idx_chats_user_companion ON chats(user_id) WHERE user_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_chat_messages_day ON chat_messages(chat_id, day_marker);

UPDATE chat_messages SET day_marker = date(created_at, 'unixepoch') WHERE day_marker IS NULL;

-- +goose Down
DROP INDEX IF EXISTS idx_chat_messages_day;
DROP INDEX IF EXISTS idx_chats_user_companion;
