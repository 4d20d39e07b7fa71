-- Set when the user renamed the chat; the automatic titler leaves it alone.
ALTER TABLE chats ADD COLUMN title_custom INTEGER NOT NULL DEFAULT 0;
