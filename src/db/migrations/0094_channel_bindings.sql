-- +goose Up
-- Channel plugins switched on per agent.
CREATE TABLE IF NOT EXISTS channel_bindings (
    agent_id TEXT NOT NULL,
    plugin_slug TEXT NOT NULL,
    is_enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (agent_id, plugin_slug)
);

-- +goose Down
DROP TABLE IF EXISTS channel_bindings;
