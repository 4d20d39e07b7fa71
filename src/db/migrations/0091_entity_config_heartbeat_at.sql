ALTER TABLE entity_config ADD COLUMN last_heartbeat_at TEXT;
