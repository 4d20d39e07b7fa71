-- +goose Up
-- Several accounts of one plugin per agent: each account's configuration
-- directory, where the plugin keeps its own credentials.
CREATE TABLE IF NOT EXISTS plugin_account_profiles (
    id TEXT PRIMARY KEY,
    agent_id TEXT NOT NULL,
    plugin_slug TEXT NOT NULL,
    account_label TEXT NOT NULL,
    config_dir TEXT NOT NULL,
    is_primary INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(agent_id, plugin_slug, account_label)
);
CREATE INDEX IF NOT EXISTS idx_plugin_account_profiles_agent ON plugin_account_profiles(agent_id, plugin_slug);

-- +goose Down
DROP TABLE IF EXISTS plugin_account_profiles;
