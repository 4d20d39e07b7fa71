-- +goose Up
-- Session messages move into chat messages: every named session becomes
-- (or joins) the chat whose id is its name, and session_messages goes.
ALTER TABLE chat_messages ADD COLUMN tool_calls TEXT;
ALTER TABLE chat_messages ADD COLUMN tool_results TEXT;
ALTER TABLE chat_messages ADD COLUMN token_estimate INTEGER;

INSERT OR IGNORE INTO chats (id, title, created_at, updated_at)
SELECT s.name, 'Session: ' || s.name, s.created_at, s.updated_at
FROM sessions s
WHERE s.name IS NOT NULL AND s.name != ''
  AND NOT EXISTS (SELECT 1 FROM chats c WHERE c.id = s.name);

INSERT OR IGNORE INTO chat_messages (id, chat_id, role, content, metadata, tool_calls, tool_results, token_estimate, created_at, day_marker)
SELECT hex(randomblob(16)), s.name, m.role, COALESCE(m.content, ''), NULL, m.tool_calls, m.tool_results, m.token_estimate,
       m.created_at, date(m.created_at, 'unixepoch')
FROM session_messages m
JOIN sessions s ON s.id = m.session_id
WHERE s.name IS NOT NULL AND s.name != ''
  AND NOT EXISTS (
      SELECT 1 FROM chat_messages cm
      WHERE cm.chat_id = s.name AND cm.role = m.role AND cm.content = COALESCE(m.content, '')
        AND cm.created_at = m.created_at
  )
ORDER BY m.id;

DROP TABLE session_messages;

-- +goose Down
-- The moved messages stay where they are.
