-- The approval policy over gated operations; NULL inherits the declared defaults.
ALTER TABLE entity_config ADD COLUMN operation_policy TEXT;
