-- +goose Up
-- The newest visible message of a chat (the chat list's preview) read from the
-- end of one chat's run of this index: chat, then time, then the row order the
-- preview breaks ties by, so no chat's messages are sorted to find it.
CREATE INDEX IF NOT EXISTS idx_chat_messages_preview ON chat_messages(chat_id, created_at);

-- +goose Down
DROP INDEX IF EXISTS idx_chat_messages_preview;
