-- A user may hold several companion chats: the index on chats(user_id) is
-- no longer unique.
DROP INDEX IF EXISTS idx_chats_user_id;
CREATE INDEX IF NOT EXISTS idx_chats_user_id ON chats(user_id);
