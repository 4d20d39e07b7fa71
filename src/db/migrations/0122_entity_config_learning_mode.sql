-- "auto", "staged" or "off"; NULL means off.
ALTER TABLE entity_config ADD COLUMN learning_mode TEXT;
