-- High-water mark of transcript indexing.
ALTER TABLE sessions ADD COLUMN last_embedded_message_id INTEGER DEFAULT 0;
