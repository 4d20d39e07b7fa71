-- Definitions move to disk; the rows keep the path of their package.
ALTER TABLE workflows ADD COLUMN qapp_path TEXT;
ALTER TABLE roles ADD COLUMN qapp_path TEXT;
