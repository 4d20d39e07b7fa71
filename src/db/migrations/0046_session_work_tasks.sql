ALTER TABLE sessions ADD COLUMN work_tasks TEXT;
