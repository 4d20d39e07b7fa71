ALTER TABLE sessions ADD COLUMN active_task TEXT;
