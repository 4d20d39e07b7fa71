-- +goose Up
-- Each installed app's own key-value store: one row per key of an app, the
-- value the compact JSON text the app put. Deleting a key removes its row.
CREATE TABLE IF NOT EXISTS app_storage (
    app_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    PRIMARY KEY (app_id, key)
);

-- +goose Down
DROP TABLE IF EXISTS app_storage;
