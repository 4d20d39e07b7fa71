-- The event a binding emits; NULL or '' for none.
ALTER TABLE role_workflows ADD COLUMN emit TEXT;
