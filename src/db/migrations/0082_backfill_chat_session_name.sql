-- Web chats of agents keyed by their session: they name their session, and a
-- title that merely repeats the key becomes "Chat".
UPDATE chats
SET session_name = id,
    title = CASE WHEN title = id THEN 'Chat' ELSE title END
WHERE id LIKE 'agent:%:web' AND (session_name IS NULL OR session_name = '');
