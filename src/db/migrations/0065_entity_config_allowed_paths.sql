ALTER TABLE entity_config ADD COLUMN allowed_paths TEXT;
