ALTER TABLE role_workflows ADD COLUMN activities TEXT;
