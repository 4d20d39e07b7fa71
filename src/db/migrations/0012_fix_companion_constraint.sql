-- A full unique index on chats(user_id), which an ON CONFLICT clause can
-- name; a partial index cannot serve as a conflict target. NULL user ids stay
-- distinct.
DROP INDEX IF EXISTS idx_chats_user_companion;
CREATE UNIQUE INDEX IF NOT EXISTS idx_chats_user_id ON chats(user_id);
