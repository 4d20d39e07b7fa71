-- Set once a message is folded into a summary, so it is not compacted again.
ALTER TABLE chat_messages ADD COLUMN is_compacted INTEGER DEFAULT 0;
