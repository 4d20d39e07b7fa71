-- Summarisation window counter; set back to 0 when a session is reset.
ALTER TABLE sessions ADD COLUMN last_summarized_count INTEGER DEFAULT 0;
