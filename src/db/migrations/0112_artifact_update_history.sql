-- +goose Up
-- Updates are offered for approval; applying them automatically is an
-- explicit choice per item. Every applied or failed update is logged.
UPDATE artifact_update_prefs SET auto_update = 0;

CREATE TABLE IF NOT EXISTS artifact_update_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    artifact_id TEXT NOT NULL,
    artifact_type TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    from_version TEXT NOT NULL DEFAULT '',
    to_version TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL, -- applied, failed
    detail TEXT NOT NULL DEFAULT '',
    applied_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX IF NOT EXISTS idx_artifact_update_history_applied ON artifact_update_history(applied_at DESC);

-- +goose Down
DROP TABLE IF EXISTS artifact_update_history;
