-- Newest messages of a chat first, with a stable order for equal times.
CREATE INDEX IF NOT EXISTS idx_chat_messages_chat_created ON chat_messages(chat_id, created_at DESC, id DESC);
