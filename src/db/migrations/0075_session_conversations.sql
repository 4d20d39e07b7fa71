-- +goose Up
-- A session may have several chats (conversations): the session names the
-- one in use, each chat names its session.
ALTER TABLE sessions ADD COLUMN active_chat_id TEXT;
ALTER TABLE chats ADD COLUMN session_name TEXT;
CREATE INDEX IF NOT EXISTS idx_chats_session_name ON chats(session_name, updated_at DESC);

UPDATE sessions SET active_chat_id = name WHERE name IS NOT NULL AND name != '';
UPDATE chats SET session_name = id
WHERE id IN (SELECT name FROM sessions WHERE name IS NOT NULL AND name != '');

-- +goose Down
DROP INDEX IF EXISTS idx_chats_session_name;
