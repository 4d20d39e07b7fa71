-- +goose Up
-- Agent-scoped conversations move from the key prefix "persona:" to "agent:".
-- A rewrite that would collide with a key already in use leaves that row
-- under its old key instead of failing the whole migration.

-- 1. Session keys.
UPDATE OR IGNORE sessions SET name = REPLACE(name, 'persona:', 'agent:') WHERE name LIKE 'persona:%';

-- 2. Chats are keyed by the session key and their messages refer to them with
-- ON DELETE CASCADE: both are copied aside, the old chats deleted (their
-- messages go with them), and both inserted again under the new key. Messages
-- keep their ids and their order.
CREATE TEMP TABLE _msgs_rename AS
SELECT id, REPLACE(chat_id, 'persona:', 'agent:') AS chat_id, role, content, metadata, tool_calls, tool_results,
       token_estimate, is_compacted, day_marker, created_at
FROM chat_messages
WHERE chat_id GLOB 'persona:*'
ORDER BY rowid;

CREATE TEMP TABLE _chats_rename AS
SELECT REPLACE(id, 'persona:', 'agent:') AS id, title, created_at, updated_at
FROM chats
WHERE id GLOB 'persona:*';

DELETE FROM chats WHERE id GLOB 'persona:*';

INSERT OR IGNORE INTO chats (id, title, created_at, updated_at)
SELECT id, title, created_at, updated_at FROM _chats_rename;

INSERT OR IGNORE INTO chat_messages (id, chat_id, role, content, metadata, tool_calls, tool_results, token_estimate,
                                     is_compacted, day_marker, created_at)
SELECT id, chat_id, role, content, metadata, tool_calls, tool_results, token_estimate, is_compacted, day_marker, created_at
FROM _msgs_rename
ORDER BY rowid;

DROP TABLE _msgs_rename;
DROP TABLE _chats_rename;

-- 3. Session keys stored with runs and tasks.
UPDATE workflow_runs SET session_key = REPLACE(session_key, 'persona:', 'agent:') WHERE session_key LIKE 'persona:%';
UPDATE pending_tasks SET session_key = REPLACE(session_key, 'persona:', 'agent:') WHERE session_key LIKE 'persona:%';

-- 4. Memory scopes of the form "{uid}:persona:{agent_id}".
UPDATE OR IGNORE memories SET user_id = REPLACE(user_id, ':persona:', ':agent:') WHERE user_id LIKE '%:persona:%';
UPDATE memory_chunks SET user_id = REPLACE(user_id, ':persona:', ':agent:') WHERE user_id LIKE '%:persona:%';

-- +goose Down
-- Keys are not moved back.
