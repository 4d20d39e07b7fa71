-- +goose Up
-- Per-entity overrides of behaviour; the main companion has its row from the start.
CREATE TABLE IF NOT EXISTS entity_config (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_type TEXT NOT NULL CHECK(entity_type IN ('main', 'role', 'channel')),
    entity_id TEXT NOT NULL,
    heartbeat_enabled INTEGER,
    heartbeat_interval_minutes INTEGER,
    heartbeat_content TEXT,
    heartbeat_window_start TEXT,
    heartbeat_window_end TEXT,
    permissions TEXT,
    resource_grants TEXT,
    model_preference TEXT,
    personality_snippet TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(entity_type, entity_id)
);
INSERT OR IGNORE INTO entity_config (entity_type, entity_id) VALUES ('main', 'main');

-- +goose Down
DROP TABLE IF EXISTS entity_config;
