ALTER TABLE cron_jobs ADD COLUMN instructions TEXT DEFAULT '';
