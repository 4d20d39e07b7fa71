ALTER TABLE pending_tasks ADD COLUMN output TEXT;
