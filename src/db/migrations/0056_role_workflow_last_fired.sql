ALTER TABLE role_workflows ADD COLUMN last_fired TEXT;
